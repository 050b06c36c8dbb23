#pragma once
// Fitting a page's height before a quarter turn. The page's rows become
// the turned page's dots across, and the turned rows must be a whole number
// of 32-dot units, so some rows have to go. Wherever there are blank rows
// enough, only blank rows go.

#include <cstddef>
#include <cstdint>

namespace veltra::page {

// The turned page's rows are cut to whole units of this many dots (4 bytes).
inline constexpr std::size_t kTurnedRowUnitDots = 32;

// Rows of a page that a quarter turn leaves out.
constexpr std::size_t rowsLeftOut(std::size_t height) { return height % kTurnedRowUnitDots; }

// The page's height rounded down to whole units: the dots across a turned row.
constexpr std::size_t quarterTurnTargetHeight(std::size_t height) { return height - rowsLeftOut(height); }

// The rows of a page: `height` rows of `width` bytes from `data`.
struct BlockRows {
  std::uint8_t* data = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;

  std::uint8_t* row(std::size_t r) const { return data + r * width; }
};

// Blank rows at the top of the page, up to the first inked row.
std::size_t blankRowsAtTop(const BlockRows& block);
// Blank rows at the bottom of the page, up to the last inked row.
std::size_t blankRowsAtBottom(const BlockRows& block);

// Moves every row up by `shift` rows (1 <= shift < height) and blanks the
// `shift` rows freed at the bottom.
void moveRowsUp(const BlockRows& block, std::size_t shift);

enum class Fitting {
  TrailingBlankRowsSuffice = 1,  // the rows left out are blank already
  RowsMovedUp = 2,               // the rows were moved up over blank rows at the top; the rows left out are blank now
  BlankRowsTooFew = 3,           // dropping rows would drop ink; the page is unchanged
};

// Decides how the page comes down to its target height and, where blank
// rows at the top make it possible, moves the rows up so that the rows left
// out at the bottom are blank. The page keeps its height.
Fitting fitHeight(const BlockRows& block);

}  // namespace veltra::page
