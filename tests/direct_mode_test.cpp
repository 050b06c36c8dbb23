#include <gtest/gtest.h>

#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"
#include "tools/stream_decoder.hpp"

using namespace veltra::test;

TEST(DirectMode, SmokeTwoPages) {
  RasterPage page = RasterPage::blank(16, 3);
  page.fillRow(1, 0xFF);
  FilterResult result = runFilter(makeRaster({page, page}));
  EXPECT_EQ(result.exitStatus, 0) << result.messages;
  EXPECT_EQ(result.messages, "PAGE: 1 1\nPAGE: 2 1\nINFO: Ready to print.\n");
  auto decoded = veltra::stream::decode(result.output);
  EXPECT_TRUE(decoded.ok());
  std::cout << veltra::stream::explain(decoded);
}
