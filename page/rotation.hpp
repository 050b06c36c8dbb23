#pragma once
// Page rotation: the buffered page's raster block is turned by a quarter or
// a half turn and written back over the old block, with its new size and a
// fresh cut.

#include <cstddef>
#include <cstdint>

#include "printer/output_stream.hpp"
#include "printer/page_buffer.hpp"

namespace veltra::page {

enum class Turn { Clockwise, CounterClockwise, Half };

struct RotationOptions {
  Turn turn = Turn::Half;
  bool gUseSuoFang = false;         // rescale instead of crop when blank rows do not suffice
  bool bDiscardEmptyLines = false;  // compaction follows: leave the turned page in the buffer
};

class PageRotator {
 public:
  // Turns the page in `page`. Unless compaction follows, the turned page is
  // sent to the printer and the buffer emptied. Returns true when the page
  // was sent.
  bool procRoateData(printer::PageBuffer& page, const RotationOptions& options, printer::OutputStream& printer);
};

}  // namespace veltra::page
