// Finding the raster block in a buffered page. The pages are built byte by
// byte as the page loop lays them out, so that each case shows exactly which
// bytes the marker scan and the size check see.
#include "page/block_locator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace veltra::page;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kUntouched = std::numeric_limits<std::size_t>::max();

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Bytes kInitialize{0x1B, 0x40};
const Bytes kSettings(24, 0x1A);  // eight 3-byte settings commands; their values do not matter here
const Bytes kTopFeed{0x1B, 0x4A, 0x18};
const Bytes kMarker{0x1D, 0x76, 0x30, 0x00};
const Bytes kCut{0x1D, 0x56, 0x42, 0x00};

Bytes sizeBytes(std::size_t width, std::size_t sizeField) {
  return {std::uint8_t(width), std::uint8_t(width >> 8), std::uint8_t(sizeField), std::uint8_t(sizeField >> 8)};
}

// A buffered page of `rows` rows; its size field holds the low 16 bits of the row count.
Bytes bufferedPage(bool firstPage, std::size_t width, std::size_t rows) {
  return cat({firstPage ? kInitialize : Bytes{}, kSettings, kTopFeed, kMarker, sizeBytes(width, rows & 0xFFFF),
              Bytes(width * rows, 0x5A), kCut});
}

Bytes withoutLastByte(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}

struct LocateCase {
  const char* name;
  Bytes page;
  bool found;           // the marker scan
  std::size_t markerEnd;  // FirstPos1d763000 after the scan (kUntouched: not written)
  bool accepted;        // the size check
  std::size_t width = 0, height = 0, datsStartPos = 0;
};

void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.name; }

class LocateBlock : public testing::TestWithParam<LocateCase> {};

TEST_P(LocateBlock, FindsTheMarkerAndChecksTheLength) {
  const LocateCase& c = GetParam();
  std::size_t markerEnd = kUntouched;
  ASSERT_EQ(parasPageFileByFind1d763000StepOne(c.page, markerEnd), c.found);
  EXPECT_EQ(markerEnd, c.markerEnd);

  if (c.found) {
    BlockGeometry geometry;
    geometry.PageSize = c.page.size();
    geometry.FirstPos1d763000 = markerEnd;
    geometry.width = geometry.height = geometry.datsStartPos = kUntouched;
    EXPECT_EQ(parasPageFileByFindPageSizeStepTwo(c.page, geometry), c.accepted);
    EXPECT_EQ(geometry.width, c.width);
    EXPECT_EQ(geometry.height, c.height);
    EXPECT_EQ(geometry.datsStartPos, c.datsStartPos);
  }

  const auto located = locateRasterBlock(c.page);
  ASSERT_EQ(located.has_value(), c.found && c.accepted);
  if (located) {
    EXPECT_EQ(located->PageSize, c.page.size());
    EXPECT_EQ(located->FirstPos1d763000, c.markerEnd);
    EXPECT_EQ(located->height, c.height);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, LocateBlock,
    testing::Values(
        LocateCase{"FirstPageOfTheJob", bufferedPage(true, 72, 10), true, 32, true, 72, 10, 37},
        LocateCase{"LaterPage", bufferedPage(false, 72, 10), true, 30, true, 72, 10, 35},
        LocateCase{"EmptyPage", {}, false, kUntouched, false},
        LocateCase{"NoMarker", cat({kSettings, kTopFeed, kCut}), false, kUntouched, false},
        // The scan goes on behind the byte that broke a partial match, so a
        // marker starting on that byte is not seen.
        LocateCase{"MarkerStartingOnTheByteThatBrokeAMatch", cat({{0x1D}, kMarker, sizeBytes(0, 0), kCut}), false,
                   kUntouched, false},
        LocateCase{"MarkerStartingInsideABrokenMatch", cat({{0x1D, 0x76}, kMarker, sizeBytes(0, 0), kCut}), false,
                   kUntouched, false},
        LocateCase{"MarkerStartingAfterTheByteThatBrokeAMatch", cat({{0x1D, 0x00}, kMarker, sizeBytes(1, 1), {7}, kCut}),
                   true, 5, true, 1, 1, 10},
        LocateCase{"BrokenMatchBeforeTheRealMarker", cat({{0x1D, 0x76, 0x30, 0x01}, kMarker, sizeBytes(1, 2), {7, 7}, kCut}),
                   true, 7, true, 1, 2, 12},
        LocateCase{"ThreeSizeBytesOnly", cat({kSettings, kTopFeed, kMarker, {0x01, 0x00, 0x01}}), true, 30, false},
        LocateCase{"NoSizeBytes", cat({kSettings, kTopFeed, kMarker}), true, 30, false},
        LocateCase{"WidthZero", cat({kSettings, kTopFeed, kMarker, sizeBytes(0, 5), kCut}), true, 30, true, 0, 5, 35},
        LocateCase{"HeightZero", cat({kSettings, kTopFeed, kMarker, sizeBytes(9, 0), kCut}), true, 30, true, 9, 0, 35},
        LocateCase{"ByteAfterTheCut", cat({bufferedPage(false, 3, 4), {0x00}}), true, 30, false},
        LocateCase{"CutMissingItsLastByte", withoutLastByte(bufferedPage(false, 3, 4)), true, 30, false},
        LocateCase{"AnyFourBytesEndThePage", cat({kSettings, kTopFeed, kMarker, sizeBytes(2, 1), {1, 2}, {9, 9, 9, 9}}),
                   true, 30, true, 2, 1, 35},
        LocateCase{"WideAndLongPage", bufferedPage(false, 0x148, 0x102), true, 30, true, 0x148, 0x102, 35},
        LocateCase{"PageOfMoreThanAMegabyte", bufferedPage(false, 72, 15000), true, 30, true, 72, 15000, 35},
        // The size field holds the low 16 bits of a taller block's row count;
        // the page's length says how many rows there really are.
        LocateCase{"TallBlock", bufferedPage(false, 1, 70000), true, 30, true, 1, 70000, 35},
        LocateCase{"TallBlockOf65536Rows", bufferedPage(false, 3, 65536), true, 30, true, 3, 65536, 35},
        LocateCase{"TallBlockWithTheWrongLowBits",
                   cat({kSettings, kTopFeed, kMarker, sizeBytes(1, 70000 & 0xFFFF), Bytes(70001, 0), kCut}), true,
                   30, false},
        LocateCase{"TallBlockOfNoWholeRows",
                   cat({kSettings, kTopFeed, kMarker, sizeBytes(2, 70000 & 0xFFFF), Bytes(140001, 0), kCut}), true,
                   30, false},
        LocateCase{"SizeFieldShortOfTheRowsBelow65536",
                   cat({kSettings, kTopFeed, kMarker, sizeBytes(1, 10), Bytes(20, 0), kCut}), true, 30, false}),
    [](const testing::TestParamInfo<LocateCase>& info) { return std::string(info.param.name); });

// Only the page's bytes count: a marker completed by a byte lying behind the
// page's end in the same memory is no marker.
TEST(LocateBlock, LooksAtNoByteBehindThePage) {
  const Bytes buffer = cat({kSettings, kMarker});
  std::size_t markerEnd = kUntouched;
  const std::span<const std::uint8_t> page(buffer.data(), buffer.size() - 1);  // ends on 1D 76 30
  EXPECT_FALSE(parasPageFileByFind1d763000StepOne(page, markerEnd));
  EXPECT_EQ(markerEnd, kUntouched);
}

}  // namespace
