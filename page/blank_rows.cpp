#include "page/blank_rows.hpp"

#include "page/processor.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define VELTRA_AVX2_ROWS 1  // compiled in, and used where the processor has AVX2
#endif

namespace veltra::page {

namespace {

constexpr std::size_t kWord = sizeof(std::uint64_t);

std::uint64_t loadWord(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Rows of at least a word: the OR of their words, the last one flush with
// the row's end (it may overlap the one before it).
void classifyByWords(const std::uint8_t* rows, std::size_t width, std::size_t stride, std::size_t count,
                     std::uint8_t* inked) {
  for (std::size_t r = 0; r < count; ++r, rows += stride) {
    std::uint64_t ink = loadWord(rows + width - kWord);
    for (std::size_t i = 0; i + kWord < width; i += kWord) ink |= loadWord(rows + i);
    inked[r] = ink != 0;
  }
}

#if defined(VELTRA_AVX2_ROWS)
// The same, 32 bytes at a time, for rows of at least 32 bytes.
__attribute__((target("avx2"))) void classifyByRegisters(const std::uint8_t* rows, std::size_t width,
                                                         std::size_t stride, std::size_t count,
                                                         std::uint8_t* inked) {
  constexpr std::size_t kRegister = sizeof(__m256i);
  for (std::size_t r = 0; r < count; ++r, rows += stride) {
    __m256i ink = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + width - kRegister));
    for (std::size_t i = 0; i + kRegister < width; i += kRegister)
      ink = _mm256_or_si256(ink, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + i)));
    inked[r] = !_mm256_testz_si256(ink, ink);
  }
}
#endif

}  // namespace

void classifyRows(const std::uint8_t* rows, std::size_t width, std::size_t stride, std::size_t count,
                  std::uint8_t* inked) {
#if defined(VELTRA_AVX2_ROWS)
  if (width >= sizeof(__m256i) && processorHasAvx2()) return classifyByRegisters(rows, width, stride, count, inked);
#endif
  if (width >= kWord) return classifyByWords(rows, width, stride, count, inked);
  for (std::size_t r = 0; r < count; ++r, rows += stride) inked[r] = !isBlankRow(rows, width);
}

}  // namespace veltra::page
