#pragma once
// Page rotation: the buffered page's raster block is turned by a quarter or
// a half turn. After a quarter turn the block's rows are the page's dots
// across, brought to whole 32-dot units first: by leaving out blank rows,
// by cutting the bottom rows off, or, when the job asks for it, by
// rescaling the turned rows. The turned page then goes to the printer, or
// stays in the page buffer, with its new size and a fresh cut, for
// compaction to rebuild.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "page/block_locator.hpp"
#include "page/rescale.hpp"
#include "printer/bytes.hpp"
#include "printer/output_stream.hpp"
#include "printer/page_buffer.hpp"

namespace veltra::page {

enum class Turn { Clockwise, CounterClockwise, Half };

struct RotationOptions {
  Turn turn = Turn::Half;
  bool gUseSuoFang = false;         // rescale instead of crop when blank rows do not suffice
  bool bDiscardEmptyLines = false;  // compaction follows: leave the turned page in the buffer
};

enum class RotationResult {
  Sent,               // the turned page went to the printer
  LeftForCompaction,  // the turned page waits in the page buffer
  NotLocated,         // no block to turn: the page is left as it is, unsent
  TooWide,            // its turned rows would be wider than the printer takes
  OutOfMemory,        // turning it needs more memory than a page may take
};

class PageRotator {
 public:
  // Turns the page in `page`. Unless compaction follows, the turned page is
  // sent to the printer and the buffer emptied. A page that cannot be
  // turned is dropped, so that compaction cannot print it unturned either.
  RotationResult procRoateData(printer::PageBuffer& page, const RotationOptions& options,
                               printer::OutputStream& printer);

 private:
  // The turned image, packed as the printer takes it.
  struct TurnedBlock {
    const std::uint8_t* data = nullptr;
    std::size_t widthBytes = 0;
    std::size_t rows = 0;
  };

  std::optional<TurnedBlock> turnHalf(printer::PageBuffer& page, const BlockGeometry& block);
  std::optional<TurnedBlock> turnQuarter(printer::PageBuffer& page, const BlockGeometry& block,
                                         const RotationOptions& options);
  bool rescaleTurned(const std::uint8_t* rows, const BlockGeometry& block, Turn turn, std::size_t target,
                     std::uint8_t* rescaled);

  static void AdjustHeightAndWidth(printer::PageBuffer& page, const BlockGeometry& block, const TurnedBlock& turned);
  static std::size_t WrPageTurnOverBuffer(printer::PageBuffer& page, const BlockGeometry& block,
                                          const TurnedBlock& turned);
  std::size_t swapInTurnedPage(printer::PageBuffer& page, const BlockGeometry& block, const TurnedBlock& turned);
  static void reStorePageData(const printer::PageBuffer& page, const BlockGeometry& block, const TurnedBlock& turned,
                              printer::OutputStream& printer);

  // Kept from page to page, grown to the largest page so far.
  Bytes pgData;          // the packed turned image of a quarter turn (and room for its page around it)
  std::size_t gSize = 0; // its bytes
  Bytes allRowsTurned_;  // rescale: every row turned, each turned row padded to whole bytes
  OneBitRescaler rescaler_;
};

}  // namespace veltra::page
