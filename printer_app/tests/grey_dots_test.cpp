// Grey to one-bit dots, sixteen at a time, against the plain dot-by-dot
// rule: a dot is black where its grey is at most its threshold (or, where
// black is high, above it).

#include "printer_app/grey_dots.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace veltra::app {
namespace {

std::vector<std::uint8_t> dotByDot(const std::vector<std::uint8_t>& grey, const std::uint8_t (&thresholds)[16],
                                   GreyScale scale) {
  std::vector<std::uint8_t> dots((grey.size() + 7) / 8, 0);
  for (std::size_t x = 0; x < grey.size(); ++x) {
    const bool black = scale == GreyScale::WhiteIsHigh ? grey[x] <= thresholds[x % 16] : grey[x] > thresholds[x % 16];
    if (black) dots[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
  return dots;
}

TEST(GreyDots, SixteenAtATimeAreTheDotByDotRule) {
  std::mt19937 random(20261218);
  std::uint8_t ordered[16], threshold[16], extremes[16];
  for (int i = 0; i < 16; ++i) {
    ordered[i] = static_cast<std::uint8_t>(i * 16 + 7);
    threshold[i] = 127;
    extremes[i] = i % 2 == 0 ? 0 : 255;
  }
  for (const GreyScale scale : {GreyScale::WhiteIsHigh, GreyScale::BlackIsHigh})
  for (const auto* thresholds : {&ordered, &threshold, &extremes}) {
    for (std::size_t width : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 812u, 1001u}) {
      SCOPED_TRACE(width);
      std::vector<std::uint8_t> grey(width);
      for (auto& dot : grey) dot = static_cast<std::uint8_t>(random() % 4 == 0 ? (random() % 2) * 255 : random());
      // Stale bytes in the row must not show.
      std::vector<std::uint8_t> dots((width + 7) / 8 + 1, 0xA5);
      greyToDots(grey, *thresholds, dots, scale);
      const std::vector<std::uint8_t> expected = dotByDot(grey, *thresholds, scale);
      EXPECT_EQ(std::vector<std::uint8_t>(dots.begin(), dots.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                expected);
      EXPECT_EQ(dots.back(), 0xA5) << "nothing is written past the row";
    }
  }
}

}  // namespace
}  // namespace veltra::app
