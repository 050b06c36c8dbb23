// When the printer cuts: after every page, after every so many pages and
// after the job, after the job only, or never, in every output mode. The
// filter is run as CUPS runs it, and the cuts are counted where they fall
// in the decoded stream: after which page, by the raster blocks before them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"
#include "tools/stream_decoder.hpp"

namespace {

using namespace veltra::test;
namespace vs = veltra::stream;

// Pages inked on every row, so that each goes out as one raster block in
// every mode.
std::vector<RasterPage> inkedPages(int count) {
  std::vector<RasterPage> pages;
  for (int p = 0; p < count; ++p) {
    RasterPage page = RasterPage::blank(64, 40);
    for (unsigned r = 0; r < page.height; ++r) page.row(r)[r % 8] = static_cast<std::uint8_t>(0x80 >> (p % 8));
    pages.push_back(page);
  }
  return pages;
}

// After which pages the printer cuts, counted from 1.
std::vector<int> cutsAfterPages(const vs::Decoded& decoded) {
  std::vector<int> cuts;
  int pages = 0;
  for (const vs::Command& command : decoded.commands) {
    if (command.op == vs::Op::RasterBlock) ++pages;
    if (command.op == vs::Op::Cut) cuts.push_back(pages);
  }
  return cuts;
}

TEST(Cutting, FallsWhereTheJobAsksInEveryMode) {
  struct Case {
    const char* name;
    const char* options;
    std::vector<int> cuts;  // after these pages of five
  };
  const Case cases[] = {
      {"the default: after every page", "", {1, 2, 3, 4, 5}},
      {"after pages, every page", "CutMedia=4 CutInterval=1", {1, 2, 3, 4, 5}},
      {"every 2 pages, and after the job", "CutInterval=2", {2, 4, 5}},
      {"every 5 pages: the job's end is cut once", "CutInterval=5", {5}},
      {"every 10 pages: only the job's end", "CutInterval=10", {5}},
      {"after the job only", "CutMedia=2", {5}},
      {"after the job only, whatever the interval", "CutMedia=2 CutInterval=2", {5}},
      {"never", "CutMedia=0", {}},
  };
  const char* const modes[] = {"", "DiscardEmpty=1", "RotateDegrees=180", "RotateDegrees=90 DiscardEmpty=1"};
  const std::vector<std::uint8_t> raster = makeRaster(inkedPages(5));
  for (const Case& c : cases) {
    for (const char* mode : modes) {
      SCOPED_TRACE(std::string(c.name) + ", mode \"" + mode + "\"");
      FilterRun run;
      run.options = std::string(c.options) + " " + mode;
      const FilterResult result = runFilter(raster, run);
      EXPECT_EQ(result.exitStatus, 0) << result.messages;
      const vs::Decoded decoded = vs::decode(result.output, vs::LastPage::MayBeUncut);
      ASSERT_TRUE(decoded.ok()) << vs::describeProblems(decoded);
      EXPECT_EQ(cutsAfterPages(decoded), c.cuts) << vs::summary(decoded);
      // Every page is counted for CUPS, cut or not.
      EXPECT_NE(result.messages.find("PAGE: 5 1\n"), std::string::npos) << result.messages;
    }
  }
}

// Pages that are not cut apart come off the printer as one piece of paper,
// with every page's dots where direct mode prints them.
TEST(Cutting, UncutPagesComeOffAsOnePiece) {
  const std::vector<std::uint8_t> raster = makeRaster(inkedPages(3));
  FilterRun everyPage, never;
  never.options = "CutMedia=0";
  const FilterResult cut = runFilter(raster, everyPage);
  const FilterResult uncut = runFilter(raster, never);
  const vs::Decoded cutPages = vs::decode(cut.output);
  const vs::Decoded onePiece = vs::decode(uncut.output, vs::LastPage::MayBeUncut);
  ASSERT_TRUE(onePiece.ok()) << vs::describeProblems(onePiece);
  EXPECT_TRUE(onePiece.lastPageUncut);
  EXPECT_FALSE(vs::decode(uncut.output).ok()) << "the strict reading wants the last page cut";

  const std::vector<vs::Picture> pages = vs::render(cutPages);
  const std::vector<vs::Picture> piece = vs::render(onePiece);
  ASSERT_EQ(pages.size(), 3u);
  ASSERT_EQ(piece.size(), 1u);
  int top = 0;
  for (const vs::Picture& page : pages) {
    for (int y = 0; y < page.heightDots; ++y)
      for (int x = 0; x < page.widthDots; ++x) ASSERT_EQ(piece[0].black(x, top + y), page.black(x, y));
    top += page.heightDots;
  }
  EXPECT_EQ(piece[0].heightDots, top);
}

}  // namespace
