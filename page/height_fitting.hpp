#pragma once
// Fitting a block's height before a quarter turn. The block's rows become
// the turned page's dots across, and the turned rows must be a whole number
// of 32-dot units, so some rows have to go. Wherever there are blank rows
// enough, only blank rows go.

#include <cstddef>
#include <cstdint>

namespace veltra::page {

// The turned page's rows are cut to whole units of this many dots (4 bytes).
inline constexpr std::size_t kTurnedRowUnitDots = 32;

// Rows of a block that a quarter turn leaves out: `GShoulDiscardheght`.
constexpr std::size_t defineGShoulDiscardheght(std::size_t height) { return height % kTurnedRowUnitDots; }

// The block's height rounded down to whole units: the dots across a turned row.
constexpr std::size_t quarterTurnTargetHeight(std::size_t height) { return height - defineGShoulDiscardheght(height); }

// The rows of a raster block: `height` rows of `width` bytes from `data`.
struct BlockRows {
  std::uint8_t* data = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;

  std::uint8_t* row(std::size_t r) const { return data + r * width; }
};

// Blank rows at the top of the block, up to the first inked row.
std::size_t findfirstContinueEmpty(const BlockRows& block);
// Blank rows at the bottom of the block, up to the last inked row.
std::size_t findLastContinueEmpty(const BlockRows& block);

// Moves every row up by `shift` rows (1 <= shift < height) and blanks the
// `shift` rows freed at the bottom.
void moveFoward(const BlockRows& block, std::size_t shift);

enum class Fitting {
  TrailingBlankRowsSuffice = 1,  // the rows left out are blank already
  RowsMovedUp = 2,               // the rows were moved up over blank rows at the top; the rows left out are blank now
  BlankRowsTooFew = 3,           // dropping rows would drop ink; the block is unchanged
};

struct FittingResult {
  Fitting decision = Fitting::TrailingBlankRowsSuffice;
  std::size_t gCounFrstContinue = 0;   // blank rows at the top, before any move
  std::size_t gCounLastContinue = 0;   // blank rows at the bottom, before any move
  std::size_t GShoulDiscardheght = 0;  // rows the target height leaves out
};

// Decides how the block comes down to its target height and, where blank
// rows at the top make it possible, moves the rows up so that the rows left
// out at the bottom are blank. The block keeps its height.
FittingResult TryToResizeOrgin(const BlockRows& block);

}  // namespace veltra::page
