#pragma once
// The row test shared by compaction and height fitting: a row is blank when
// none of its bytes prints a dot.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace veltra::page {

// True when the `width` bytes of `row` are all zero (also for width 0).
// Looks only as far as the first piece with ink: four words at a time, so
// that a blank row is read through quickly, then a word at a time.
inline bool isBlankRow(const std::uint8_t* row, std::size_t width) {
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  std::size_t i = 0;
  for (; i + 4 * kWord <= width; i += 4 * kWord) {
    std::uint64_t words[4];
    std::memcpy(words, row + i, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) != 0) return false;
  }
  for (; i + kWord <= width; i += kWord) {
    std::uint64_t word;
    std::memcpy(&word, row + i, sizeof word);
    if (word != 0) return false;
  }
  for (; i < width; ++i)
    if (row[i] != 0) return false;
  return true;
}

// The test for `count` rows of `width` bytes, `stride` bytes apart: inked[r]
// becomes 1 for a row with ink, 0 for a blank one. Every byte of every row
// is read, a whole register at a time, so that a band of rows is classified
// as fast as it can be read; the page loop can call it for each band it has
// just read, while the rows are still cached.
void classifyRows(const std::uint8_t* rows, std::size_t width, std::size_t stride, std::size_t count,
                  std::uint8_t* inked);

}  // namespace veltra::page
