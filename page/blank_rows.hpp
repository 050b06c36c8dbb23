#pragma once
// The row test shared by compaction and height fitting: a row is blank when
// none of its bytes prints a dot.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace veltra::page {

// True when the `width` bytes of `row` are all zero (also for width 0).
// Looks only as far as the first byte with ink, a word at a time.
inline bool PerRowCompareWinZero(const std::uint8_t* row, std::size_t width) {
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= width; i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, row + i, sizeof word);
    if (word != 0) return false;
  }
  for (; i < width; ++i)
    if (row[i] != 0) return false;
  return true;
}

}  // namespace veltra::page
