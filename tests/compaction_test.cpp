// Compaction of blank stretches, judged on the printer stream the built
// filter writes for a raster job with DiscardEmpty=1: every expected page is
// spelled out as the commands the printer must receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "page/compaction.hpp"
#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::page {
// Lives in the namespace of RowRun because GoogleTest finds PrintTo by argument-dependent lookup;
// in another namespace a failed comparison in MergeRuns would print raw bytes instead of rows.
void PrintTo(const RowRun& run, std::ostream* os) {
  *os << (run.inked ? "inked" : "blank") << " rows " << run.firstRow << ".." << run.lastRow << " (" << run.rowCount
      << ")";
}
}  // namespace veltra::page

namespace {

using namespace veltra::test;
namespace vs = veltra::stream;
using veltra::page::RowRun;
using Bytes = std::vector<std::uint8_t>;

// `more` must not be the same vector as `to`: inserting a vector's own range into itself is
// undefined, since growing moves the bytes being read.
void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// ---- The pages sent in ---------------------------------------------------

struct Ink {
  unsigned first, last;  // inclusive
};

// Rows in `ink` carry one nonzero byte, at a place and of a value that vary
// from row to row, so that a row moved or lost shows; all others are blank.
RasterPage inkedPage(unsigned widthBytes, unsigned height, const std::vector<Ink>& ink) {
  // The raster page takes its width in dots, eight to a byte.
  RasterPage page = RasterPage::blank(widthBytes * 8, height);
  // The value r % 255 + 1 runs from 1 to 255 and so is never blank. With rows of 2 bytes, row 9
  // gets the value 10 at byte 63 % 2 = 1. Both ends of a range are inked, and `last` must lie
  // below the height.
  for (const Ink& range : ink)
    for (unsigned r = range.first; r <= range.last; ++r) page.row(r)[(r * 7) % widthBytes] = std::uint8_t(r % 255 + 1);
  return page;
}

// ---- The pages expected back ---------------------------------------------

const Bytes kInitialize{0x1B, 0x40};
// The test PPD's settings, in the order the printer takes them.
const Bytes kSettings{0x1A, 0x34, 0x01, 0x1A, 0x36, 0x02, 0x1A, 0x35, 0x03, 0x1A, 0x33, 0x04,
                      0x1A, 0x39, 0x05, 0x1A, 0x3A, 0x06, 0x1A, 0x37, 0x07, 0x1A, 0x3B, 0x08};
const Bytes kCut{0x1D, 0x56, 0x42, 0x00};

// One piece of an expected page, made from the page that was sent.
using Piece = std::function<Bytes(const RasterPage&)>;

// A feed of 0x18 = 24 dot rows. It stands only before a page that starts with raster rows; a long
// blank stretch at the top is expected as its own feeds instead.
Piece topFeed() {
  return [](const RasterPage&) { return Bytes{0x1B, 0x4A, 0x18}; };
}
// Opens each raster block, so a run split in two needs it twice. The size bytes must follow
// directly.
Piece marker() {
  return [](const RasterPage&) { return Bytes{0x1D, 0x76, 0x30, 0x00}; };
}
// Width in bytes, then the row count, each as 16 bits with the low byte first: 2 bytes by 5 rows
// gives 02 00 05 00. A count above 65,535 would lose its high bits (70,000 would become 4,464), so
// tall runs are spelled out with one size per block.
Piece size(unsigned rows) {
  return [rows](const RasterPage& page) {
    unsigned w = page.lineBytes();
    return Bytes{std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(rows), std::uint8_t(rows >> 8)};
  };
}
// Both rows are included. The copy is one stretch of memory from the start of `first` to the end
// of `last`, so it relies on the page keeping its rows next to each other.
Piece rows(unsigned first, unsigned last) {
  return [first, last](const RasterPage& page) { return Bytes(page.row(first), page.row(last) + page.lineBytes()); };
}
// Size bytes and rows of a block of at most 65,535 rows.
Piece block(unsigned first, unsigned last) {
  // Builds the size piece and runs it at once on the same page, then adds the rows. Both ends
  // count, so block(9, 15) announces 7 rows.
  return [first, last](const RasterPage& page) {
    Bytes bytes = size(last - first + 1)(page);
    append(bytes, rows(first, last)(page));
    return bytes;
  };
}
// The bytes are put together before the lambda is made and captured by value: the storage behind
// an initializer_list ends with the call, while the piece runs later.
Piece feeds(std::initializer_list<std::uint8_t> dots) {
  Bytes bytes;
  for (std::uint8_t n : dots) append(bytes, {0x1B, 0x4A, n});
  return [bytes](const RasterPage&) { return bytes; };
}
// Feeds for a long blank run: as many full feeds of 255 dot rows as fit, then the rest.
Piece feedsFor(unsigned blankRows) {
  // Subtracting the smaller of n and 255 brings the unsigned count to exactly 0 without wrapping.
  // 65,998 rows give 258 feeds of 255 and one of 208; a multiple of 255 gets no empty feed at its
  // end, and 0 rows give no feed.
  return [blankRows](const RasterPage&) {
    Bytes bytes;
    for (unsigned n = blankRows; n > 0; n -= std::min(n, 255u)) append(bytes, {0x1B, 0x4A, std::uint8_t(std::min(n, 255u))});
    return bytes;
  };
}

// Only the first page of a job carries 1B 40; later pages begin straight with their settings.
enum class PageOfJob { First, Later };

// The pieces get their page only here, so one list can describe several pages, as
// MixedPagesComeOutPageByPage does with stretchPieces.
Bytes expectedPage(const RasterPage& page, PageOfJob which, const std::vector<Piece>& pieces) {
  Bytes bytes = which == PageOfJob::First ? kInitialize : Bytes{};
  append(bytes, kSettings);
  for (const Piece& piece : pieces) append(bytes, piece(page));
  append(bytes, kCut);
  return bytes;
}

// A page with no long blank stretch, as the page loop buffers it.
Bytes unchangedPage(const RasterPage& page, PageOfJob which) {
  // Works for heights from 1 to 65,535: a height of 0 would wrap in height - 1, and a taller page
  // does not fit one block.
  return expectedPage(page, which, {topFeed(), marker(), block(0, page.height - 1)});
}

FilterRun withOptions(const std::string& options) {
  FilterRun run;
  run.options = options;
  return run;
}

// All pages go through one run of the filter, as a single job, so page order and the one-time 1B
// 40 are tested too.
FilterResult compact(const std::vector<RasterPage>& pages) {
  return runFilter(makeRaster(pages), withOptions("DiscardEmpty=1"));
}

// An empty description means that the streams are equal. Decoding the output as well checks that
// the commands parse as a whole, which also exposes an expectation that was itself spelled out
// wrongly.
void expectStream(const Bytes& expected, const FilterResult& result) {
  EXPECT_EQ(result.exitStatus, 0) << result.messages;
  EXPECT_EQ(vs::describeDifference(expected, result.output), "");
  const vs::Decoded decoded = vs::decode(result.output);
  EXPECT_TRUE(decoded.ok()) << vs::describeProblems(decoded);
}

// ---- One page, many shapes -----------------------------------------------

struct PageCase {
  const char* name;
  unsigned widthBytes;
  unsigned height;
  std::vector<Ink> ink;
  // Holds recipes, not bytes, because the page they copy rows from is built only when the test
  // runs.
  std::vector<Piece> pieces;  // between the settings and the cut
};

// Shows the case's name in failure messages; the pieces are functions and have no readable form.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class CompactedPage : public testing::TestWithParam<PageCase> {};

// Each shape is a job of one page, hence PageOfJob::First and a single PAGE line.
TEST_P(CompactedPage, ComesOutAsThePrinterMustReceiveIt) {
  const PageCase& c = GetParam();
  const RasterPage page = inkedPage(c.widthBytes, c.height, c.ink);
  const FilterResult result = compact({page});
  expectStream(expectedPage(page, PageOfJob::First, c.pieces), result);
  EXPECT_EQ(result.messages, "PAGE: 1 1\nINFO: Ready to print.\n");
}

// Eight blank rows are the shortest stretch that becomes a feed, at the top, in the middle or at
// the bottom; seven stay in the block around them. In AlternatingStretches rows 0 to 1 and 13 to
// 19 (2 and 7 rows) stay raster, while 4 to 11, 30 to 49 and 52 to 59 become feeds of 8, 20 and 8.
// In TallRunAfterBlankRows the run has 69,990 rows, sent as 65,535 + 4,455. The names become part
// of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CompactedPage,
    testing::Values(
        PageCase{"NoLongBlankStretchComesOutAsBuffered", 3, 6, {{0, 1}, {5, 5}},
                 {topFeed(), marker(), block(0, 5)}},
        PageCase{"SevenBlankRowsStayRasterRows", 2, 9, {{0, 0}, {8, 8}}, {topFeed(), marker(), block(0, 8)}},
        PageCase{"EightBlankRowsBecomeAFeed", 2, 10, {{0, 0}, {9, 9}},
                 {topFeed(), marker(), block(0, 0), feeds({8}), marker(), block(9, 9)}},
        PageCase{"LeadingBlankStretchReplacesTheTopFeed", 2, 12, {{10, 11}}, {feeds({10}), marker(), block(10, 11)}},
        PageCase{"FewLeadingBlankRowsStayRasterRows", 2, 6, {{3, 5}}, {topFeed(), marker(), block(0, 5)}},
        PageCase{"AllBlankPageIsFeedsOnly", 4, 20, {}, {feeds({20})}},
        PageCase{"ShortAllBlankPageComesOutAsBuffered", 4, 7, {}, {topFeed(), marker(), block(0, 6)}},
        PageCase{"SingleBlankRow", 4, 1, {}, {topFeed(), marker(), block(0, 0)}},
        PageCase{"Blank300RowsThenInk", 1, 301, {{300, 300}}, {feeds({255, 45}), marker(), block(300, 300)}},
        PageCase{"Blank510RowsThenInk", 1, 511, {{510, 510}}, {feeds({255, 255}), marker(), block(510, 510)}},
        PageCase{"Blank255RowsAtTheEndHaveNoMarker", 1, 256, {{0, 0}},
                 {topFeed(), marker(), block(0, 0), feeds({255})}},
        PageCase{"FiveBlankRowsAtTheBottomStayRasterRows", 2, 16, {{0, 0}, {9, 10}},
                 {topFeed(), marker(), block(0, 0), feeds({8}), marker(), block(9, 15)}},
        PageCase{"ShortGapsJoinOneBlock", 3, 16, {{0, 0}, {4, 4}, {15, 15}},
                 {topFeed(), marker(), block(0, 4), feeds({10}), marker(), block(15, 15)}},
        // 13 bytes: ink in every position of a row, whole words and the tail.
        PageCase{"AlternatingStretches", 13, 60, {{2, 3}, {12, 12}, {20, 29}, {50, 51}},
                 {topFeed(), marker(), block(0, 3), feeds({8}), marker(), block(12, 29), feeds({20}), marker(),
                  block(50, 51), feeds({8})}},
        // The printer reads a block's rows from 16 bits: a taller run is
        // split into blocks of 65,535 rows and the rest.
        PageCase{"TallRunAfterBlankRows", 1, 70000, {{10, 69999}},
                 {feeds({10}), marker(), size(65535), rows(10, 65544), marker(), size(4455), rows(65545, 69999)}},
        PageCase{"TallRunFromTheTop", 2, 65550, {{0, 65540}, {65549, 65549}},
                 {topFeed(), marker(), size(65535), rows(0, 65534), marker(), size(6), rows(65535, 65540),
                  feeds({8}), marker(), block(65549, 65549)}},
        PageCase{"PageOf65536InkedRows", 1, 65536, {{0, 65535}},
                 {topFeed(), marker(), size(65535), rows(0, 65534), marker(), size(1), rows(65535, 65535)}},
        PageCase{"TallPageOfShortRuns", 1, 66000, {{0, 0}, {65999, 65999}},
                 {topFeed(), marker(), block(0, 0), feedsFor(65998), marker(), block(65999, 65999)}}),
    [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// ---- Jobs ----------------------------------------------------------------

TEST(CompactedJob, LaterPageOfTwentyRowsTakesSeventyBytes) {
  const RasterPage first = inkedPage(2, 3, {{0, 2}});
  // Rows 5 to 14 are blank, which gives the feed of 0x0A = 10 below.
  const RasterPage later = inkedPage(2, 20, {{0, 4}, {15, 19}});
  const FilterResult result = compact({first, later});

  Bytes expected = unchangedPage(first, PageOfJob::First);
  // The end pointer is the start of the first row not wanted, so this takes rows 0 to 4, 10 bytes.
  const Bytes rows0to4(later.row(0), later.row(5));
  const Bytes rows15to19(later.row(15), later.row(20));
  Bytes second = kSettings;
  // Written as plain bytes, so that this page's block and feed layout is checked without the piece
  // helpers: top feed, marker, then width 2 and 5 rows.
  append(second, {0x1B, 0x4A, 0x18, 0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x05, 0x00});
  append(second, rows0to4);
  append(second, {0x1B, 0x4A, 0x0A, 0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x05, 0x00});
  append(second, rows15to19);
  append(second, kCut);
  // Checks the expectation itself: 24 settings bytes, 11 + 10 for the first block with its top
  // feed, 11 + 10 for the second with its feed, and 4 for the cut.
  ASSERT_EQ(second.size(), 70u);
  append(expected, second);
  expectStream(expected, result);
}

TEST(CompactedJob, MixedPagesComeOutPageByPage) {
  const RasterPage stretches = inkedPage(4, 40, {{0, 5}, {20, 22}});
  const RasterPage noStretch = inkedPage(4, 12, {{0, 3}, {10, 11}});
  const RasterPage leadingBlank = inkedPage(4, 30, {{9, 29}});
  const RasterPage allBlank = inkedPage(4, 9, {});
  // The first page again at the end of the job: it must come out the same apart from 1B 40,
  // whatever the pages between left behind.
  const RasterPage stretchesAgain = stretches;
  const FilterResult result = compact({stretches, noStretch, leadingBlank, allBlank, stretchesAgain});

  // Rows 6 to 19 and 23 to 39 are blank, hence the feeds of 14 and 17.
  const std::vector<Piece> stretchPieces{topFeed(), marker(), block(0, 5), feeds({14}), marker(), block(20, 22),
                                         feeds({17})};
  Bytes expected = expectedPage(stretches, PageOfJob::First, stretchPieces);
  // Its blank rows 4 to 9 are only six, too few for a feed.
  append(expected, unchangedPage(noStretch, PageOfJob::Later));
  append(expected, expectedPage(leadingBlank, PageOfJob::Later, {feeds({9}), marker(), block(9, 29)}));
  append(expected, expectedPage(allBlank, PageOfJob::Later, {feeds({9})}));
  append(expected, expectedPage(stretchesAgain, PageOfJob::Later, stretchPieces));
  expectStream(expected, result);
  EXPECT_EQ(result.messages, "PAGE: 1 1\nPAGE: 2 1\nPAGE: 3 1\nPAGE: 4 1\nPAGE: 5 1\nINFO: Ready to print.\n");
}

// A page whose rows break off has no raster block to locate: nothing of it
// reaches the printer, while the page before it is complete.
TEST(CompactedJob, PageWithoutItsRowsSendsNothing) {
  const RasterPage whole = inkedPage(3, 20, {{0, 1}, {19, 19}});
  RasterPage brokenOff = inkedPage(3, 20, {{0, 19}});
  // The height still promises 20 rows, but only half of their bytes follow. This must be the last
  // page, since the filter would take the bytes of a following page for the missing rows.
  brokenOff.rows.resize(brokenOff.rows.size() / 2);
  const FilterResult result = runFilter(makeRaster({whole, brokenOff}), withOptions("DiscardEmpty=1"));

  const Bytes expected = expectedPage(whole, PageOfJob::First,
                                      {topFeed(), marker(), block(0, 1), feeds({17}), marker(), block(19, 19)});
  // Compared directly, not through expectStream, which would also demand exit status 0; this test
  // does not judge the status.
  EXPECT_EQ(vs::describeDifference(expected, result.output), "");
  EXPECT_NE(result.messages.find("PAGE: 1 1\n"), std::string::npos) << result.messages;
  // No PAGE line may report the broken page, since it was not printed.
  EXPECT_EQ(result.messages.find("PAGE: 2 1\n"), std::string::npos) << result.messages;
}

// A page of no dots has rows of no bytes: a block of width 0 holds nothing
// to print, and not even its settings or its cut are sent.
TEST(CompactedJob, PageWithoutWidthSendsNothing) {
  const RasterPage before = inkedPage(2, 3, {{0, 0}});
  // The input still carries 3 rows of 2 bytes, all 0xFF, so any of them reaching the output would
  // show.
  RasterPage noDots;
  noDots.width = 0;
  noDots.height = 3;
  noDots.bytesPerLine = 2;
  noDots.rows.assign(6, 0xFF);
  const RasterPage after = inkedPage(2, 10, {{0, 0}, {9, 9}});
  const FilterResult result = compact({before, noDots, after});

  Bytes expected = unchangedPage(before, PageOfJob::First);
  // The page after is still a later page: the skipped one does not bring back 1B 40.
  append(expected, expectedPage(after, PageOfJob::Later, {topFeed(), marker(), block(0, 0), feeds({8}), marker(),
                                                          block(9, 9)}));
  expectStream(expected, result);
  // The skipped page keeps its number, so the count goes from 1 to 3.
  EXPECT_EQ(result.messages, "PAGE: 1 1\nPAGE: 3 1\nINFO: Ready to print.\n");
}

// Compaction changes how the paper is moved, never what is printed on it:
// each page's picture matches the one direct mode prints.
TEST(CompactedJob, PrintsTheSamePaperAsDirectMode) {
  // The fixed seed gives the same pages on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  std::vector<RasterPage> pages;
  for (int p = 0; p < 6; ++p) {
    const unsigned widthBytes = 1 + random() % 40;
    std::vector<Ink> ink{{0, 0}};  // the top feed stays, as in direct mode
    unsigned row = 1;
    // Row 0 is inked already, so the stretches start with a blank one at row 1 and then alternate:
    // blank ones of 1 to 600 rows, inked ones of 1 to 40.
    for (bool inked = false; row < 3000; inked = !inked) {
      const unsigned length = 1 + random() % (inked ? 40 : 600);
      // row + length is one past the stretch; it is capped at the page end before 1 is taken off.
      // A stretch of 40 from row 2990 becomes 2990 to 2999.
      if (inked) ink.push_back({row, std::min(row + length, 3000u) - 1});
      row += length;
    }
    // The loop ends only once `row` has reached 3000, so each page is 3000 rows high.
    pages.push_back(inkedPage(widthBytes, std::min(row, 3000u), ink));
  }
  // Both runs read the same raster, so a difference between the pictures can come only from
  // DiscardEmpty.
  const Bytes raster = makeRaster(pages);
  const FilterResult compacted = runFilter(raster, withOptions("DiscardEmpty=1"));
  const FilterResult direct = runFilter(raster, withOptions("DiscardEmpty=0"));
  ASSERT_EQ(compacted.exitStatus, 0) << compacted.messages;
  ASSERT_EQ(direct.exitStatus, 0) << direct.messages;
  // Without this the test would also pass if compaction left the pages as they were.
  EXPECT_LT(compacted.output.size(), direct.output.size());

  const vs::Decoded compactedCommands = vs::decode(compacted.output);
  const vs::Decoded directCommands = vs::decode(direct.output);
  ASSERT_TRUE(compactedCommands.ok()) << vs::describeProblems(compactedCommands);
  const std::vector<vs::Picture> printed = vs::render(compactedCommands);
  const std::vector<vs::Picture> reference = vs::render(directCommands);
  // Must stop the test on a mismatch, because the loop below indexes both lists by page.
  ASSERT_EQ(printed.size(), pages.size());
  ASSERT_EQ(reference.size(), pages.size());
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    EXPECT_EQ(printed[p].widthDots, reference[p].widthDots);
    // Equal heights show that the feeds move the paper exactly as far as the blank rows they
    // replace.
    EXPECT_EQ(printed[p].heightDots, reference[p].heightDots);
    // Compared inside EXPECT_TRUE so that a failure does not print whole pictures.
    EXPECT_TRUE(printed[p].dots == reference[p].dots);
  }
}

// ---- Joining runs --------------------------------------------------------

struct MergeCase {
  const char* name;
  RowRun previous, added;
  std::size_t count;
  // False only for runs that leave a gap or overlap. True does not mean joined: runs of different
  // kinds and an empty run also give true and stay unchanged.
  bool result;
  RowRun previousAfter, addedAfter;
  // Each join takes one off the count, but never brings it below 1.
  std::size_t countAfter;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeRuns : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeRuns, JoinsOnlyTouchingRunsOfOneKind) {
  const MergeCase& c = GetParam();
  // merge changes its arguments in place, so it works on copies and the case keeps its starting
  // values.
  RowRun previous = c.previous, added = c.added;
  std::size_t count = c.count;
  EXPECT_EQ(veltra::page::merge(previous, added, count), c.result);
  EXPECT_EQ(previous, c.previousAfter);
  EXPECT_EQ(added, c.addedAfter);
  EXPECT_EQ(count, c.countAfter);
}

// The fields are first row, last row, row count and inked. The other two runs both start at row 5,
// right after this one, so only their kind decides whether they join it.
const RowRun kInked0to4{0, 4, 5, true};
const RowRun kInked5to6{5, 6, 2, true};
const RowRun kBlank5to14{5, 14, 10, false};

// After a join the added run is expected back as a default RowRun, its rows now belonging to the
// previous one. In the two failing cases all three arguments must stay as they were.
INSTANTIATE_TEST_SUITE_P(
    Contract, MergeRuns,
    testing::Values(
        MergeCase{"TouchingInkedRunsJoin", kInked0to4, kInked5to6, 2, true, {0, 6, 7, true}, {}, 1},
        MergeCase{"TouchingBlankRunsJoin", {0, 9, 10, false}, {10, 19, 10, false}, 5, true, {0, 19, 20, false}, {}, 4},
        MergeCase{"CountOfOneStaysOne", kInked0to4, kInked5to6, 1, true, {0, 6, 7, true}, {}, 1},
        MergeCase{"DifferentKindsStayApart", kInked0to4, kBlank5to14, 2, true, kInked0to4, kBlank5to14, 2},
        MergeCase{"EmptyRunIsLeftAlone", kInked0to4, {5, 4, 0, true}, 2, true, kInked0to4, {5, 4, 0, true}, 2},
        MergeCase{"GapBetweenRunsFails", kInked0to4, {6, 7, 2, true}, 2, false, kInked0to4, {6, 7, 2, true}, 2},
        MergeCase{"OverlapFails", kInked0to4, {4, 6, 3, true}, 2, false, kInked0to4, {4, 6, 3, true}, 2}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

}  // namespace
