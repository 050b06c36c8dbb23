#include "page/rotation.hpp"

#include <cstring>

#include "page/bit_turns.hpp"
#include "page/height_fitting.hpp"
#include "printer/commands.hpp"
#include "printer/limits.hpp"

namespace veltra::page {

namespace {

constexpr std::size_t kDotsPerByte = 8;
constexpr std::size_t kSizeBytes = 4;  // xL xH yL yH

// Index of the block marker's first byte, 1D.
std::size_t markerStart(const BlockGeometry& block) {
  return block.FirstPos1d763000 + 1 - printer::kRasterModeStart.size();
}

void quarterTurn(Turn turn, const std::uint8_t* rows, std::size_t widthBytes, std::size_t height,
                 std::uint8_t* turned) {
  if (turn == Turn::Clockwise)
    RTurnOverTwoMatrixArry(rows, widthBytes, height, turned);
  else
    LTurnOverTwoMatrixArry(rows, widthBytes, height, turned);
}

}  // namespace

RotationResult PageRotator::procRoateData(printer::PageBuffer& page, const RotationOptions& options,
                                          printer::OutputStream& printer) {
  const std::optional<BlockGeometry> block = locateRasterBlock(page.page());
  if (!block) return RotationResult::NotLocated;

  const bool quarter = options.turn != Turn::Half;
  if (quarter && quarterTurnTargetHeight(block->height) / kDotsPerByte > limits::kMaxBlockRowBytes) {
    page.clear();
    return RotationResult::TooWide;
  }
  const std::optional<TurnedBlock> turned = quarter ? turnQuarter(page, *block, options) : turnHalf(page, *block);
  if (!turned) {
    page.clear();
    return RotationResult::OutOfMemory;
  }
  if (options.bDiscardEmptyLines) {
    page.PageBufferLen = WrPageTurnOverBuffer(page, *block, *turned);
    return RotationResult::LeftForCompaction;
  }
  reStorePageData(page, *block, *turned, printer);
  page.clear();
  return RotationResult::Sent;
}

// The half turn keeps the block's size, so it is done where the block lies.
std::optional<PageRotator::TurnedBlock> PageRotator::turnHalf(printer::PageBuffer& page, const BlockGeometry& block) {
  std::uint8_t* rows = page.storage.data() + block.datsStartPos;
  _180TurnOverTwoMatrixArry(rows, block.width, block.height);
  return TurnedBlock{rows, block.width, block.height};
}

std::optional<PageRotator::TurnedBlock> PageRotator::turnQuarter(printer::PageBuffer& page, const BlockGeometry& block,
                                                                 const RotationOptions& options) {
  const std::size_t target = quarterTurnTargetHeight(block.height);
  const std::size_t turnedWidth = target / kDotsPerByte;
  const std::size_t turnedRows = block.width * kDotsPerByte;

  std::uint8_t* rows = page.storage.data() + block.datsStartPos;
  const FittingResult fit = TryToResizeOrgin(BlockRows{rows, block.width, block.height});
  const bool rescale = fit.decision == Fitting::BlankRowsTooFew && options.gUseSuoFang;

  gSize = turnedRows * turnedWidth;
  if (!growTo(pgData, gSize, limits::kMaxPageBytes)) return std::nullopt;
  if (gSize > 0) {
    // Without a rescale only the first `target` rows are turned: the rows
    // below them are blank, or are cut off.
    if (!rescale)
      quarterTurn(options.turn, rows, block.width, target, pgData.data());
    else if (!rescaleTurned(rows, block, options.turn, target))
      return std::nullopt;
  }
  return TurnedBlock{pgData.data(), turnedWidth, turnedRows};
}

// Turns every row of the block and squeezes each turned row from the
// block's height to `target` dots, straight into pgData.
bool PageRotator::rescaleTurned(const std::uint8_t* rows, const BlockGeometry& block, Turn turn, std::size_t target) {
  const std::size_t turnedRows = block.width * kDotsPerByte;
  const std::size_t allRowsBytes = turnedRowBytes(block.height);
  if (!growTo(allRowsTurned_, turnedRows * allRowsBytes, limits::kMaxPageBytes)) return false;
  quarterTurn(turn, rows, block.width, block.height, allRowsTurned_.data());

  const BitImage turned{allRowsTurned_.data(), allRowsBytes, static_cast<int>(block.height), static_cast<int>(turnedRows)};
  rescaler_.prepare(turned, static_cast<int>(target), static_cast<int>(turnedRows));
  const std::size_t turnedWidth = target / kDotsPerByte;
  for (std::size_t x = 0; x < turnedRows; ++x) rescaler_.rescaleRow(static_cast<int>(x), pgData.data() + x * turnedWidth);
  return true;
}

// The block's size field holds the low 16 bits of each count; a block of
// more rows than that is told apart by the page's length.
void PageRotator::AdjustHeightAndWidth(printer::PageBuffer& page, const BlockGeometry& block,
                                       const TurnedBlock& turned) {
  const auto header = printer::rasterBlockHeader(turned.widthBytes, turned.rows);
  std::memcpy(page.storage.data() + block.FirstPos1d763000 + 1, header.data() + printer::kRasterModeStart.size(),
              kSizeBytes);
}

// The turned block over the old one, and the cut behind it; returns the
// page's new length, never more than before.
std::size_t PageRotator::WrPageTurnOverBuffer(printer::PageBuffer& page, const BlockGeometry& block,
                                              const TurnedBlock& turned) {
  AdjustHeightAndWidth(page, block, turned);
  std::uint8_t* data = page.storage.data() + block.datsStartPos;
  const std::size_t bytes = turned.widthBytes * turned.rows;
  if (bytes > 0 && turned.data != data) std::memcpy(data, turned.data, bytes);
  std::memcpy(data + bytes, printer::kCut.data(), printer::kCut.size());
  return block.datsStartPos + bytes + printer::kCut.size();
}

// The page's commands ahead of its block, the turned block, and the cut.
void PageRotator::reStorePageData(const printer::PageBuffer& page, const BlockGeometry& block,
                                  const TurnedBlock& turned, printer::OutputStream& printer) {
  printer::writeCommand(printer, page.page().first(markerStart(block)));
  printer::writeRasterBlock(printer, turned.widthBytes, turned.rows, turned.data);
  printer::writeCommand(printer, printer::kCut);
}

}  // namespace veltra::page
