#include "page/rescale.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "page/processor.hpp"

namespace veltra::page {

namespace {

using Axis = RescaleTaps::Axis;

constexpr int kOffsets[] = {-1, 0, 1, 2};
constexpr int kTaps = RescaleTaps::kTaps;
static_assert(std::size(kOffsets) == kTaps, "the taps of one axis are -1, 0, +1, +2");
constexpr int kBaseTap = 1;  // the tap at offset 0
constexpr double kNearZero = 0.000001;
constexpr double kFullBlack = 255.0;
constexpr std::uint8_t kWhite = 0x00;
constexpr std::uint8_t kBlack = 0xFF;
constexpr int kDotsPerByte = 8;

bool isNearZero(double fraction) { return -kNearZero < fraction && fraction < kNearZero; }

int clampToSource(int index, int size) { return index < 0 ? 0 : index > size - 1 ? size - 1 : index; }

std::uint8_t toByte(double sum) {
  if (sum >= kFullBlack) return kBlack;
  if (sum < 0.0) return kWhite;
  return static_cast<std::uint8_t>(static_cast<int>(sum));
}

// Where a destination dot falls in the source: the dot it lies in and how
// far past that dot's centre.
struct SourceCoordinate {
  int base;
  double fraction;
};

SourceCoordinate sourceCoordinate(int destination, double scale) {
  const double coordinate = static_cast<double>(destination) * scale - 0.5;
  const int base = static_cast<int>(coordinate);  // toward zero: -0.5 falls in dot 0
  return {base, coordinate - static_cast<double>(base)};
}

void placeTaps(Axis& taps, int base, int sourceSize) {
  taps.base = base;
  for (int k = 0; k < kTaps; ++k) taps.index[k] = clampToSource(base + kOffsets[k], sourceSize);
}

Axis axisTaps(int destination, double scale, int sourceSize) {
  Axis taps;
  const auto [base, fraction] = sourceCoordinate(destination, scale);
  placeTaps(taps, base, sourceSize);
  taps.nearZero = isNearZero(fraction);
  taps.beforeBase = fraction < 0.0;
  for (int k = 0; k < kTaps; ++k) taps.weight[k] = keysKernel(std::fabs(fraction - static_cast<double>(kOffsets[k])));
  return taps;
}

bool sameWeights(const Axis& a, const Axis& b) { return a.nearZero == b.nearZero && a.weight == b.weight; }

// The byte of one destination dot. dot(k, m) is the source byte at row tap
// k and column tap m. Every sum starts at 0.0 and adds its terms in this
// fixed order; a 16-tap term is the source byte times the product of the
// column weight and the row weight, formed in that order.
template <class Dot>
std::uint8_t exactDot(const Axis& row, const Axis& column, Dot dot) {
  if (column.nearZero && row.nearZero) return dot(kBaseTap, kBaseTap);
  double sum = 0.0;
  if (column.nearZero) {
    for (int k = 0; k < kTaps; ++k) sum += row.weight[k] * static_cast<double>(dot(k, kBaseTap));
  } else if (row.nearZero) {
    for (int m = 0; m < kTaps; ++m) sum += column.weight[m] * static_cast<double>(dot(kBaseTap, m));
  } else {
    for (int k = 0; k < kTaps; ++k)
      for (int m = 0; m < kTaps; ++m) sum += static_cast<double>(dot(k, m)) * (column.weight[m] * row.weight[k]);
  }
  return toByte(sum);
}

}  // namespace

double keysKernel(double t) {
  if (t <= 1.0) return ((1.5 * t - 2.5) * t) * t + 1.0;
  if (t < 2.0) return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0;
  return 0.0;
}

// ---- Taps and weights ----

bool RescaleTaps::prepare(int SW, int SH, int DW, int DH) {
  if (ready_ && SW == SW_ && SH == SH_ && DW == DW_ && DH == DH_) return true;
  SW_ = SW;
  SH_ = SH;
  DW_ = DW;
  DH_ = DH;
  ready_ = false;
  rowWeights_.clear();
  rowFractionKnown_ = false;
  if (DW <= 0 || DH <= 0 || SW <= 0 || SH <= 0) return false;

  const double sx = static_cast<double>(SW) / static_cast<double>(DW);
  sy_ = static_cast<double>(SH) / static_cast<double>(DH);
  columns_.resize(static_cast<std::size_t>(DW));
  for (int j = 0; j < DW; ++j) columns_[static_cast<std::size_t>(j)] = axisTaps(j, sx, SW);
  ready_ = true;
  return true;
}

const Axis& RescaleTaps::useRow(int i) {
  // The weights follow from the fraction alone: a row with the fraction of
  // the row before (every row but the first when the rows keep their
  // number) keeps its weights and their set, at its own base.
  const SourceCoordinate at = sourceCoordinate(i, sy_);
  if (rowFractionKnown_ && at.fraction == rowFraction_) {
    placeTaps(row_, at.base, SH_);
    return row_;
  }
  row_ = axisTaps(i, sy_, SH_);
  rowFraction_ = at.fraction;
  rowFractionKnown_ = true;
  for (current_ = 0; current_ < rowWeights_.size(); ++current_)
    if (sameWeights(rowWeights_[current_].row, row_)) return row_;

  // Rows at other scales than 1 may each have weights of their own.
  constexpr std::size_t kKeptWeights = 4;
  if (rowWeights_.size() == kKeptWeights) rowWeights_.clear();
  RowWeights weights{row_, nextId_++, std::vector<std::uint8_t>(static_cast<std::size_t>(DW_))};
  for (int j = 0; j < DW_; ++j)
    weights.solidBlack[static_cast<std::size_t>(j)] =
        exactDot(row_, columns_[static_cast<std::size_t>(j)], [](int, int) { return kBlack; });
  rowWeights_.push_back(std::move(weights));
  current_ = rowWeights_.size() - 1;
  return row_;
}

// ---- One bit to one bit ----

namespace {

using Word = std::uint64_t;
constexpr int kWordDots = 64;

// The estimate of a dot's sum, as a share of full black, is formed in float
// from a few terms below 2 and is off by less than 1e-5; a dot whose
// estimate lies within this margin of full black is summed exactly.
constexpr float kEstimateMargin = 1e-4f;

bool dotAt(const std::uint8_t* row, int c) { return (row[c / kDotsPerByte] >> (7 - c % kDotsPerByte)) & 1; }

std::size_t wordsFor(int dots) { return (static_cast<std::size_t>(dots) + kWordDots - 1) / kWordDots; }

void setBit(std::vector<Word>& words, int dot) {
  words[static_cast<std::size_t>(dot / kWordDots)] |= Word{1} << (kWordDots - 1 - dot % kWordDots);
}

// 64 bits of `words` from bit `at` on (the words end in a blank word).
Word bitsFrom(const Word* words, std::size_t at) {
  const std::size_t w = at / kWordDots, shift = at % kWordDots;
  return shift == 0 ? words[w] : words[w] << shift | words[w + 1] >> (kWordDots - shift);
}

#if defined(VELTRA_AVX2_RESCALE)
// The whole words of copyBits, four at a time; returns how many it copied.
__attribute__((target("avx2"))) std::size_t copyWholeWordsFourAtATime(const Word* in, Word* out, std::size_t words,
                                                                       std::size_t shift) {
  const __m128i up = _mm_cvtsi64_si128(static_cast<long long>(shift));
  const __m128i down = _mm_cvtsi64_si128(static_cast<long long>(kWordDots - shift));  // 64 gives 0
  std::size_t i = 0;
  for (; i + 4 <= words; i += 4) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_or_si256(_mm256_sll_epi64(here, up), _mm256_srl_epi64(next, down)));
  }
  return i;
}
#endif

// Bits from..from+count-1 of `from` into `to` from bit `at` on. Between a
// part word at either end, whole words are copied with one shift, as a
// row's long runs of columns are.
void copyBits(const Word* source, std::size_t from, Word* to, std::size_t at, std::size_t count) {
  const std::size_t end = at + count;
  auto copyPart = [&](std::size_t take) {
    const std::size_t offset = at % kWordDots;
    const Word mask = (~Word{0} << (kWordDots - take)) >> offset;
    Word& word = to[at / kWordDots];
    word = (word & ~mask) | ((bitsFrom(source, from) >> offset) & mask);
    at += take;
    from += take;
  };
  if (at < end && at % kWordDots != 0) copyPart(std::min<std::size_t>(kWordDots - at % kWordDots, end - at));
  const std::size_t shift = from % kWordDots;
  const Word* in = source + from / kWordDots;
  Word* out = to + at / kWordDots;
#if defined(VELTRA_AVX2_RESCALE)
  if (processorHasAvx2()) {
    const std::size_t copied = copyWholeWordsFourAtATime(in, out, (end - at) / kWordDots, shift);
    in += copied;
    out += copied;
    at += copied * kWordDots;
    from += copied * kWordDots;
  }
#endif
  for (; end - at >= kWordDots; at += kWordDots, from += kWordDots, ++in, ++out)
    *out = shift == 0 ? in[0] : in[0] << shift | in[1] >> (kWordDots - shift);
  if (at < end) copyPart(end - at);
}

// Word w of a packed row of `dots` dots in `rowBytes` bytes, with no dot
// past the row's end. Every word but the last lies wholly in the row.
Word rowWord(const std::uint8_t* bytes, std::size_t rowBytes, int dots, std::size_t w) {
  const std::size_t first = w * sizeof(Word);
  Word word = 0;
  if (first + sizeof(Word) <= rowBytes) {
    std::memcpy(&word, bytes + first, sizeof word);
    word = __builtin_bswap64(word);
  } else {  // the row ends inside the word: its bytes, then blank ones
    std::array<std::uint8_t, sizeof(Word)> tail{};
    std::memcpy(tail.data(), bytes + first, rowBytes - first);
    std::memcpy(&word, tail.data(), sizeof word);
    word = __builtin_bswap64(word);
  }
  const std::size_t end = (w + 1) * kWordDots, rowDots = static_cast<std::size_t>(dots);
  if (end > rowDots) word &= ~Word{0} << (end - rowDots);
  return word;
}

// A word of dots that lies wholly in its row.
Word innerRowWord(const std::uint8_t* bytes, std::size_t w) {
  Word word;
  std::memcpy(&word, bytes + w * sizeof(Word), sizeof word);
  return __builtin_bswap64(word);
}

#if defined(VELTRA_AVX2_RESCALE)
// innerRowWord for words 0 to words - 1, four at a time, as far as whole
// fours go; returns the first word left.
__attribute__((target("avx2"))) std::size_t innerRowWordsFourAtATime(const std::uint8_t* bytes, std::size_t words,
                                                                      Word* to) {
  const __m256i bytesBackwards = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                                  2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  std::size_t w = 0;
  for (; w + 4 <= words; w += 4) {
    const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + w * sizeof(Word)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + w), _mm256_shuffle_epi8(four, bytesBackwards));
  }
  return w;
}
#endif

// Words of destination dots back into packed bytes.
#if defined(VELTRA_AVX2_RESCALE)
// The whole words of wordsToPacked, four at a time; returns the bytes done.
__attribute__((target("avx2"))) std::size_t wordsToPackedFourAtATime(const Word* words, std::size_t rowBytes,
                                                                      std::uint8_t* bytes) {
  const __m256i bytesBackwards = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                                  2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  std::size_t b = 0;
  for (; b + sizeof(__m256i) <= rowBytes; b += sizeof(__m256i)) {
    const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + b / sizeof(Word)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + b), _mm256_shuffle_epi8(four, bytesBackwards));
  }
  return b;
}
#endif

void wordsToPacked(const std::vector<Word>& words, int dots, std::uint8_t* bytes) {
  const std::size_t rowBytes = (static_cast<std::size_t>(dots) + 7) / kDotsPerByte;
  std::size_t b = 0;
#if defined(VELTRA_AVX2_RESCALE)
  if (processorHasAvx2()) b = wordsToPackedFourAtATime(words.data(), rowBytes, bytes);
#endif
  for (; b + sizeof(Word) <= rowBytes; b += sizeof(Word)) {
    const Word word = __builtin_bswap64(words[b / sizeof(Word)]);
    std::memcpy(bytes + b, &word, sizeof word);
  }
  for (; b < rowBytes; ++b)
    bytes[b] = static_cast<std::uint8_t>(words[b / sizeof(Word)] >> (56 - 8 * (b % sizeof(Word))));
}

// The first dot's bit also stands before the row (in the blank word ahead
// of it), the last dot's in the two places after the row: a tap past an
// edge reads the edge column.
void repeatEdges(std::vector<Word>& bits, int dots) {
  auto bit = [&](int dot) { return (bits[static_cast<std::size_t>(dot / kWordDots) + 1] >> (63 - dot % kWordDots)) & 1; };
  auto put = [&](int dot, Word value) {
    Word& word = bits[static_cast<std::size_t>(dot / kWordDots) + 1];
    const Word mask = Word{1} << (63 - dot % kWordDots);
    word = value ? word | mask : word & ~mask;
  };
  bits[0] = bit(0);
  const Word last = bit(dots - 1);
  put(dots, last);
  put(dots + 1, last);
}

// Neighbours of each bit: the bit one or two places later, one earlier.
// Arrays have a blank word at either end, word w of the row at index w + 1.
Word nextBits(const Word* x, std::size_t w) { return x[w + 1] << 1 | x[w + 2] >> 63; }
Word afterNextBits(const Word* x, std::size_t w) { return x[w + 1] << 2 | x[w + 2] >> 62; }
Word previousBits(const Word* x, std::size_t w) { return x[w + 1] >> 1 | x[w] << 63; }

// The row weights of a destination row that falls half-way between two
// source rows, as every row but the first does when only the width changes.
bool isHalfWay(const Axis& row) {
  const double outer = keysKernel(1.5), inner = keysKernel(0.5);
  return !row.nearZero && row.weight == std::array<double, kTaps>{outer, inner, inner, outer};
}


}  // namespace

bool OneBitRescaler::sameSizes(const BitImage& source, int DW, int DH) const {
  return columnsReady_ && source.width == SW_ && source.height == SH_ && source.rowBytes == source_.rowBytes &&
         DW == DW_ && DH == DH_;
}

void OneBitRescaler::prepare(const BitImage& source, int DW, int DH) {
  const bool sameSizes = this->sameSizes(source, DW, DH);
  source_ = source;
  SW_ = source.width;
  SH_ = source.height;
  DW_ = DW;
  DH_ = DH;
  empty_ = !taps_.prepare(source.width, source.height, DW, DH);
  if (empty_) {
    columnsReady_ = false;
    return;
  }
  if (!sameSizes) prepareColumns();
  sourceWordsRow_.fill(-1);
}

void OneBitRescaler::prepareColumns() {
  const std::size_t columns = static_cast<std::size_t>(DW_);
  columnEstimate_.resize(columns);
  for (std::size_t j = 0; j < columns; ++j) {
    const Axis& column = taps_.column(static_cast<int>(j));
    ColumnEstimate& estimate = columnEstimate_[j];
    for (unsigned pattern = 0; pattern < 16; ++pattern) {
      float share = 0.0f;
      for (int m = 0; m < kTaps; ++m) {
        const float weight = column.nearZero ? (m == kBaseTap ? 1.0f : 0.0f) : static_cast<float>(column.weight[m]);
        if ((pattern >> (kTaps - 1 - m)) & 1) share += weight;
      }
      estimate.share[pattern] = share;
    }
    estimate.inside = column.base >= 1 && column.base + 2 <= SW_ - 1;
    const int first = std::max(column.base - 1, 0);
    estimate.byte = static_cast<std::size_t>(first / kDotsPerByte);
    estimate.shift = static_cast<unsigned>(12 - first % kDotsPerByte);
    estimate.secondByte = estimate.byte + 1 < source_.rowBytes;
  }

  // The rules hold for Keys' weights at fractions from 0 to 1; the first
  // column, whose coordinate lies before the first source dot, is left to
  // the dot-by-dot way. Taps past either edge read the edge column, which
  // the word-wise rules see by its bits repeated past the ends.
  const std::size_t baseWords = wordsFor(SW_);
  for (auto* words : {&outerBeforeCounts_, &outerAfterCounts_, &whiteEmptyThenFull_, &whiteFullThenEmpty_})
    words->assign(baseWords + 1, 0);
  // A column's weights as the exact sum uses them (one tap only when the
  // coordinate lies on the base), and the bounds the edge rules need.
  auto markWeightBounds = [&](const Axis& column) {
    std::array<double, kTaps> w = column.weight;
    if (column.nearZero) w = {0.0, 1.0, 0.0, 0.0};
    constexpr double kCounts = 1e-6;   // far above the sums' rounding, about 1e-13
    constexpr double kBelowOne = 1.0 - 1e-6;
    const double outer = -w[0] - w[3];
    if (-w[0] >= kCounts) setBit(outerBeforeCounts_, column.base);
    if (-w[3] >= kCounts) setBit(outerAfterCounts_, column.base);
    if (w[2] + outer / 8 <= kBelowOne) setBit(whiteEmptyThenFull_, column.base);
    if (w[1] + outer / 8 <= kBelowOne) setBit(whiteFullThenEmpty_, column.base);
  };
  runs_.clear();
  dotByDotColumns_.clear();
  columnAtBase_.assign(static_cast<std::size_t>(SW_), -1);
  ruleBases_.assign(baseWords + 1, 0);
  int lastRuleBase = -1;
  rulesApply_ = true;
  for (int j = 0; j < DW_; ++j) {
    const Axis& column = taps_.column(j);
    if (column.beforeBase) {
      dotByDotColumns_.push_back(j);
      continue;
    }
    if (column.base <= lastRuleBase) rulesApply_ = false;  // a base serving two columns
    if (!runs_.empty() && runs_.back().first + runs_.back().length == j &&
        runs_.back().base + runs_.back().length == column.base)
      ++runs_.back().length;
    else
      runs_.push_back({j, 1, column.base});
    columnAtBase_[static_cast<std::size_t>(column.base)] = j;
    setBit(ruleBases_, column.base);
    markWeightBounds(column);
    lastRuleBase = column.base;
  }
  solidWeightsId_ = SIZE_MAX;
  solidBases_.assign(baseWords + 1, 0);
  for (auto* words : {&pairs_, &high_, &full_, &emptyCentre_}) words->assign(baseWords + 2, 0);
  blackBases_.assign(baseWords + 1, 0);
  undecided_.assign(baseWords, 0);
  rowBits_.assign(wordsFor(DW_) + 1, 0);
  columnsReady_ = true;
}

void OneBitRescaler::rescaleRow(int i, std::uint8_t* packedRow) {
  if (DW_ <= 0) return;
  const std::size_t packedBytes = (static_cast<std::size_t>(DW_) + 7) / kDotsPerByte;
  if (empty_) {
    std::memset(packedRow, 0, packedBytes);
    return;
  }
  const Axis& row = taps_.useRow(i);
  for (int k = 0; k < kTaps; ++k) {
    tapRows_[k] = source_.row(row.nearZero ? row.index[kBaseTap] : row.index[k]);
    rowShare_[k] = row.nearZero ? (k == kBaseTap ? 1.0f : 0.0f) : static_cast<float>(row.weight[k]);
  }
  if (rulesApply_ && isHalfWay(row)) {
    decideHalfWayRow(packedRow);  // writes every byte of the row
  } else {
    std::memset(packedRow, 0, packedBytes);
    decideRowDotByDot(packedRow);
  }
}

const OneBitRescaler::Word* OneBitRescaler::sourceWords(int r) {
  const std::size_t slot = static_cast<std::size_t>(r) % kTaps;
  std::vector<Word>& words = sourceWords_[slot];
  if (sourceWordsRow_[slot] != r) {
    const std::uint8_t* bytes = source_.row(r);
    const std::size_t count = undecided_.size();
    words.resize(count);
    std::size_t w = 0;
#if defined(VELTRA_AVX2_RESCALE)
    if (processorHasAvx2()) w = innerRowWordsFourAtATime(bytes, count - 1, words.data());
#endif
    for (; w + 1 < count; ++w) words[w] = innerRowWord(bytes, w);
    words[count - 1] = rowWord(bytes, source_.rowBytes, SW_, count - 1);
    sourceWordsRow_[slot] = r;
  }
  return words.data();
}

void OneBitRescaler::decideHalfWayRow(std::uint8_t* packedRow) {
  const std::size_t words = undecided_.size();
  const Axis& row = taps_.row();
  const Word* outer0 = sourceWords(row.index[0]);
  const Word* central0 = sourceWords(row.index[1]);
  const Word* central1 = sourceWords(row.index[2]);
  const Word* outer1 = sourceWords(row.index[3]);
  classify(outer0, central0, central1, outer1, words);
  for (auto* classes : {&pairs_, &high_, &full_, &emptyCentre_}) repeatEdges(*classes, SW_);
  if (solidWeightsId_ != taps_.rowWeightsId()) {
    std::fill(solidBases_.begin(), solidBases_.end(), 0);
    for (const Run& run : runs_)
      for (int t = 0; t < run.length; ++t)
        if (taps_.solidBlack(run.first + t) == kBlack) setBit(solidBases_, run.base + t);
    solidWeightsId_ = taps_.rowWeightsId();
  }

  // Per base s, the central source columns are s and s + 1, the taps s - 1
  // to s + 2. With V the vertical sum of a tap column in sixteenths of full
  // black (the row weights are -1, 9, 9 and -1 sixteenths), a column with
  // both central rows black has V of 16 to 18 (17 or more: `high`, 16: all
  // four rows, `full`), any other at most 9. The column weights w-1 and w2
  // are at most 0, w0 and w1 at least 0, they add up to 1, and the outer
  // two together weigh at most n = 4/27. The dot's share of full black is
  // S = sum of w V, and S - 1 = sum of w (V - 1).
  decideBases(0, words);

  std::fill(rowBits_.begin(), rowBits_.end(), 0);
  for (const Run& run : runs_)
    copyBits(blackBases_.data(), static_cast<std::size_t>(run.base), rowBits_.data(),
             static_cast<std::size_t>(run.first), static_cast<std::size_t>(run.length));
  wordsToPacked(rowBits_, DW_, packedRow);

  auto setDot = [&](int j) { packedRow[j / kDotsPerByte] |= static_cast<std::uint8_t>(0x80 >> (j % kDotsPerByte)); };
  for (std::size_t w = 0; w < words; ++w)
    for (Word rest = undecided_[w]; rest != 0;) {
      const int lead = __builtin_clzll(rest);
      rest &= ~(Word{1} << (63 - lead));
      const int j = columnAtBase_[w * kWordDots + static_cast<std::size_t>(lead)];
      if (dotIsBlack(j)) setDot(j);
    }
  // A column with no ink under any of its taps is white.
  auto inkUnder = [&](int j) {
    const Axis& column = taps_.column(j);
    for (int m = 0; m < kTaps; ++m) {
      const std::size_t w = static_cast<std::size_t>(column.index[m]) / kWordDots;
      const Word any = outer0[w] | central0[w] | central1[w] | outer1[w];
      if ((any >> (kWordDots - 1 - static_cast<std::size_t>(column.index[m]) % kWordDots)) & 1) return true;
    }
    return false;
  };
  for (int j : dotByDotColumns_)
    if (inkUnder(j) && dotIsBlack(j)) setDot(j);
}

// The classes of a half-way row's words, from the words of its four tap
// rows.
void OneBitRescaler::classify(const Word* outer0, const Word* central0, const Word* central1, const Word* outer1,
                              std::size_t words) {
  std::size_t w = 0;
#if defined(VELTRA_AVX2_RESCALE)
  if (processorHasAvx2()) w = classifyFourWordsAtATime(outer0, central0, central1, outer1, words);
#endif
  for (; w < words; ++w) {
    const Word pair = central0[w] & central1[w];
    const Word outerPair = outer0[w] & outer1[w];
    pairs_[w + 1] = pair;
    high_[w + 1] = pair & ~outerPair;
    full_[w + 1] = pair & outerPair;
    emptyCentre_[w + 1] = ~(central0[w] | central1[w]);
  }
}

// The bases of words first..end-1 of a half-way row decided by the rules:
// black, or left undecided.
void OneBitRescaler::decideBases(std::size_t first, std::size_t end) {
  const Word* pairs = pairs_.data();
  const Word* high = high_.data();
  const Word* full = full_.data();
  const Word* empty = emptyCentre_.data();
#if defined(VELTRA_AVX2_RESCALE)
  if (processorHasAvx2()) first = decideBasesFourWordsAtATime(first, end);
#endif
  for (std::size_t w = first; w < end; ++w) {
    // No central pair: S <= (1 + n) 9/16 + n/8 < 0.67.
    const Word white = ~(pairs[w + 1] | nextBits(pairs, w));
    // Both central columns high: S >= 17/16 - n/16 > 1.05.
    const Word black = high[w + 1] & nextBits(high, w);
    const Word solid = previousBits(full, w) & full[w + 1] & nextBits(full, w) & afterNextBits(full, w);
    // Both central columns full, no outer one high, one not full and
    // weighing at least 1e-6: S - 1 >= 7/16 of that weight.
    const Word fullCentre = full[w + 1] & nextBits(full, w) & ~previousBits(high, w) & ~afterNextBits(high, w);
    const Word fullCentreBlack = fullCentre & ((~previousBits(full, w) & outerBeforeCounts_[w]) |
                                               (~afterNextBits(full, w) & outerAfterCounts_[w]));
    // An empty central column beside a full one: S <= w1 + n/8 (or w0 + n/8),
    // below 1 for the columns marked.
    const Word edgeWhite = (empty[w + 1] & nextBits(full, w) & whiteEmptyThenFull_[w]) |
                           (full[w + 1] & nextBits(empty, w) & whiteFullThenEmpty_[w]);
    const Word decidedBlack = black | fullCentreBlack | (solid & solidBases_[w]);
    blackBases_[w] = decidedBlack & ruleBases_[w];
    undecided_[w] = ~(white | edgeWhite | black | fullCentreBlack | solid) & ruleBases_[w];
  }
}

#if defined(VELTRA_AVX2_RESCALE)
namespace {

// The neighbour bits of four words at once, as nextBits and the others.
__attribute__((target("avx2"))) inline __m256i load4(const Word* x) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
}
__attribute__((target("avx2"))) inline __m256i next4(const Word* x, std::size_t w) {
  return _mm256_or_si256(_mm256_slli_epi64(load4(x + w + 1), 1), _mm256_srli_epi64(load4(x + w + 2), 63));
}
__attribute__((target("avx2"))) inline __m256i afterNext4(const Word* x, std::size_t w) {
  return _mm256_or_si256(_mm256_slli_epi64(load4(x + w + 1), 2), _mm256_srli_epi64(load4(x + w + 2), 62));
}
__attribute__((target("avx2"))) inline __m256i previous4(const Word* x, std::size_t w) {
  return _mm256_or_si256(_mm256_srli_epi64(load4(x + w + 1), 1), _mm256_slli_epi64(load4(x + w), 63));
}

}  // namespace

// classify, four words at a time, as far as whole fours go; returns the
// first word left.
__attribute__((target("avx2"))) std::size_t OneBitRescaler::classifyFourWordsAtATime(
    const Word* outer0, const Word* central0, const Word* central1, const Word* outer1, std::size_t words) {
  const __m256i ones = _mm256_set1_epi64x(-1);
  std::size_t w = 0;
  for (; w + 4 <= words; w += 4) {
    const __m256i c0 = load4(central0 + w), c1 = load4(central1 + w);
    const __m256i pair = _mm256_and_si256(c0, c1);
    const __m256i outerPair = _mm256_and_si256(load4(outer0 + w), load4(outer1 + w));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs_.data() + w + 1), pair);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(high_.data() + w + 1), _mm256_andnot_si256(outerPair, pair));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(full_.data() + w + 1), _mm256_and_si256(pair, outerPair));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(emptyCentre_.data() + w + 1),
                        _mm256_xor_si256(_mm256_or_si256(c0, c1), ones));
  }
  return w;
}

// decideBases, four words at a time, as far as whole fours go; returns the
// first word left.
__attribute__((target("avx2"))) std::size_t OneBitRescaler::decideBasesFourWordsAtATime(std::size_t first,
                                                                                         std::size_t end) {
  const Word* pairs = pairs_.data();
  const Word* high = high_.data();
  const Word* full = full_.data();
  const Word* empty = emptyCentre_.data();
  const __m256i ones = _mm256_set1_epi64x(-1);
  std::size_t w = first;
  for (; w + 4 <= end; w += 4) {
    const __m256i pairsHere = load4(pairs + w + 1), highHere = load4(high + w + 1);
    const __m256i fullHere = load4(full + w + 1), emptyHere = load4(empty + w + 1);
    const __m256i fullNext = next4(full, w), fullPrevious = previous4(full, w), fullAfterNext = afterNext4(full, w);
    const __m256i white = _mm256_xor_si256(_mm256_or_si256(pairsHere, next4(pairs, w)), ones);
    const __m256i black = _mm256_and_si256(highHere, next4(high, w));
    const __m256i solid =
        _mm256_and_si256(_mm256_and_si256(fullPrevious, fullHere), _mm256_and_si256(fullNext, fullAfterNext));
    const __m256i fullCentre = _mm256_andnot_si256(
        _mm256_or_si256(previous4(high, w), afterNext4(high, w)), _mm256_and_si256(fullHere, fullNext));
    const __m256i fullCentreBlack = _mm256_and_si256(
        fullCentre, _mm256_or_si256(_mm256_andnot_si256(fullPrevious, load4(outerBeforeCounts_.data() + w)),
                                    _mm256_andnot_si256(fullAfterNext, load4(outerAfterCounts_.data() + w))));
    const __m256i edgeWhite = _mm256_or_si256(
        _mm256_and_si256(_mm256_and_si256(emptyHere, fullNext), load4(whiteEmptyThenFull_.data() + w)),
        _mm256_and_si256(_mm256_and_si256(fullHere, next4(empty, w)), load4(whiteFullThenEmpty_.data() + w)));
    const __m256i rules = load4(ruleBases_.data() + w);
    const __m256i decidedBlack =
        _mm256_or_si256(_mm256_or_si256(black, fullCentreBlack), _mm256_and_si256(solid, load4(solidBases_.data() + w)));
    const __m256i decided = _mm256_or_si256(_mm256_or_si256(white, edgeWhite),
                                            _mm256_or_si256(_mm256_or_si256(black, fullCentreBlack), solid));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blackBases_.data() + w), _mm256_and_si256(decidedBlack, rules));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(undecided_.data() + w), _mm256_andnot_si256(decided, rules));
  }
  return w;
}
#endif

void OneBitRescaler::decideRowDotByDot(std::uint8_t* packedRow) {
  anyInk_.resize(source_.rowBytes);
  for (std::size_t b = 0; b < source_.rowBytes; ++b)
    anyInk_[b] = static_cast<std::uint8_t>(tapRows_[0][b] | tapRows_[1][b] | tapRows_[2][b] | tapRows_[3][b]);
  for (int j = 0; j < DW_; ++j) {
    if (tapPattern(anyInk_.data(), j) == 0) continue;  // no ink under any tap: white
    if (dotIsBlack(j)) packedRow[j / kDotsPerByte] |= static_cast<std::uint8_t>(0x80 >> (j % kDotsPerByte));
  }
}

// The dots of one row under the four column taps of column j, the first in
// the top bit of four.
unsigned OneBitRescaler::tapPattern(const std::uint8_t* row, int j) const {
  const ColumnEstimate& estimate = columnEstimate_[static_cast<std::size_t>(j)];
  if (estimate.inside) {
    const unsigned pair = unsigned{row[estimate.byte]} << 8 | (estimate.secondByte ? row[estimate.byte + 1] : 0u);
    return (pair >> estimate.shift) & 0xF;
  }
  const Axis& column = taps_.column(j);
  unsigned pattern = 0;
  for (int m = 0; m < kTaps; ++m) pattern = pattern << 1 | (dotAt(row, column.index[m]) ? 1u : 0u);
  return pattern;
}

// Estimates the dot's share of full black from the 4-dot patterns of its
// tap rows; only a share close to full black is summed exactly.
bool OneBitRescaler::dotIsBlack(int j) const {
  const auto& share = columnEstimate_[static_cast<std::size_t>(j)].share;
  float estimate = 0.0f;
  for (int k = 0; k < kTaps; ++k) estimate += rowShare_[k] * share[tapPattern(tapRows_[k], j)];
  if (estimate >= 1.0f + kEstimateMargin) return true;
  if (estimate < 1.0f - kEstimateMargin) return false;
  return exactlyBlack(j);
}

bool OneBitRescaler::exactlyBlack(int j) const {
  const Axis& column = taps_.column(j);
  return exactDot(taps_.row(), column,
                  [&](int k, int m) { return dotAt(tapRows_[k], column.index[m]) ? kBlack : kWhite; }) == kBlack;
}

}  // namespace veltra::page
