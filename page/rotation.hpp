#pragma once
// Page rotation: a buffered page is turned by a quarter or a half turn.
// After a quarter turn the page's rows are its dots across, brought to
// whole 32-dot units first: by leaving out blank rows, by cutting the
// bottom rows off, or, when the job asks for it, by rescaling the turned
// rows.

#include <cstddef>
#include <cstdint>

#include "page/page_image.hpp"
#include "page/rescale.hpp"
#include "printer/bytes.hpp"

namespace veltra::page {

enum class Turn { Clockwise, CounterClockwise, Half };

enum class RotationResult {
  Turned,       // the page holds the turned image
  TooWide,      // its turned rows would be wider than the printer takes
  OutOfMemory,  // turning it needs more memory than a page may take
};

class PageRotator {
 public:
  // Turns `page` in place. `rescale`: a quarter-turned page that has too
  // few blank rows to leave out is rescaled instead of cropped. A page that
  // cannot be turned is left as it is, and is not to be printed.
  RotationResult turn(PageImage& page, Turn turn, bool rescale);

 private:
  RotationResult turnQuarter(PageImage& page, Turn turn, bool rescale);
  bool rescaleTurned(const PageImage& page, Turn turn, std::size_t target, std::uint8_t* rescaled);

  // Kept from page to page, grown to the largest page so far.
  Bytes turned_;         // a quarter turn's image; it trades storage with the page
  Bytes allRowsTurned_;  // rescale: every row turned, each turned row padded to whole bytes
  OneBitRescaler rescaler_;
};

}  // namespace veltra::page
