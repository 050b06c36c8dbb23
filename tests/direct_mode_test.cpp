// The filter as CUPS runs it, in direct mode: the arguments, the raster
// input on a file or on standard input, the exact printer stream of whole
// jobs, and the way a job ends (messages on standard error, exit status).

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include <string>
#include <vector>

#include "support/expected_stream.hpp"
#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"
#include "tools/stream_decoder.hpp"

using namespace veltra::test;

namespace {

const char* const kUsage = "ERROR: rastertoveltra job-id user title copies options [file]\n";
const char* const kReady = "INFO: Ready to print.\n";
const std::string kBrokenAfterPage1 =
    "ERROR: The raster stream is broken after page 1 of the job; the pages after it are lost.\n";

struct Delivery {
  Input input;
  Compression compression;
  const char* name;
};

// Every way a raster stream reaches the filter.
const std::vector<Delivery>& deliveries() {
  static const std::vector<Delivery> all = {
      {Input::File, Compression::Compressed, "file, compressed"},
      {Input::File, Compression::Uncompressed, "file, uncompressed"},
      {Input::StandardInput, Compression::Compressed, "standard input, compressed"},
      {Input::StandardInput, Compression::Uncompressed, "standard input, uncompressed"},
  };
  return all;
}

RasterPage randomPage(unsigned width, unsigned height, unsigned seed) {
  RasterPage page = RasterPage::blank(width, height);
  page.fillRandom(seed);
  return page;
}

FilterRun runFor(const Delivery& delivery) {
  FilterRun run;
  run.input = delivery.input;
  return run;
}

std::string pageLines(int pages) {
  std::string lines;
  for (int n = 1; n <= pages; ++n) lines += "PAGE: " + std::to_string(n) + " 1\n";
  return lines;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

TEST(Arguments, WrongCountGivesUsageAndNothingForThePrinter) {
  // Counted without the program name: CUPS passes five or six.
  const std::vector<std::vector<std::string>> wrongCounts = {
      {},
      {"42", "tester", "label", "1"},
      {"42", "tester", "label", "1", "", "job.ras", "extra"},
  };
  const std::vector<std::uint8_t> raster = makeRaster({randomPage(16, 4, 1)});
  for (const auto& arguments : wrongCounts) {
    SCOPED_TRACE(std::to_string(arguments.size() + 1) + " arguments with the program name");
    FilterRun run;
    run.arguments = arguments;
    run.input = Input::StandardInput;
    FilterResult result = runFilter(raster, run);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.messages, kUsage);
    EXPECT_TRUE(result.output.empty());
  }
}

TEST(Arguments, MissingRasterFileIsReportedAsTheSystemSaysIt) {
  FilterRun run;
  run.arguments = std::vector<std::string>{"42", "tester", "label", "1", "", "/nonexistent/veltra/job.ras"};
  FilterResult result = runFilter({}, run);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.messages, "ERROR: Unable to open raster file - : No such file or directory\n");
  EXPECT_TRUE(result.output.empty());
}

TEST(Arguments, SixArgumentsReadStandardInputSevenReadTheFile) {
  const RasterPage page = randomPage(24, 5, 2);
  const std::vector<std::uint8_t> raster = makeRaster({page});
  for (Input input : {Input::StandardInput, Input::File}) {
    SCOPED_TRACE(input == Input::File ? "file" : "standard input");
    FilterRun run;
    run.input = input;
    FilterResult result = runFilter(raster, run);
    EXPECT_EQ(result.exitStatus, 0) << result.messages;
    EXPECT_TRUE(sameStream(directJob({page}), result.output));
  }
}

TEST(NoPages, InputWithoutARasterPageEndsTheJobAsAFailure) {
  const std::string text = "%!PS-Adobe-3.0\nshowpage\n";
  const std::vector<std::uint8_t> sync{'R', 'a', 'S', '2'};
  std::vector<std::uint8_t> truncatedHeader = makeRaster({randomPage(16, 2, 3)});
  truncatedHeader.resize(100);
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> inputs = {
      {"empty", {}},
      {"PostScript text", {text.begin(), text.end()}},
      {"sync word only", sync},
      {"header cut short", truncatedHeader},
      {"stream of no pages", makeRaster({})},
  };
  for (const auto& [name, bytes] : inputs) {
    for (Input input : {Input::File, Input::StandardInput}) {
      SCOPED_TRACE(std::string(name) + (input == Input::File ? ", file" : ", standard input"));
      FilterRun run;
      run.input = input;
      FilterResult result = runFilter(bytes, run);
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.messages, "ERROR: No pages found!\n");
      EXPECT_TRUE(result.output.empty());
    }
  }
}

TEST(DirectJob, TwoPagesGiveTheExactStream) {
  const std::vector<RasterPage> pages = {randomPage(16, 3, 4), randomPage(203, 40, 5)};
  for (const Delivery& delivery : deliveries()) {
    SCOPED_TRACE(delivery.name);
    FilterResult result = runFilter(makeRaster(pages, delivery.compression), runFor(delivery));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.messages, pageLines(2) + kReady);
    EXPECT_TRUE(sameStream(directJob(pages), result.output));
  }
}

TEST(DirectJob, RowLengthIsTheWidthInWholeBytes) {
  struct Case {
    unsigned width;
    std::size_t rowBytes;
  };
  for (Case c : {Case{1, 1}, Case{8, 1}, Case{9, 2}, Case{16, 2}, Case{17, 3}, Case{1687, 211}, Case{1688, 211}}) {
    SCOPED_TRACE("cupsWidth " + std::to_string(c.width));
    const RasterPage page = randomPage(c.width, 6, c.width);
    FilterResult result = runFilter(makeRaster({page}));
    EXPECT_EQ(result.exitStatus, 0) << result.messages;
    EXPECT_TRUE(sameStream(directJob({page}), result.output));
    auto decoded = veltra::stream::decode(result.output);
    ASSERT_TRUE(decoded.ok()) << veltra::stream::describeProblems(decoded);
    EXPECT_EQ(veltra::stream::summary(decoded),
              "init set34=01 set36=02 set35=03 set33=04 set39=05 set3a=06 set37=07 set3b=08 feed24 block" +
                  std::to_string(c.rowBytes) + "x6 cut");
  }
}

TEST(DirectJob, NumCopiesIsLeftToCupsEveryPagePrintsOnce) {
  RasterPage page = randomPage(32, 8, 6);
  page.numCopies = 3;
  FilterResult result = runFilter(makeRaster({page}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.messages, pageLines(1) + kReady);
  EXPECT_TRUE(sameStream(directJob({page}), result.output));
}

// libcups refuses a header of zero height: the stream is broken there, and
// the pages behind it are lost. The page before it has printed.
TEST(DirectJob, HeaderOfZeroHeightBreaksTheStream) {
  const RasterPage good = randomPage(16, 4, 7);
  const RasterPage later = randomPage(16, 4, 8);
  FilterResult result = runFilter(makeRaster({good, RasterPage::blank(16, 0), later}, Compression::Uncompressed));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.messages, pageLines(1) + kBrokenAfterPage1);
  EXPECT_TRUE(sameStream(directJob({good}), result.output));
}

// A page whose stream ends before its last row: its settings, top feed and
// cut go out, its raster block does not, and the job is not a success.
TEST(BrokenPage, StreamEndingInsideAPageLeavesThePageWithoutItsBlock) {
  struct Case {
    const char* name;
    std::vector<RasterPage> goodPages;
    unsigned rowsWritten;
    Compression compression;
    unsigned rowsRead;  // rows that reached the stream
  };
  const RasterPage good = randomPage(40, 10, 9);
  const std::vector<Case> cases = {
      {"first page, uncompressed, 3 of 20 rows", {}, 3, Compression::Uncompressed, 3},
      {"first page, uncompressed, no rows", {}, 0, Compression::Uncompressed, 0},
      {"second page, uncompressed, 19 of 20 rows", {good}, 19, Compression::Uncompressed, 19},
      // The compressing writer holds a row back until it knows whether the
      // next one repeats it, so the last row written never reaches the stream.
      {"second page, compressed, 5 of 20 rows", {good}, 5, Compression::Compressed, 4},
  };
  for (const Case& c : cases) {
    for (Input input : {Input::File, Input::StandardInput}) {
      SCOPED_TRACE(std::string(c.name) + (input == Input::File ? ", file" : ", standard input"));
      RasterPage broken = randomPage(40, 20, 10);
      broken.rows.resize(std::size_t{broken.lineBytes()} * c.rowsWritten);
      std::vector<RasterPage> pages = c.goodPages;
      pages.push_back(broken);
      FilterRun run;
      run.input = input;
      FilterResult result = runFilter(makeRaster(pages, c.compression), run);

      const int pageNumber = static_cast<int>(c.goodPages.size()) + 1;
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.messages, pageLines(pageNumber - 1) + "ERROR: Page " + std::to_string(pageNumber) +
                                     " ended after " + std::to_string(c.rowsRead) + " of 20 rows.\n");
      ExpectedStream expected;
      expected.initialize();
      for (const RasterPage& p : c.goodPages) expected.page(p);
      expected.pageWithoutBlock();
      EXPECT_TRUE(sameStream(expected.bytes(), result.output));
    }
  }
}

// Rows are read many at a time: a page that breaks off still counts exactly
// the whole rows that arrived, wherever in a row the stream ends.
TEST(BrokenPage, CountsTheWholeRowsThatArrivedWhereverTheStreamEnds) {
  const RasterPage wide = randomPage(4000, 600, 14);  // 500 bytes a row: many rows to a read
  const std::vector<std::uint8_t> whole = makeRaster({wide}, Compression::Uncompressed);
  const std::size_t rowsStart = whole.size() - wide.rows.size();
  for (std::size_t cut : {std::size_t{0}, std::size_t{250}, std::size_t{131 * 500}, std::size_t{150 * 500 + 1},
                          std::size_t{599 * 500 + 499}}) {
    SCOPED_TRACE(std::to_string(cut) + " bytes of rows");
    const std::vector<std::uint8_t> raster(whole.begin(), whole.begin() + static_cast<long>(rowsStart + cut));
    FilterResult result = runFilter(raster);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.messages, "ERROR: Page 1 ended after " + std::to_string(cut / 500) + " of 600 rows.\n");
  }
}

// The producer died between pages, or sent a page header libcups cannot
// take: the pages before it have printed, the job has failed, and CUPS is
// told where the stream broke. A stream that ends right after its last page
// is a success.
TEST(BrokenStream, AfterAWholePageTheJobFailsAndSaysWhere) {
  const RasterPage first = randomPage(40, 10, 15);
  const RasterPage second = randomPage(40, 10, 16);
  const std::vector<std::uint8_t> one = makeRaster({first}, Compression::Uncompressed);
  const std::vector<std::uint8_t> two = makeRaster({first, second}, Compression::Uncompressed);
  const std::size_t header = sizeof(cups_page_header2_t);
  auto cutAt = [&](std::size_t bytesOfTheSecondHeader) {
    return std::vector<std::uint8_t>(two.begin(), two.begin() + static_cast<long>(one.size() + bytesOfTheSecondHeader));
  };
  auto withSecondHeader = [&](std::size_t field, std::uint32_t value) {
    std::vector<std::uint8_t> bytes = two;
    std::memcpy(bytes.data() + one.size() + field, &value, sizeof value);
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> raster;
  };
  const std::vector<Case> cases = {
      {"one byte of the next header", cutAt(1)},
      {"half the next header", cutAt(header / 2)},
      {"all but one byte of the next header", cutAt(header - 1)},
      {"a next header of 0 bits per dot", withSecondHeader(offsetof(cups_page_header2_t, cupsBitsPerPixel), 0)},
      {"a next header of 17 bits per colour", withSecondHeader(offsetof(cups_page_header2_t, cupsBitsPerColor), 17)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterResult result = runFilter(c.raster);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.messages, pageLines(1) + kBrokenAfterPage1);
    EXPECT_TRUE(sameStream(directJob({first}), result.output));
  }
  FilterResult clean = runFilter(one);
  EXPECT_EQ(clean.exitStatus, 0);
  EXPECT_EQ(clean.messages, pageLines(1) + kReady);
}

// A compressed stream is read ahead by libcups: where the broken header
// leaves more of the stream unread, the break is told all the same.
TEST(BrokenStream, CompressedStreamWithMoreBehindABrokenHeader) {
  const RasterPage first = randomPage(40, 10, 17);
  std::vector<RasterPage> pages = {first};
  for (unsigned i = 0; i < 8; ++i) pages.push_back(randomPage(1600, 200, 18 + i));  // 40 KB of rows each
  std::vector<std::uint8_t> raster = makeRaster(pages, Compression::Compressed);
  const std::size_t secondHeader = makeRaster({first}, Compression::Compressed).size();
  const std::uint32_t noBits = 0;
  std::memcpy(raster.data() + secondHeader + offsetof(cups_page_header2_t, cupsBitsPerPixel), &noBits, sizeof noBits);
  FilterResult result = runFilter(raster);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.messages, pageLines(1) + kBrokenAfterPage1);
  EXPECT_TRUE(sameStream(directJob({first}), result.output));
}

// The printer reads a block's row count from 16 bits: a taller page goes out
// as blocks of at most 65,535 rows, one after the other.
TEST(TallPage, GoesOutAsConsecutiveBlocksOfAtMost65535Rows) {
  struct Case {
    unsigned rows;
    const char* blocks;
  };
  for (Case c : {Case{65535, "block1x65535"}, Case{65536, "block1x65535 block1x1"},
                 Case{70000, "block1x65535 block1x4465"}}) {
    for (Compression compression : {Compression::Compressed, Compression::Uncompressed}) {
      SCOPED_TRACE(std::to_string(c.rows) + (compression == Compression::Compressed ? " rows, compressed"
                                                                                    : " rows, uncompressed"));
      const RasterPage page = randomPage(8, c.rows, c.rows);
      FilterResult result = runFilter(makeRaster({page}, compression));
      EXPECT_EQ(result.exitStatus, 0) << result.messages;
      EXPECT_TRUE(sameStream(directJob({page}), result.output));
      auto decoded = veltra::stream::decode(result.output);
      ASSERT_TRUE(decoded.ok()) << veltra::stream::describeProblems(decoded);
      EXPECT_EQ(veltra::stream::summary(decoded),
                std::string("init set34=01 set36=02 set35=03 set33=04 set39=05 set3a=06 set37=07 set3b=08 feed24 ") +
                    c.blocks + " cut");
    }
  }
}

// The same holds for a page that goes through the page buffer: compaction
// writes its runs of inked rows with the same block writer.
TEST(TallPage, CompactedPageAlsoGoesOutInBlocksOfAtMost65535Rows) {
  // 68,000 inked rows, ten blank ones (fed, not printed), 1,990 inked.
  RasterPage page = randomPage(8, 70000, 14);
  for (unsigned y = 0; y < page.height; ++y) {
    const bool blank = y >= 68000 && y < 68010;
    page.row(y)[0] = blank ? 0x00 : static_cast<std::uint8_t>(page.row(y)[0] | 0x01);
  }
  FilterRun run;
  run.options = "DiscardEmpty=1";
  FilterResult result = runFilter(makeRaster({page}), run);
  EXPECT_EQ(result.exitStatus, 0) << result.messages;
  auto decoded = veltra::stream::decode(result.output);
  ASSERT_TRUE(decoded.ok()) << veltra::stream::describeProblems(decoded);
  int rows = 0;
  for (const auto& c : decoded.commands) {
    if (c.op != veltra::stream::Op::RasterBlock) continue;
    EXPECT_LE(c.rows, 65535);
    rows += c.rows;
  }
  EXPECT_EQ(rows, 70000 - 10) << veltra::stream::summary(decoded);
}

// libcups writes and reads headers the printer cannot take: rows wider than
// a block can state (more than 65,535 bytes), raster lines shorter than the
// row length, pages of more than one bit per dot. No such page can be
// printed as it stands: it is read past, nothing goes out for it, and the
// next page is the job's first.
TEST(RefusedPage, IsReadPastAndLeavesNoTrace) {
  RasterPage tooWide = RasterPage::blank(524281, 2);  // rows of 65,536 bytes
  tooWide.fillRandom(11);
  RasterPage shortLines;
  shortLines.width = 16;
  shortLines.height = 4;
  shortLines.bytesPerLine = 1;
  shortLines.rows.assign(4, 0xAA);
  const RasterPage first = randomPage(16, 5, 12);
  const RasterPage next = randomPage(24, 6, 13);
  auto deeper = [](unsigned bitsPerPixel) {
    RasterPage page;
    page.width = 16;
    page.height = 4;
    page.bitsPerPixel = bitsPerPixel;
    page.rows.assign(std::size_t{page.lineBytes()} * page.height, 0x5A);
    return page;
  };

  struct Case {
    const char* name;
    std::vector<RasterPage> pages;
    std::vector<RasterPage> printed;
    int refusedHeader;  // which header of the stream the refused page has
  };
  const std::vector<Case> cases = {
      {"too wide, first", {tooWide, first}, {first}, 1},
      {"short lines, first", {shortLines, first}, {first}, 1},
      {"too wide, between pages", {first, tooWide, next}, {first, next}, 2},
      {"short lines, between pages", {first, shortLines, next}, {first, next}, 2},
      {"too wide, alone", {tooWide}, {}, 1},
      {"8 bits per dot, between pages", {first, deeper(8), next}, {first, next}, 2},
      {"16 bits per dot, first", {deeper(16), first}, {first}, 1},
      {"24 bits per dot, between pages", {first, deeper(24), next}, {first, next}, 2},
      {"32 bits per dot, alone", {deeper(32)}, {}, 1},
  };
  for (const Case& c : cases) {
    for (Compression compression : {Compression::Compressed, Compression::Uncompressed}) {
      SCOPED_TRACE(std::string(c.name) + (compression == Compression::Compressed ? ", compressed" : ", uncompressed"));
      FilterResult result = runFilter(makeRaster(c.pages, compression));
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_TRUE(sameStream(c.printed.empty() ? std::vector<std::uint8_t>{} : directJob(c.printed), result.output));

      // One "ERROR:" line naming the page, in its place among the pages
      // printed, which are counted without it; a job left with no page at
      // all says so last.
      std::vector<std::string> lines = linesOf(result.messages);
      if (c.printed.empty()) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "ERROR: No pages found!");
        lines.pop_back();
      }
      ASSERT_EQ(lines.size(), c.printed.size() + 1) << result.messages;
      const std::string error = lines[c.refusedHeader - 1];
      EXPECT_TRUE(error.starts_with("ERROR: ")) << error;
      EXPECT_NE(error.find("Page " + std::to_string(c.refusedHeader)), std::string::npos) << error;
      lines.erase(lines.begin() + (c.refusedHeader - 1));
      EXPECT_EQ(lines, linesOf(pageLines(static_cast<int>(c.printed.size()))));
      EXPECT_EQ(result.messages.find("INFO:"), std::string::npos);
    }
  }
}
