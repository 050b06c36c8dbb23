/*
 * Counts the blank rows at both ends of a page and, when the bottom has too few to cover the rows
 * left out, shifts the page up over blank top rows.
 */
#include "page/height_fitting.hpp"

#include <cstring>

#include "page/blank_rows.hpp"

namespace veltra::page {

std::size_t blankRowsAtTop(const BlockRows& block) {
  std::size_t rows = 0;
  while (rows < block.height && isBlankRow(block.row(rows), block.width)) ++rows;
  return rows;
}

std::size_t blankRowsAtBottom(const BlockRows& block) {
  std::size_t rows = 0;
  while (rows < block.height && isBlankRow(block.row(block.height - 1 - rows), block.width)) ++rows;
  return rows;
}

void moveRowsUp(const BlockRows& block, std::size_t shift) {
  const std::size_t kept = block.height - shift;
  // Source and target overlap when shift is less than kept, hence memmove.
  std::memmove(block.row(0), block.row(shift), kept * block.width);
  std::memset(block.row(kept), 0, shift * block.width);
}

Fitting fitHeight(const BlockRows& block) {
  const std::size_t leftOut = rowsLeftOut(block.height);
  const std::size_t bottom = blankRowsAtBottom(block);
  if (bottom >= leftOut) return Fitting::TrailingBlankRowsSuffice;
  const std::size_t top = blankRowsAtTop(block);
  // An all-blank page has returned above, so no row is counted twice. Height 100 leaves out 4:
  // with bottom 1 and top 5, rows move up 3.
  if (top + bottom < leftOut) return Fitting::BlankRowsTooFew;
  // Only blank rows leave at the top: the shift is at most `top`.
  moveRowsUp(block, leftOut - bottom);
  return Fitting::RowsMovedUp;
}

}  // namespace veltra::page
