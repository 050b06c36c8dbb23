// A receipt's blank ends are cut down to the rows kept, wherever its ink
// is; the inked rows and the blank between them come through as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "page/blank_ends.hpp"

namespace {

struct Case {
  const char* name;
  std::size_t height;
  std::vector<std::size_t> inked;
  std::size_t keep;
  std::size_t heightAfter;
  std::size_t firstInkedAfter;  // ignored for a page without ink
};

TEST(BlankEnds, OnlyTheBlankBeyondTheKeptRowsGoes) {
  const Case cases[] = {
      {"ink in the middle", 100, {40, 45, 59}, 3, 26, 3},
      {"ink at both edges", 100, {0, 99}, 3, 100, 0},
      {"less blank above than is kept", 100, {2, 50}, 24, 75, 2},
      {"no ink", 100, {}, 24, 24, 0},
      {"no ink, shorter than is kept", 10, {}, 24, 10, 0},
      {"nothing kept", 10, {5}, 0, 1, 0},
  };
  constexpr std::size_t kWidth = 9;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    veltra::page::PageImage page;
    page.widthBytes = kWidth;
    page.height = c.height;
    page.storage.assign(kWidth * c.height, 0);
    for (std::size_t row : c.inked) page.storage[row * kWidth + row % kWidth] = static_cast<std::uint8_t>(row + 1);
    veltra::page::trimBlankEnds(page, c.keep);
    ASSERT_EQ(page.height, c.heightAfter);
    if (c.inked.empty()) continue;
    // Each inked row keeps its bytes and its place after the first.
    std::vector<std::uint8_t> expected(kWidth * c.heightAfter, 0);
    for (std::size_t row : c.inked) {
      const std::size_t at = row - c.inked.front() + c.firstInkedAfter;
      expected[at * kWidth + row % kWidth] = static_cast<std::uint8_t>(row + 1);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(page.rows(), page.rows() + page.bytes()), expected);
  }
}

}  // namespace
