#pragma once
// Bicubic rescale. A quarter-turned page whose rows are too long for whole
// 32-dot units and that has no blank rows to spare is squeezed to the
// shorter rows instead of cut. The printer has no grey, so only the dots
// that come out fully black print; the arithmetic below therefore decides
// dots and is done exactly as written, in IEEE double precision, with no
// reordering or fusing of operations.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__x86_64__)
#define VELTRA_AVX2_RESCALE 1  // compiled in, and used where the processor has AVX2
#endif

namespace veltra::page {

// `height` packed rows of `rowBytes` bytes holding `width` dots each, the
// first dot in the top bit; a set bit is a black dot (0xFF as a grey dot).
struct BitImage {
  const std::uint8_t* rows = nullptr;
  std::size_t rowBytes = 0;
  int width = 0;
  int height = 0;

  const std::uint8_t* row(int r) const { return rows + static_cast<std::size_t>(r) * rowBytes; }
};

// Keys' cubic convolution kernel with a = -0.5, for a distance t >= 0.
double keysKernel(double t);

// The taps of every destination column of one rescale and of its rows, and
// what a solid black neighbourhood gives with each set of row weights.
// Columns are worked out once for a rescale of the same sizes, a row's taps
// once per row.
class RescaleTaps {
 public:
  static constexpr int kTaps = 4;  // offsets -1, 0, +1, +2 from the base dot

  // Where one destination column (or row) reads the source.
  struct Axis {
    int base = 0;                        // the source dot the coordinate falls in
    bool nearZero = false;               // the coordinate lies (nearly) on `base`: that tap only
    bool beforeBase = false;             // the coordinate lies before dot 0 (the fraction is negative)
    std::array<int, kTaps> index{};      // tap dots, clamped to the source
    std::array<double, kTaps> weight{};  // kernel weights of the taps
  };

  // False when there is no destination dot, or no source to read.
  bool prepare(int SW, int SH, int DW, int DH);
  // The taps of destination row i; the solid-black bytes follow its weights.
  const Axis& useRow(int i);

  int SW() const { return SW_; }
  int DW() const { return DW_; }
  const Axis& column(int j) const { return columns_[static_cast<std::size_t>(j)]; }
  const Axis& row() const { return row_; }
  // The byte that a neighbourhood of black dots only gives in column j.
  std::uint8_t solidBlack(int j) const { return rowWeights_[current_].solidBlack[static_cast<std::size_t>(j)]; }
  // Tells apart the sets of row weights seen since prepare.
  std::size_t rowWeightsId() const { return rowWeights_[current_].id; }

 private:
  struct RowWeights {
    Axis row;
    std::size_t id;
    std::vector<std::uint8_t> solidBlack;
  };

  int SW_ = 0, SH_ = 0, DW_ = 0, DH_ = 0;
  bool ready_ = false;
  double sy_ = 0.0;
  std::vector<Axis> columns_;
  Axis row_;
  std::vector<RowWeights> rowWeights_;  // a rescale's rows share a few sets of weights
  std::size_t current_ = 0;
  std::size_t nextId_ = 0;
  double rowFraction_ = 0.0;  // of the last row worked out in full, whose weights row_ and current_ hold
  bool rowFractionKnown_ = false;
};

// Rescales a one-bit image straight into packed one-bit rows: a dot is set
// exactly when the bicubic rescale of the image as grey dots (0x00 white,
// 0xFF black; every sum in the order exactDot keeps) gives it 0xFF, and
// only a fully black dot prints.
//
// Most dots are decided without their sum. With the row weights of a row
// that falls half-way between source rows (every row but the first when
// only the width changes) and Keys' column weights, a dot is certainly
// white when neither of its two central source columns has both central
// rows black, certainly black when both have both central rows black and
// not both outer rows, and a solid black neighbourhood gives the column's
// solid byte; two more rules settle most edges of black areas, given bounds
// on the column's weights. These are worked out 64 source columns at a
// time. The other dots, and every dot of other rows, are estimated, and
// summed exactly only when the estimate lies close to full black.
class OneBitRescaler {
 public:
  void prepare(const BitImage& source, int DW, int DH);
  // Destination row i: (DW + 7) / 8 bytes into `packedRow`.
  void rescaleRow(int i, std::uint8_t* packedRow);

 private:
  using Word = std::uint64_t;  // 64 dots, the first in the top bit

  struct Run {  // destination columns first..first+length-1 have the source bases base..base+length-1
    int first, length, base;
  };

  bool sameSizes(const BitImage& source, int DW, int DH) const;
  void prepareColumns();
  // The words of source row r, each word's first dot in its top bit and no
  // dot past the row's end: worked out once for the destination rows that
  // have the row among their taps.
  const Word* sourceWords(int r);
  void decideHalfWayRow(std::uint8_t* packedRow);
  void classify(const Word* outer0, const Word* central0, const Word* central1, const Word* outer1, std::size_t words);
  void decideBases(std::size_t first, std::size_t end);
#if defined(VELTRA_AVX2_RESCALE)
  std::size_t classifyFourWordsAtATime(const Word* outer0, const Word* central0, const Word* central1,
                                       const Word* outer1, std::size_t words);
  std::size_t decideBasesFourWordsAtATime(std::size_t first, std::size_t end);
#endif
  void decideRowDotByDot(std::uint8_t* packedRow);
  unsigned tapPattern(const std::uint8_t* row, int j) const;
  bool dotIsBlack(int j) const;
  bool exactlyBlack(int j) const;

  BitImage source_;
  bool empty_ = true;
  bool columnsReady_ = false;
  int SW_ = 0, SH_ = 0, DW_ = 0, DH_ = 0;
  RescaleTaps taps_;
  std::array<const std::uint8_t*, RescaleTaps::kTaps> tapRows_{};
  std::array<float, RescaleTaps::kTaps> rowShare_{};  // the row weights, for the estimate

  // Per destination column, for the estimate: its share of full black for
  // each 4-dot pattern of a tap row, and where the pattern lies in a row
  // (when all four taps lie inside the source: two bytes from `byte` on,
  // shifted down by `shift`).
  struct ColumnEstimate {
    std::array<float, 16> share;
    std::size_t byte;
    unsigned shift;
    bool inside;
    bool secondByte;
  };
  std::vector<ColumnEstimate> columnEstimate_;
  // The columns that the word-wise rules decide (their taps lie inside the
  // source and each has a base of its own), as runs of consecutive bases;
  // the column at each such base; the rest, decided dot by dot.
  bool rulesApply_ = false;
  std::vector<Run> runs_;
  std::vector<int> columnAtBase_;
  std::vector<Word> ruleBases_;
  std::vector<int> dotByDotColumns_;
  std::size_t solidWeightsId_ = SIZE_MAX;
  std::vector<Word> solidBases_;  // bases whose column prints a solid black neighbourhood
  // Bases whose column weighs the outer tap before (after) its centre
  // enough to count, and whose column stays white with an empty centre
  // column followed by a fully black one (a fully black one followed by an
  // empty one).
  std::vector<Word> outerBeforeCounts_, outerAfterCounts_, whiteEmptyThenFull_, whiteFullThenEmpty_;
  // Per row, per word of source bases (with a blank word at either end):
  // both central rows black, that and not both outer rows too, all four
  // rows black, neither central row black; then the bases decided black and
  // those left undecided, and the row's destination bits.
  std::vector<Word> pairs_, high_, full_, emptyCentre_, blackBases_, undecided_, rowBits_;
  std::vector<std::uint8_t> anyInk_;  // dot by dot: the OR of the tap rows
  // The words of the last source rows read, by row modulo the taps (the
  // taps of a row are consecutive rows), and which rows they are.
  std::array<std::vector<Word>, RescaleTaps::kTaps> sourceWords_;
  std::array<int, RescaleTaps::kTaps> sourceWordsRow_{-1, -1, -1, -1};
};

}  // namespace veltra::page
