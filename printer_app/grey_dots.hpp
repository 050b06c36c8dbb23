#pragma once
// Grey dots to the printer's one-bit dots, by a row of a 16-dot dither
// matrix (a threshold is a matrix of one value): a dot whose grey is at
// most its threshold is black. Grey is 0 black to 255 white. Sixteen dots
// are decided at a time.

#include <cstdint>
#include <span>

namespace veltra::app {

// `grey`'s dots into `dots` (at least (grey.size() + 7) / 8 bytes), dot x
// in bit 7 - x % 8 of byte x / 8; the bits past the last dot are clear.
void greyToDots(std::span<const std::uint8_t> grey, const std::uint8_t (&thresholds)[16], std::span<std::uint8_t> dots);

}  // namespace veltra::app
