#pragma once
// Empty-row compaction: a buffered page's rows are split into runs, so that
// every stretch of eight or more blank rows can go to the printer as paper
// feeds, and the inked rows between them as raster blocks of their own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "page/page_image.hpp"

namespace veltra::page {

// Blank rows in a row that are fed as paper instead of printed; fewer stay
// raster rows, as feeding them would cost more bytes than it saves.
inline constexpr std::size_t kMinBlankRunRows = 8;

// Consecutive rows of the page that go to the printer the same way.
struct RowRun {
  std::size_t firstRow = 0;  // counted from 0 at the page's top row
  std::size_t lastRow = 0;   // inclusive
  std::size_t rowCount = 0;
  bool inked = false;  // inked: printed as raster rows; blank: fed as paper

  friend bool operator==(const RowRun&, const RowRun&) = default;
};

// Joins `added` into `previous` when both are of one kind and `added` begins
// on the row after `previous` ends: `previous` grows over it, `added` is
// zeroed and `runCount` drops by one (it never drops below 1). True also
// when there is nothing to join (runs of different kinds, or an empty
// `added`); false for runs that do not touch, which are left as they were.
bool merge(RowRun& previous, RowRun& added, std::size_t& runCount);

class EmptyRowCompactor {
 public:
  // The page's rows as runs, top to bottom; valid until the next call. A
  // page of no width or no rows has no runs: there is nothing to print.
  std::span<const RowRun> runsOf(const PageImage& page);

 private:
  void addStreak(std::size_t firstRow, std::size_t lastRow, bool inkedRows);

  // Kept from page to page and overwritten, not cleared: every entry is
  // written before it is read.
  std::vector<std::uint8_t> rowKinds_;  // one per row: 1 inked, 0 blank
  std::vector<RowRun> runs_;            // the runs, top to bottom
  std::size_t runCount_ = 0;            // runs in use in `runs_`
};

}  // namespace veltra::page
