#include "page/height_fitting.hpp"

#include <cstring>

#include "page/blank_rows.hpp"

namespace veltra::page {

std::size_t findfirstContinueEmpty(const BlockRows& block) {
  std::size_t gCounFrstContinue = 0;
  while (gCounFrstContinue < block.height && PerRowCompareWinZero(block.row(gCounFrstContinue), block.width))
    ++gCounFrstContinue;
  return gCounFrstContinue;
}

std::size_t findLastContinueEmpty(const BlockRows& block) {
  std::size_t gCounLastContinue = 0;
  while (gCounLastContinue < block.height &&
         PerRowCompareWinZero(block.row(block.height - 1 - gCounLastContinue), block.width))
    ++gCounLastContinue;
  return gCounLastContinue;
}

void moveFoward(const BlockRows& block, std::size_t shift) {
  const std::size_t kept = block.height - shift;
  std::memmove(block.row(0), block.row(shift), kept * block.width);
  std::memset(block.row(kept), 0, shift * block.width);
}

FittingResult TryToResizeOrgin(const BlockRows& block) {
  FittingResult result;
  result.gCounFrstContinue = findfirstContinueEmpty(block);
  result.gCounLastContinue = findLastContinueEmpty(block);
  result.GShoulDiscardheght = defineGShoulDiscardheght(block.height);
  const std::size_t first = result.gCounFrstContinue;
  const std::size_t last = result.gCounLastContinue;
  const std::size_t discard = result.GShoulDiscardheght;

  if (last >= discard) {
    result.decision = Fitting::TrailingBlankRowsSuffice;
  } else if (first + last < discard) {
    result.decision = Fitting::BlankRowsTooFew;
  } else {
    // Only blank rows leave at the top: the shift is at most `first`.
    moveFoward(block, discard - last);
    result.decision = Fitting::RowsMovedUp;
  }
  return result;
}

}  // namespace veltra::page
