// The printer starts every job from 1B 40, exactly once, whatever becomes
// of the job's first page. A buffered first page that is then not sent (its
// rows broke off, its block has no width, it is too long to turn) must not
// take the job's 1B 40 with it: the next page would start on whatever the
// previous job left.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_stream.hpp"
#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"

using namespace veltra::test;

namespace {

RasterPage randomPage(unsigned width, unsigned height, unsigned seed) {
  RasterPage page = RasterPage::blank(width, height);
  page.fillRandom(seed);
  return page;
}

RasterPage brokenOff() {
  RasterPage page = randomPage(64, 40, 31);
  page.rows.resize(std::size_t{page.lineBytes()} * 10);
  return page;
}

RasterPage noWidth() {
  RasterPage page;
  page.width = 0;
  page.height = 12;
  page.bytesPerLine = 1;
  page.rows.assign(12, 0);
  return page;
}

// Turned by a quarter, its rows would be wider than a block can state.
RasterPage tooLongToTurn() {
  RasterPage page = RasterPage::blank(8, 524288);
  for (unsigned r = 0; r < page.height; r += 5) page.fillRow(r, 0x18);
  return page;
}

}  // namespace

TEST(JobStart, DroppedFirstPageLeavesTheInitializeCommand) {
  const RasterPage next = randomPage(64, 96, 32);
  struct Case {
    const char* name;
    RasterPage first;
    bool followedByNext;  // a page that breaks off ends the stream
    const char* options;
    const char* message;  // what CUPS hears of the first page
  };
  const char* const kBroke = "ERROR: Page 1 ended after 10 of 40 rows.\n";
  const char* const kTooLong =
      "ERROR: Page 1 is not printed: turned, its 524288 rows would make rows wider than the printer takes.\n";
  const std::vector<Case> cases = {
      {"broken off, compaction", brokenOff(), false, "DiscardEmpty=1", kBroke},
      {"broken off, half turn", brokenOff(), false, "RotateDegrees=180", kBroke},
      {"broken off, quarter turn", brokenOff(), false, "RotateDegrees=90", kBroke},
      {"broken off, quarter turn rescaled", brokenOff(), false, "RotateDegrees=270 UserResize=1", kBroke},
      {"no width, compaction", noWidth(), true, "DiscardEmpty=1", ""},
      {"no width, quarter turn and compaction", noWidth(), true, "RotateDegrees=90 DiscardEmpty=1", ""},
      {"too long to turn", tooLongToTurn(), true, "RotateDegrees=90", kTooLong},
      {"too long to turn, compaction", tooLongToTurn(), true, "RotateDegrees=270 DiscardEmpty=1", kTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRun run;
    run.options = c.options;
    std::vector<RasterPage> pages = {c.first};
    if (c.followedByNext) pages.push_back(next);
    const FilterResult result = runFilter(makeRaster(pages, Compression::Uncompressed), run);

    // The job's 1B 40, then the next page as the job's first page would
    // have it after its own 1B 40.
    const std::vector<std::uint8_t> expected =
        c.followedByNext ? runFilter(makeRaster({next}, Compression::Uncompressed), run).output
                         : ExpectedStream().initialize().bytes();
    EXPECT_TRUE(sameStream(expected, result.output));
    const bool failed = std::string(c.message).starts_with("ERROR:");
    EXPECT_EQ(result.exitStatus, failed ? 1 : 0) << result.messages;
    EXPECT_EQ(result.messages, std::string(c.message) + (c.followedByNext ? "PAGE: 2 1\n" : "") +
                                   (failed ? "" : "INFO: Ready to print.\n"));
  }
}
