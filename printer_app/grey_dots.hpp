#pragma once
// Grey dots to the printer's one-bit dots, by a row of a 16-dot dither
// matrix (a threshold is a matrix of one value). Grey (sgray: 0 black, 255
// white): a dot at most its threshold is black. Ink (black_8: 255 black):
// a dot above its threshold is black. Sixteen dots are decided at a time.

#include <cstdint>
#include <span>

namespace veltra::app {

// `grey`'s dots into `dots` (at least (grey.size() + 7) / 8 bytes), dot x
// in bit 7 - x % 8 of byte x / 8; the bits past the last dot are clear.
enum class GreyScale { WhiteIsHigh, BlackIsHigh };

void greyToDots(std::span<const std::uint8_t> grey, const std::uint8_t (&thresholds)[16], std::span<std::uint8_t> dots,
                GreyScale scale = GreyScale::WhiteIsHigh);

}  // namespace veltra::app
