// The row test reads rows in pieces of several sizes; ink anywhere in a
// row, at any width, must make it inked.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "page/blank_rows.hpp"

TEST(BlankRows, InkAtAnyPlaceOfAnyWidthIsFound) {
  for (std::size_t width = 0; width <= 80; ++width) {
    std::vector<std::uint8_t> row(width + 1, 0);
    row[width] = 0xFF;  // ink just past the row must not count
    EXPECT_TRUE(veltra::page::isBlankRow(row.data(), width)) << "width " << width;
    for (std::size_t at = 0; at < width; ++at) {
      row[at] = 0x01;
      EXPECT_FALSE(veltra::page::isBlankRow(row.data(), width)) << "width " << width << ", ink at " << at;
      row[at] = 0;
    }
  }
}
