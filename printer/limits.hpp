#pragma once
// The limits of the encoder and of the printer, in one place.

#include <cstddef>

namespace veltra::limits {

// The most memory one page may take in any buffer (row buffer, page buffer,
// rebuilt page, turned image). A 4x6 in label needs about 124 KB and a metre
// of 80 mm receipt about 580 KB; anything near this bound is not a real page.
inline constexpr std::size_t kMaxPageBytes = std::size_t{1} << 30;

// The printer reads the byte width and the row count of a raster block from
// two 16-bit fields.
inline constexpr std::size_t kMaxBlockRowBytes = 0xFFFF;
inline constexpr std::size_t kMaxBlockRows = 0xFFFF;

}  // namespace veltra::limits
