#include "page/compaction.hpp"

#include <bit>
#include <cstring>

#include "page/blank_rows.hpp"

namespace veltra::page {

namespace {

constexpr std::uint8_t kInkedRow = 1;
constexpr std::uint8_t kBlankRow = 0;
static_assert(kInkedRow == 1 && kBlankRow == 0, "classifyRows marks the rows so");

// The row behind the streak of rows of one kind that begins at `from`
// (`end` when it reaches the end). Eight rows are compared at a time.
std::size_t streakEnd(const std::uint8_t* rowKinds, std::size_t from, std::size_t end) {
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  const std::uint64_t streak = rowKinds[from] * 0x0101010101010101ull;
  std::size_t row = from + 1;
  for (; row + kWord <= end; row += kWord) {
    std::uint64_t word;
    std::memcpy(&word, rowKinds + row, sizeof word);
    if (const std::uint64_t changed = word ^ streak; changed != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(changed) : std::countl_zero(changed);
      return row + static_cast<std::size_t>(bit) / 8;
    }
  }
  while (row < end && rowKinds[row] == rowKinds[from]) ++row;
  return row;
}

}  // namespace

bool merge(RowRun& previous, RowRun& added, std::size_t& runCount) {
  if (previous.inked != added.inked || added.rowCount == 0) return true;
  if (previous.lastRow + 1 != added.firstRow) return false;
  previous.rowCount += added.rowCount;
  previous.lastRow = added.lastRow;
  if (runCount > 1) --runCount;
  added = RowRun{};
  return true;
}

// Rows that share one kind form a streak; each streak, once it ends, is
// added as a run and joined to the run before it where both are inked.
std::span<const RowRun> EmptyRowCompactor::runsOf(const PageImage& page) {
  runCount_ = 0;
  if (page.widthBytes == 0 || page.height == 0) return {};
  rowKinds_.resize(page.height);
  classifyRows(page.rows(), page.widthBytes, page.widthBytes, page.height, rowKinds_.data());
  for (std::size_t row = 0; row < page.height;) {
    const std::size_t end = streakEnd(rowKinds_.data(), row, page.height);
    addStreak(row, end - 1, rowKinds_[row] == kInkedRow);
    row = end;
  }
  return {runs_.data(), runCount_};
}

void EmptyRowCompactor::addStreak(std::size_t firstRow, std::size_t lastRow, bool inkedRows) {
  const std::size_t rows = lastRow - firstRow + 1;
  const RowRun run{firstRow, lastRow, rows, inkedRows || rows < kMinBlankRunRows};
  if (runCount_ < runs_.size())
    runs_[runCount_] = run;
  else
    runs_.push_back(run);
  ++runCount_;
  if (runCount_ >= 2) merge(runs_[runCount_ - 2], runs_[runCount_ - 1], runCount_);
}

}  // namespace veltra::page
