#include "printer_app/grey_dots.hpp"

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltra::app {

namespace {

// Byte b with its bits in reverse order: a compare mask has dot 0 in its
// lowest bit, the printer wants it in the highest.
constexpr std::array<std::uint8_t, 256> kReversed = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned bit = 0; bit < 8; ++bit) r |= ((b >> bit) & 1u) << (7 - bit);
    table[b] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

// The last dots, fewer than 16, one at a time.
void remainingDots(std::span<const std::uint8_t> grey, std::size_t from, const std::uint8_t (&thresholds)[16],
                   std::span<std::uint8_t> dots, bool blackIsHigh) {
  for (std::size_t x = from; x < grey.size(); ++x)
    if ((grey[x] <= thresholds[x & 15]) != blackIsHigh) dots[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
}

}  // namespace

void greyToDots(std::span<const std::uint8_t> grey, const std::uint8_t (&thresholds)[16], std::span<std::uint8_t> dots,
                GreyScale scale) {
  const bool blackIsHigh = scale == GreyScale::BlackIsHigh;
  const std::size_t bytes = (grey.size() + 7) / 8;
  std::memset(dots.data(), 0, bytes);
  std::size_t x = 0;
#if defined(__SSE2__)
  const __m128i limit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(thresholds));
  for (; x + 16 <= grey.size(); x += 16) {
    const __m128i dotsGrey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey.data() + x));
    // grey <= threshold exactly where min(grey, threshold) == grey; with
    // black high, the other dots are black.
    const __m128i black = _mm_cmpeq_epi8(_mm_min_epu8(dotsGrey, limit), dotsGrey);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(black)) ^ (blackIsHigh ? 0xFFFFu : 0u);
    dots[x / 8] = kReversed[mask & 0xFF];
    dots[x / 8 + 1] = kReversed[mask >> 8];
  }
#endif
  remainingDots(grey, x, thresholds, dots, blackIsHigh);
}

}  // namespace veltra::app
