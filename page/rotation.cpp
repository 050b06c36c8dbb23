#include "page/rotation.hpp"

#include "page/bit_turns.hpp"
#include "page/height_fitting.hpp"
#include "printer/limits.hpp"

namespace veltra::page {

namespace {

constexpr std::size_t kDotsPerByte = 8;

void quarterTurn(Turn turn, const std::uint8_t* rows, std::size_t widthBytes, std::size_t height,
                 std::uint8_t* turned) {
  if (turn == Turn::Clockwise)
    turnClockwise(rows, widthBytes, height, turned);
  else
    turnCounterClockwise(rows, widthBytes, height, turned);
}

}  // namespace

RotationResult PageRotator::turn(PageImage& page, Turn turn, bool rescale) {
  if (turn != Turn::Half) return turnQuarter(page, turn, rescale);
  // The half turn keeps the page's size, so it is done where the rows lie.
  turnHalf(page.rows(), page.widthBytes, page.height);
  return RotationResult::Turned;
}

RotationResult PageRotator::turnQuarter(PageImage& page, Turn turn, bool rescale) {
  const std::size_t target = quarterTurnTargetHeight(page.height);
  const std::size_t turnedWidth = target / kDotsPerByte;
  if (turnedWidth > limits::kMaxBlockRowBytes) return RotationResult::TooWide;
  const std::size_t turnedRows = page.widthBytes * kDotsPerByte;

  const Fitting fit = fitHeight(BlockRows{page.rows(), page.widthBytes, page.height});
  const bool rescaled = fit == Fitting::BlankRowsTooFew && rescale;

  const std::size_t turnedBytes = turnedRows * turnedWidth;
  if (!growTo(turned_, turnedBytes, limits::kMaxPageBytes)) return RotationResult::OutOfMemory;
  if (turnedBytes > 0) {
    // Without a rescale only the first `target` rows are turned: the rows
    // below them are blank, or are cut off.
    if (!rescaled)
      quarterTurn(turn, page.rows(), page.widthBytes, target, turned_.data());
    else if (!rescaleTurned(page, turn, target, turned_.data()))
      return RotationResult::OutOfMemory;
  }
  // The turned image becomes the page; the page's old storage is kept for
  // the next turn.
  page.storage.swap(turned_);
  page.widthBytes = turnedWidth;
  page.height = turnedRows;
  return RotationResult::Turned;
}

// Turns every row of the page and squeezes each turned row from the page's
// height to `target` dots, straight into `rescaled`.
bool PageRotator::rescaleTurned(const PageImage& page, Turn turn, std::size_t target, std::uint8_t* rescaled) {
  const std::size_t turnedRows = page.widthBytes * kDotsPerByte;
  const std::size_t allRowsBytes = turnedRowBytes(page.height);
  if (!growTo(allRowsTurned_, turnedRows * allRowsBytes, limits::kMaxPageBytes)) return false;
  quarterTurn(turn, page.rows(), page.widthBytes, page.height, allRowsTurned_.data());

  const BitImage turned{allRowsTurned_.data(), allRowsBytes, static_cast<int>(page.height),
                        static_cast<int>(turnedRows)};
  rescaler_.prepare(turned, static_cast<int>(target), static_cast<int>(turnedRows));
  const std::size_t turnedWidth = target / kDotsPerByte;
  for (std::size_t x = 0; x < turnedRows; ++x) rescaler_.rescaleRow(static_cast<int>(x), rescaled + x * turnedWidth);
  return true;
}

}  // namespace veltra::page
