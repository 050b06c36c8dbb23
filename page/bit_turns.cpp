#include "page/bit_turns.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define VELTRA_AVX2_TURNS 1  // compiled in, and used where the processor has AVX2
#endif

#include "page/processor.hpp"

namespace veltra::page {

namespace {

constexpr std::size_t kDotsPerByte = 8;

// 8 x 8 dots held in a 64-bit word, row 0 in the top byte, each row's first
// dot in the byte's top bit. Swaps dot (row t, column u) with (row u,
// column t) in three exchanges of ever larger sub-blocks.
constexpr std::uint64_t transposeBlock(std::uint64_t x) {
  std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// Which source row gives which turned dot, and which turned row each
// source column becomes: dot v of turned byte q is source row
// firstRow + rowStep * (8q + v), and source column x becomes turned row
// firstTurnedRow + turnedRowStep * x.
struct QuarterTurn {
  const std::uint8_t* source;
  std::size_t widthBytes;
  std::size_t rows;
  std::uint8_t* turned;
  std::size_t turnedBytes;
  std::ptrdiff_t firstRow, rowStep;
  std::ptrdiff_t firstTurnedRow, turnedRowStep;
  const std::uint8_t* whiteRow;  // stands in for rows past either end of the image

  // The source row of turned dot k (8q + v), or the white row.
  const std::uint8_t* rowOfDot(std::size_t k) const {
    const std::ptrdiff_t r = firstRow + rowStep * static_cast<std::ptrdiff_t>(k);
    return r >= 0 && static_cast<std::size_t>(r) < rows ? source + static_cast<std::size_t>(r) * widthBytes : whiteRow;
  }
  std::uint8_t* turnedByte(std::size_t column, std::size_t q) const {
    const std::ptrdiff_t row = firstTurnedRow + turnedRowStep * static_cast<std::ptrdiff_t>(column);
    return turned + static_cast<std::size_t>(row) * turnedBytes + q;
  }
};

// The turned image is made in blocks: a run of turned bytes (a cache line
// of every turned row, from 512 source rows, which stay cached while all
// their columns are turned) by a band of source columns (whose 128 turned
// rows stay cached while their line is written).
constexpr std::size_t kRunBytes = 64;
constexpr std::size_t kBandBytes = 16;

// The whole turn one 8 x 8 block at a time, with no instructions but the
// processor's general ones.
void turnBlocks(const QuarterTurn& t) {
  const std::ptrdiff_t rowStride = t.turnedRowStep * static_cast<std::ptrdiff_t>(t.turnedBytes);
  for (std::size_t band = 0; band < t.widthBytes; band += kBandBytes) {
    const std::size_t bandEnd = std::min(t.widthBytes, band + kBandBytes);
    for (std::size_t q = 0; q < t.turnedBytes; ++q) {
      const std::uint8_t* row[kDotsPerByte];
      for (std::size_t v = 0; v < kDotsPerByte; ++v) row[v] = t.rowOfDot(kDotsPerByte * q + v);
      for (std::size_t c = band; c < bandEnd; ++c) {
        std::uint64_t block = 0;
        for (std::size_t v = 0; v < kDotsPerByte; ++v) block = block << 8 | row[v][c];
        block = transposeBlock(block);
        std::uint8_t* out = t.turnedByte(kDotsPerByte * c, q);
        for (std::size_t u = 0; u < kDotsPerByte; ++u, out += rowStride)
          *out = static_cast<std::uint8_t>(block >> (8 * (7 - u)));
      }
    }
  }
}

#if defined(__SSE2__)
constexpr std::size_t kTileBytes = 16;  // a tile: 16 source rows by 16 source bytes

// Sixteen rows of sixteen bytes become sixteen columns: byte k of row[c]
// afterwards is byte c of row[k] before. Four rounds of interleaving, each
// pairing units twice as wide as the round before.
// The loops are unrolled so that the tile stays in registers.
[[gnu::always_inline]] inline void transposeTile(__m128i row[kTileBytes]) {
  __m128i t[kTileBytes];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    t[i] = _mm_unpacklo_epi8(row[2 * i], row[2 * i + 1]);
    t[i + 8] = _mm_unpackhi_epi8(row[2 * i], row[2 * i + 1]);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    row[i] = _mm_unpacklo_epi16(t[2 * i], t[2 * i + 1]);
    row[i + 4] = _mm_unpackhi_epi16(t[2 * i], t[2 * i + 1]);
    row[i + 8] = _mm_unpacklo_epi16(t[8 + 2 * i], t[8 + 2 * i + 1]);
    row[i + 12] = _mm_unpackhi_epi16(t[8 + 2 * i], t[8 + 2 * i + 1]);
  }
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g)
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
      t[g * 4 + i] = _mm_unpacklo_epi32(row[g * 4 + 2 * i], row[g * 4 + 2 * i + 1]);
      t[g * 4 + i + 2] = _mm_unpackhi_epi32(row[g * 4 + 2 * i], row[g * 4 + 2 * i + 1]);
    }
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g)
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      row[4 * g + 2 * h] = _mm_unpacklo_epi64(t[g * 4 + h * 2], t[g * 4 + h * 2 + 1]);
      row[4 * g + 2 * h + 1] = _mm_unpackhi_epi64(t[g * 4 + h * 2], t[g * 4 + h * 2 + 1]);
    }
}

// Calls turnTile(q, c) for tiles of `tileBytes` turned bytes by 16 source
// byte columns, block by block. Where the image makes no whole number of
// tiles, the last tile lies flush with the end and overlaps the one before
// it (the overlapped bytes are turned twice, to the same values).
template <class TurnTile>
void forEachTile(const QuarterTurn& t, std::size_t tileBytes, TurnTile turnTile) {
  for (std::size_t run = 0; run < t.turnedBytes; run += kRunBytes) {
    const std::size_t runEnd = std::min(t.turnedBytes, run + kRunBytes);
    for (std::size_t band = 0; band < t.widthBytes; band += kBandBytes) {
      const std::size_t bandEnd = std::min(t.widthBytes, band + kBandBytes);
      for (std::size_t q = run; q < runEnd; q += tileBytes)
        for (std::size_t c = band; c < bandEnd; c += kTileBytes)
          turnTile(std::min(q, t.turnedBytes - tileBytes), std::min(c, t.widthBytes - kTileBytes));
    }
  }
}

// The turned bytes q and q + 1 of the turned rows of source byte columns
// c..c+15, sixteen turned dots of a row at a time: the top bits of a
// column's sixteen bytes are one dot of sixteen source rows.
inline void turnTile(const QuarterTurn& t, const std::uint8_t* const row[kTileBytes], std::size_t c, std::size_t q,
                     std::ptrdiff_t rowStride) {
  __m128i tile[kTileBytes];
#pragma GCC unroll 16
  for (std::size_t k = 0; k < kTileBytes; ++k) tile[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[k] + c));
  transposeTile(tile);
#pragma GCC unroll 16
  for (std::size_t column = 0; column < kTileBytes; ++column) {
    __m128i dots = tile[column];
    std::uint8_t* out = t.turnedByte(kDotsPerByte * (c + column), q);
#pragma GCC unroll 8
    for (std::size_t u = 0; u < kDotsPerByte; ++u, out += rowStride) {
      const std::uint16_t sixteen = static_cast<std::uint16_t>(_mm_movemask_epi8(dots));
      std::memcpy(out, &sixteen, sizeof sixteen);
      dots = _mm_add_epi8(dots, dots);  // the next dot up to the top bit
    }
  }
}

// The whole turn in tiles; needs at least one whole tile each way.
void turnTiles(const QuarterTurn& t) {
  const std::ptrdiff_t rowStride = t.turnedRowStep * static_cast<std::ptrdiff_t>(t.turnedBytes);
  forEachTile(t, 2, [&](std::size_t q, std::size_t c) {
    // The mask takes byte k to bit k, and a turned byte holds its first
    // dot in the top bit: each half of the tile takes its rows backwards.
    const std::uint8_t* row[kTileBytes];
    for (std::size_t k = 0; k < kTileBytes; ++k) row[k] = t.rowOfDot(kDotsPerByte * q + (k ^ 7));
    turnTile(t, row, c, q, rowStride);
  });
}
#endif

// The kernel that runs for the one asked for.
BitKernel kernelFor(BitKernel wanted) {
  if (wanted == BitKernel::Best) wanted = BitKernel::Avx2;
#if defined(VELTRA_AVX2_TURNS)
  if (wanted == BitKernel::Avx2 && processorHasAvx2()) return BitKernel::Avx2;
#endif
#if defined(__SSE2__)
  if (wanted != BitKernel::Portable) return BitKernel::Sse2;
#endif
  return BitKernel::Portable;
}

#if defined(VELTRA_AVX2_TURNS)

// transposeTile on two tiles at once, one in each 128-bit half.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void transposeTilePair(__m256i row[kTileBytes]) {
  __m256i t[kTileBytes];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    t[i] = _mm256_unpacklo_epi8(row[2 * i], row[2 * i + 1]);
    t[i + 8] = _mm256_unpackhi_epi8(row[2 * i], row[2 * i + 1]);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    row[i] = _mm256_unpacklo_epi16(t[2 * i], t[2 * i + 1]);
    row[i + 4] = _mm256_unpackhi_epi16(t[2 * i], t[2 * i + 1]);
    row[i + 8] = _mm256_unpacklo_epi16(t[8 + 2 * i], t[8 + 2 * i + 1]);
    row[i + 12] = _mm256_unpackhi_epi16(t[8 + 2 * i], t[8 + 2 * i + 1]);
  }
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g)
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
      t[g * 4 + i] = _mm256_unpacklo_epi32(row[g * 4 + 2 * i], row[g * 4 + 2 * i + 1]);
      t[g * 4 + i + 2] = _mm256_unpackhi_epi32(row[g * 4 + 2 * i], row[g * 4 + 2 * i + 1]);
    }
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g)
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      row[4 * g + 2 * h] = _mm256_unpacklo_epi64(t[g * 4 + h * 2], t[g * 4 + h * 2 + 1]);
      row[4 * g + 2 * h + 1] = _mm256_unpackhi_epi64(t[g * 4 + h * 2], t[g * 4 + h * 2 + 1]);
    }
}

// Turned bytes q to q + 3 of the turned rows of source byte columns c to
// c + 15: two tiles, one above the other (the upper in the low half of each
// register), give 32 turned dots of a row per mask. `out` is where the
// first of those turned rows takes them; the next row's lie `rowStride` on.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void turnTilePair(
    const std::uint8_t* const row[2 * kTileBytes], std::size_t c, std::uint8_t* out, std::ptrdiff_t rowStride) {
  __m256i tile[kTileBytes];
#pragma GCC unroll 16
  for (std::size_t k = 0; k < kTileBytes; ++k)
    tile[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row[kTileBytes + k] + c),
                                  reinterpret_cast<const __m128i*>(row[k] + c));
  transposeTilePair(tile);
#pragma GCC unroll 16
  for (std::size_t column = 0; column < kTileBytes; ++column) {
    __m256i dots = tile[column];
#pragma GCC unroll 8
    for (std::size_t u = 0; u < kDotsPerByte; ++u, out += rowStride) {
      const std::uint32_t thirtyTwo = static_cast<std::uint32_t>(_mm256_movemask_epi8(dots));
      std::memcpy(out, &thirtyTwo, sizeof thirtyTwo);
      dots = _mm256_add_epi8(dots, dots);
    }
  }
}

// Turned bytes q to q + 7 of the turned rows of source byte columns c to
// c + 15: two tile pairs, one above the other, give 64 turned dots of a
// row, stored at once. A turned row's bytes lie a row apart from the next
// row's, so every store may miss the cache: fewer, wider stores are what
// makes the turn faster, more than fewer instructions.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void turnTileQuad(
    const std::uint8_t* const row[4 * kTileBytes], std::size_t c, std::uint8_t* out, std::ptrdiff_t rowStride) {
  __m256i upper[kTileBytes], lower[kTileBytes];
#pragma GCC unroll 16
  for (std::size_t k = 0; k < kTileBytes; ++k) {
    upper[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row[kTileBytes + k] + c),
                                   reinterpret_cast<const __m128i*>(row[k] + c));
    lower[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row[3 * kTileBytes + k] + c),
                                   reinterpret_cast<const __m128i*>(row[2 * kTileBytes + k] + c));
  }
  transposeTilePair(upper);
  transposeTilePair(lower);
#pragma GCC unroll 16
  for (std::size_t column = 0; column < kTileBytes; ++column) {
    __m256i first = upper[column], second = lower[column];
#pragma GCC unroll 8
    for (std::size_t u = 0; u < kDotsPerByte; ++u, out += rowStride) {
      const std::uint64_t sixtyFour = static_cast<std::uint32_t>(_mm256_movemask_epi8(first)) |
                                      std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(second))} << 32;
      std::memcpy(out, &sixtyFour, sizeof sixtyFour);
      first = _mm256_add_epi8(first, first);
      second = _mm256_add_epi8(second, second);
    }
  }
}

// The whole turn in tile pairs, two above each other where the turned rows
// have eight bytes for them; needs at least one whole pair each way. The
// source rows of those turned bytes are looked up once and serve the whole
// width, which stays cached while it is turned; where the image makes no
// whole number of tiles, the last tile lies flush with the end.
__attribute__((target("avx2"))) void turnTilePairs(const QuarterTurn& t) {
  constexpr std::size_t kPairBytes = 4, kQuadBytes = 8;
  const std::ptrdiff_t rowStride = t.turnedRowStep * static_cast<std::ptrdiff_t>(t.turnedBytes);
  const std::size_t lastTile = t.widthBytes - kTileBytes;
  if (t.turnedBytes < kQuadBytes) {
    for (std::size_t q0 = 0; q0 < t.turnedBytes; q0 += kPairBytes) {
      const std::size_t q = std::min(q0, t.turnedBytes - kPairBytes);
      const std::uint8_t* row[2 * kTileBytes];
      for (std::size_t k = 0; k < 2 * kTileBytes; ++k) row[k] = t.rowOfDot(kDotsPerByte * q + (k ^ 7));
      for (std::size_t c = 0; c < lastTile; c += kTileBytes)
        turnTilePair(row, c, t.turnedByte(kDotsPerByte * c, q), rowStride);
      turnTilePair(row, lastTile, t.turnedByte(kDotsPerByte * lastTile, q), rowStride);
    }
    return;
  }
  for (std::size_t q0 = 0; q0 < t.turnedBytes; q0 += kQuadBytes) {
    const std::size_t q = std::min(q0, t.turnedBytes - kQuadBytes);
    const std::uint8_t* row[4 * kTileBytes];
    for (std::size_t k = 0; k < 4 * kTileBytes; ++k) row[k] = t.rowOfDot(kDotsPerByte * q + (k ^ 7));
    for (std::size_t c = 0; c < lastTile; c += kTileBytes)
      turnTileQuad(row, c, t.turnedByte(kDotsPerByte * c, q), rowStride);
    turnTileQuad(row, lastTile, t.turnedByte(kDotsPerByte * lastTile, q), rowStride);
  }
}
#endif

void quarterTurn(const QuarterTurn& t, BitKernel kernel) {
#if defined(VELTRA_AVX2_TURNS)
  if (kernel == BitKernel::Avx2 && t.widthBytes >= kTileBytes && t.turnedBytes >= 4) return turnTilePairs(t);
#endif
#if defined(__SSE2__)
  if (kernel != BitKernel::Portable && t.widthBytes >= kTileBytes && t.turnedBytes >= 2) return turnTiles(t);
#endif
  turnBlocks(t);
}

void quarterTurn(const std::uint8_t* source, std::size_t widthBytes, std::size_t rows, std::uint8_t* turned,
                 std::ptrdiff_t firstRow, std::ptrdiff_t rowStep, std::ptrdiff_t firstTurnedRow,
                 std::ptrdiff_t turnedRowStep, BitKernel kernel) {
  if (widthBytes == 0 || rows == 0) return;
  const std::vector<std::uint8_t> whiteRow(widthBytes, 0);
  quarterTurn(QuarterTurn{source, widthBytes, rows, turned, turnedRowBytes(rows), firstRow, rowStep, firstTurnedRow,
                          turnedRowStep, whiteRow.data()},
              kernelFor(kernel));
}

constexpr std::array<std::uint8_t, 256> makeBitReverse() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned m = 0; m < 8; ++m)
      if (b & (1u << m)) r |= 0x80u >> m;
    table[b] = static_cast<std::uint8_t>(r);
  }
  return table;
}

// A byte's eight dots in the opposite order.
constexpr std::array<std::uint8_t, 256> kBitReverse = makeBitReverse();

// All 64 dots of eight bytes in the opposite order: the bytes swapped end
// for end, then the dots within each byte.
inline std::uint64_t reverseDots(std::uint64_t x) {
  x = __builtin_bswap64(x);
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  return x;
}

#if defined(__SSE2__)
// The same for sixteen bytes.
[[gnu::always_inline]] inline __m128i reverseDots(__m128i x) {
  const __m128i ones = _mm_set1_epi8(0x55), twos = _mm_set1_epi8(0x33), fours = _mm_set1_epi8(0x0F);
  x = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 1), ones), _mm_slli_epi16(_mm_and_si128(x, ones), 1));
  x = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 2), twos), _mm_slli_epi16(_mm_and_si128(x, twos), 2));
  x = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 4), fours), _mm_slli_epi16(_mm_and_si128(x, fours), 4));
  x = _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 1, 2, 3));
  x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_or_si128(_mm_srli_epi16(x, 8), _mm_slli_epi16(x, 8));
}
#endif

// Pieces `a` and `b` of the same length trade places, each read from right
// to left. Whole units are taken from the left end of one row and the right
// end of the other; the bytes that make no whole unit go one at a time.
// Inlined everywhere, so that inside the AVX2 kernel it runs as AVX code:
// switching between AVX and older SSE code costs more than the work here.
template <class Unit>
[[gnu::always_inline]] inline void swapReversedBy(std::uint8_t* a, std::uint8_t* b, std::size_t widthBytes) {
  constexpr std::size_t unit = sizeof(Unit);
  const std::size_t whole = widthBytes / unit * unit;
  for (std::size_t i = 0; i < whole; i += unit) {
    Unit left, right;
    std::memcpy(&left, a + i, unit);
    std::memcpy(&right, b + widthBytes - unit - i, unit);
    left = reverseDots(left);
    right = reverseDots(right);
    std::memcpy(a + i, &right, unit);
    std::memcpy(b + widthBytes - unit - i, &left, unit);
  }
  for (std::size_t i = whole; i < widthBytes; ++i) {
    const std::uint8_t left = a[i];
    a[i] = kBitReverse[b[widthBytes - 1 - i]];
    b[widthBytes - 1 - i] = kBitReverse[left];
  }
}

void swapReversedPortable(std::uint8_t* a, std::uint8_t* b, std::size_t widthBytes) {
  swapReversedBy<std::uint64_t>(a, b, widthBytes);
}
void swapReversed(std::uint8_t* a, std::uint8_t* b, std::size_t widthBytes) {
#if defined(__SSE2__)
  swapReversedBy<__m128i>(a, b, widthBytes);
#else
  swapReversedPortable(a, b, widthBytes);
#endif
}

#if defined(VELTRA_AVX2_TURNS)
// All 256 dots of 32 bytes in the opposite order: each byte's dots
// reversed nibble by nibble through a table lookup, then the bytes.
__attribute__((target("avx2"))) inline __m256i reverseDots(__m256i x) {
  const __m256i lowNibble = _mm256_set1_epi8(0x0F);
  // The low nibble reversed into the high one, and the high one into the low.
  const __m256i lowReversed = _mm256_setr_epi8(0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0,
                                               0x30, 0xB0, 0x70, 0xF0, 0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0,
                                               0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0);
  const __m256i highReversed = _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB,
                                                0x7, 0xF, 0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD,
                                                0x3, 0xB, 0x7, 0xF);
  const __m256i backwards = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                             10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i low = _mm256_shuffle_epi8(lowReversed, _mm256_and_si256(x, lowNibble));
  const __m256i high = _mm256_shuffle_epi8(highReversed, _mm256_and_si256(_mm256_srli_epi16(x, 4), lowNibble));
  const __m256i dots = _mm256_shuffle_epi8(_mm256_or_si256(low, high), backwards);
  return _mm256_permute2x128_si256(dots, dots, 1);  // and the two halves
}

// swapReversed, 32 bytes at a time.
__attribute__((target("avx2"))) void swapReversedAvx2(std::uint8_t* a, std::uint8_t* b, std::size_t widthBytes) {
  constexpr std::size_t unit = sizeof(__m256i);
  const std::size_t whole = widthBytes / unit * unit;
  for (std::size_t i = 0; i < whole; i += unit) {
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + widthBytes - unit - i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + i), reverseDots(right));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + widthBytes - unit - i), reverseDots(left));
  }
  // What is left of `a` trades with the start of `b`.
  swapReversedBy<__m128i>(a + whole, b, widthBytes - whole);
}
#endif

}  // namespace

bool kernelAvailable(BitKernel kernel) { return kernel == BitKernel::Best || kernelFor(kernel) == kernel; }

void turnClockwise(const std::uint8_t* source, std::size_t widthBytes, std::size_t rows,
                            std::uint8_t* turned, BitKernel kernel) {
  // Turned dot j is source row rows - 1 - j; turned row x is source column x.
  quarterTurn(source, widthBytes, rows, turned, static_cast<std::ptrdiff_t>(rows) - 1, -1, 0, 1, kernel);
}

void turnCounterClockwise(const std::uint8_t* source, std::size_t widthBytes, std::size_t rows,
                            std::uint8_t* turned, BitKernel kernel) {
  // Turned dot k is source row k; turned row r is source column W - 1 - r.
  quarterTurn(source, widthBytes, rows, turned, 0, 1, static_cast<std::ptrdiff_t>(widthBytes * kDotsPerByte) - 1, -1,
              kernel);
}

void turnHalf(std::uint8_t* image, std::size_t widthBytes, std::size_t rows, BitKernel kernel) {
  if (widthBytes == 0 || rows == 0) return;
  // The rows in reverse order, each read from right to left, are the
  // image's bytes in reverse order, each with its dots reversed: the two
  // halves of the image trade places, and a middle byte is reversed alone.
  auto swapReversedBytes = kernelFor(kernel) == BitKernel::Portable ? swapReversedPortable : swapReversed;
#if defined(VELTRA_AVX2_TURNS)
  if (kernelFor(kernel) == BitKernel::Avx2) swapReversedBytes = swapReversedAvx2;
#endif
  const std::size_t bytes = widthBytes * rows;
  const std::size_t half = bytes / 2;
  swapReversedBytes(image, image + bytes - half, half);
  if (bytes % 2 == 1) image[half] = kBitReverse[image[half]];
}

}  // namespace veltra::page
