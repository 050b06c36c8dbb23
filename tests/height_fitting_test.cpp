// The height fitting before a quarter turn: how many rows go, and whether
// blank rows at the bottom, blank rows at the top, or neither make room.
#include "page/height_fitting.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace veltra::page;

TEST(HeightFitting, TargetHeightIsTheHeightRoundedDownToWholeUnits) {
  struct Case {
    std::size_t height, target;
  };
  // The heights sit on both sides of multiples of 32, where rounding down changes its result: 31
  // keeps nothing, 32 keeps all, and 127 keeps 96 and leaves out 31.
  const Case cases[] = {{0, 0},   {1, 0},   {20, 0},  {31, 0},  {32, 32},  {33, 32},
                        {40, 32}, {64, 64}, {96, 96}, {100, 96}, {127, 96}, {128, 128}};
  for (const Case& c : cases) {
    EXPECT_EQ(quarterTurnTargetHeight(c.height), c.target) << "height " << c.height;
    EXPECT_EQ(rowsLeftOut(c.height), c.height - c.target) << "height " << c.height;
  }
}

// A block of 3-byte rows whose row r is blank or holds bytes that tell the
// rows apart.
struct Block {
  std::vector<std::uint8_t> bytes;
  std::size_t width = 3;
  std::size_t height = 0;
  // The pointer leads into this block's own vector, so fitHeight moves the rows in place and the
  // test can compare bytes afterwards.
  BlockRows rows() { return {bytes.data(), width, height}; }
};

// The value runs from 1 to 255 and is never 0, so an inked row cannot pass for a blank one. Row
// 255 would repeat row 0's value, but the tallest case has 127 rows.
std::uint8_t inkOf(std::size_t r) { return static_cast<std::uint8_t>(r % 255 + 1); }

Block blockWithBlankEnds(std::size_t height, std::size_t blankTop, std::size_t blankBottom) {
  Block block{std::vector<std::uint8_t>(3 * height, 0), 3, height};
  // Only the middle byte of a row gets ink, so a blank check that looks at just the first or last
  // byte fails. Adding blankBottom to r avoids an unsigned height - blankBottom that could wrap.
  for (std::size_t r = blankTop; r + blankBottom < height; ++r) block.bytes[3 * r + 1] = inkOf(r);
  return block;
}

TEST(HeightFitting, DecisionAndRowShift) {
  struct Case {
    const char* name;
    std::size_t height, blankTop, blankBottom;
    Fitting decision;
    std::size_t shift;  // rows the block moves up
  };
  // The shift is the rows to drop less the blank ones at the bottom: 63 rows drop 31, 10 are blank
  // below, so the block moves up 21.
  const Case cases[] = {
      {"100 rows, 3 blank at the top and 2 at the bottom: up by 2", 100, 3, 2, Fitting::RowsMovedUp, 2},
      {"exactly the rows to drop blank at the bottom", 100, 0, 4, Fitting::TrailingBlankRowsSuffice, 0},
      {"blank at the bottom suffices even with blank rows at the top", 100, 6, 5, Fitting::TrailingBlankRowsSuffice, 0},
      {"top and bottom together exactly enough: all top rows go", 100, 3, 1, Fitting::RowsMovedUp, 3},
      {"one blank row short", 100, 2, 1, Fitting::BlankRowsTooFew, 0},
      {"96 rows are whole units: nothing to drop", 96, 0, 0, Fitting::TrailingBlankRowsSuffice, 0},
      {"64 rows keep all 64", 64, 0, 0, Fitting::TrailingBlankRowsSuffice, 0},
      {"127 rows need 31 blank rows; 10 and 10 are too few", 127, 10, 10, Fitting::BlankRowsTooFew, 0},
      {"63 rows, 21 at the top and 10 at the bottom: up by 21", 63, 21, 10, Fitting::RowsMovedUp, 21},
      {"33 rows, 1 blank at the bottom", 33, 0, 1, Fitting::TrailingBlankRowsSuffice, 0},
      {"33 rows, 1 blank at the top", 33, 1, 0, Fitting::RowsMovedUp, 1},
      {"20 rows with ink: all of them would go", 20, 2, 3, Fitting::BlankRowsTooFew, 0},
      {"20 blank rows", 20, 20, 0, Fitting::TrailingBlankRowsSuffice, 0},
      {"no rows", 0, 0, 0, Fitting::TrailingBlankRowsSuffice, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block block = blockWithBlankEnds(c.height, c.blankTop, c.blankBottom);
    // In an all-blank block both counts run through to the far end, so 20 blank rows give 20 from
    // either side.
    const bool allBlank = c.blankTop + c.blankBottom >= c.height;

    EXPECT_EQ(blankRowsAtTop(block.rows()), allBlank ? c.height : c.blankTop);
    EXPECT_EQ(blankRowsAtBottom(block.rows()), allBlank ? c.height : c.blankBottom);

    EXPECT_EQ(fitHeight(block.rows()), c.decision);
    // The rows as they stand afterwards: moved up by the shift, blank below.
    const Block original = blockWithBlankEnds(c.height, c.blankTop, c.blankBottom);
    // With a shift of 0 this is the original block, so a refused fitting must leave every byte
    // alone.
    std::vector<std::uint8_t> expected(original.bytes.begin() + 3 * c.shift, original.bytes.end());
    expected.resize(original.bytes.size(), 0);
    EXPECT_EQ(block.bytes, expected);
  }
}

TEST(HeightFitting, RowsOfNoBytesAreBlank) {
  // The byte is nonzero so that reading it, despite the width of 0, would look like ink.
  std::uint8_t unused = 0xFF;
  const BlockRows rows{&unused, 0, 45};
  EXPECT_EQ(blankRowsAtTop(rows), 45u);
  EXPECT_EQ(blankRowsAtBottom(rows), 45u);
  EXPECT_EQ(fitHeight(rows), Fitting::TrailingBlankRowsSuffice);
}

}  // namespace
