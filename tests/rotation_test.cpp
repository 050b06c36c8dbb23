// Page rotation. The packed-bit turns are checked against a plain dot-by-dot
// turn of the same images; the filter is then run as CUPS runs it, and its
// output compared byte for byte with the page the printer must receive.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "page/bit_turns.hpp"
#include "page/rotation.hpp"
#include "printer/output_stream.hpp"
#include "support/expected_stream.hpp"
#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"

namespace {

using namespace veltra;
using test::RasterPage;
using Bytes = std::vector<std::uint8_t>;

// ---- A dot-by-dot image and its turns, written as plainly as possible ----

struct Dots {
  std::size_t width = 0;  // dots per row
  std::size_t height = 0;
  std::vector<bool> dot;
  bool at(std::size_t r, std::size_t c) const { return dot[r * width + c]; }
  void set(std::size_t r, std::size_t c, bool v) { dot[r * width + c] = v; }
};

Dots blankDots(std::size_t width, std::size_t height) { return {width, height, std::vector<bool>(width * height)}; }

Dots unpack(const std::uint8_t* rows, std::size_t widthBytes, std::size_t height) {
  Dots d = blankDots(widthBytes * 8, height);
  for (std::size_t r = 0; r < height; ++r)
    for (std::size_t c = 0; c < d.width; ++c) d.set(r, c, (rows[r * widthBytes + c / 8] >> (7 - c % 8)) & 1);
  return d;
}
Dots unpack(const RasterPage& page) { return unpack(page.rows.data(), page.lineBytes(), page.height); }

// Rows padded with white dots to whole bytes.
Bytes pack(const Dots& d) {
  const std::size_t rowBytes = (d.width + 7) / 8;
  Bytes bytes(rowBytes * d.height, 0);
  for (std::size_t r = 0; r < d.height; ++r)
    for (std::size_t c = 0; c < d.width; ++c)
      if (d.at(r, c)) bytes[r * rowBytes + c / 8] |= static_cast<std::uint8_t>(0x80 >> (c % 8));
  return bytes;
}

Dots clockwise(const Dots& s) {  // dst[x][j] = src[H-1-j][x]
  Dots d = blankDots(s.height, s.width);
  for (std::size_t x = 0; x < d.height; ++x)
    for (std::size_t j = 0; j < d.width; ++j) d.set(x, j, s.at(s.height - 1 - j, x));
  return d;
}
Dots counterClockwise(const Dots& s) {  // dst[r][k] = src[k][W-1-r]
  Dots d = blankDots(s.height, s.width);
  for (std::size_t r = 0; r < d.height; ++r)
    for (std::size_t k = 0; k < d.width; ++k) d.set(r, k, s.at(k, s.width - 1 - r));
  return d;
}
Dots halfTurn(const Dots& s) {  // dst[r][j] = src[H-1-r][W-1-j]
  Dots d = blankDots(s.width, s.height);
  for (std::size_t r = 0; r < d.height; ++r)
    for (std::size_t j = 0; j < d.width; ++j) d.set(r, j, s.at(s.height - 1 - r, s.width - 1 - j));
  return d;
}
Dots rowsOf(const Dots& s, std::size_t first, std::size_t count) {
  Dots d = blankDots(s.width, count);
  for (std::size_t r = 0; r < count; ++r)
    for (std::size_t c = 0; c < s.width; ++c) d.set(r, c, s.at(first + r, c));
  return d;
}

Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// ---- The printer stream the filter must write ----

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// A page whose raster block is `rows` rows of `widthBytes` bytes.
Bytes printedPage(std::size_t widthBytes, std::size_t rows, const Bytes& data, bool firstOfJob = true) {
  test::ExpectedStream page;
  if (firstOfJob) page.initialize();
  page.settings(test::PrinterSettings::testPpdDefaults()).topFeed().block(widthBytes, rows, data).cut();
  return page.bytes();
}
// A page holding the turned image `turned`.
Bytes printedPage(const Dots& turned, bool firstOfJob = true) {
  return printedPage((turned.width + 7) / 8, turned.height, pack(turned), firstOfJob);
}

Bytes runTurned(const std::vector<RasterPage>& pages, const std::string& options) {
  test::FilterRun run;
  run.options = options;
  test::FilterResult result = test::runFilter(test::makeRaster(pages), run);
  EXPECT_EQ(result.exitStatus, 0) << result.messages;
  return result.output;
}

RasterPage randomPage(unsigned widthDots, unsigned height, unsigned seed) {
  RasterPage page = RasterPage::blank(widthDots, height);
  page.fillRandom(seed);
  return page;
}

// ---- The packed-bit turns ----

TEST(PackedTurns, MatchTheDotByDotTurns) {
  // Every instruction set the processor has; widths not a multiple of 4 or
  // 8 bytes and heights around multiples of 8 and 32, and widths and heights
  // around the 32 bytes by 64 rows of the widest kernel's unit, so that
  // whole tiles, overlapping last tiles and blocks at the edges all occur,
  // and a height that the turn makes in several runs of turned bytes.
  for (page::BitKernel kernel : {page::BitKernel::Portable, page::BitKernel::Sse2, page::BitKernel::Avx2}) {
    if (!page::kernelAvailable(kernel)) continue;
    for (std::size_t widthBytes : {1, 2, 3, 5, 13, 16, 31, 32, 33, 64, 102}) {
      for (std::size_t rows : {1, 7, 8, 9, 16, 31, 33, 57, 64, 65, 100, 129, 1100}) {
        SCOPED_TRACE("kernel " + std::to_string(int(kernel)) + ", width " + std::to_string(widthBytes) + " bytes, " +
                     std::to_string(rows) + " rows");
        const Bytes source = randomBytes(widthBytes * rows, unsigned(widthBytes * 1000 + rows));
        const Dots dots = unpack(source.data(), widthBytes, rows);
        const std::size_t turnedBytes = page::turnedRowBytes(rows);

        Bytes turned(widthBytes * 8 * turnedBytes, 0xAA);
        page::turnClockwise(source.data(), widthBytes, rows, turned.data(), kernel);
        EXPECT_EQ(turned, pack(clockwise(dots))) << "clockwise";

        std::fill(turned.begin(), turned.end(), 0x55);
        page::turnCounterClockwise(source.data(), widthBytes, rows, turned.data(), kernel);
        EXPECT_EQ(turned, pack(counterClockwise(dots))) << "counter-clockwise";

        Bytes half = source;
        page::turnHalf(half.data(), widthBytes, rows, kernel);
        EXPECT_EQ(half, pack(halfTurn(dots))) << "half turn";
      }
    }
  }
}

// ---- The stage on a page ----

page::PageImage pageOf(std::size_t widthBytes, std::size_t rows, const Bytes& data) {
  page::PageImage page;
  page.storage.assign(data.begin(), data.end());
  page.widthBytes = widthBytes;
  page.height = rows;
  return page;
}

TEST(RotationStage, TurnsThePageAndFitsItsHeight) {
  struct Case {
    const char* name;
    std::size_t widthBytes, rows;
    page::Turn turn;
  };
  const Case cases[] = {
      {"quarter turn, 100 rows fitted to 96 dots", 3, 100, page::Turn::Clockwise},
      {"quarter turn into 65,536 rows", 8192, 32, page::Turn::CounterClockwise},
      {"half turn of an odd width", 102, 9, page::Turn::Half},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Inked top and bottom rows: the quarter turn has to crop.
    const Bytes data = randomBytes(c.widthBytes * c.rows, 7);
    page::PageImage page = pageOf(c.widthBytes, c.rows, data);
    page::PageRotator rotator;

    EXPECT_EQ(rotator.turn(page, c.turn, false), page::RotationResult::Turned);

    const Dots dots = unpack(data.data(), c.widthBytes, c.rows);
    const Dots turned = c.turn == page::Turn::Half        ? halfTurn(dots)
                        : c.turn == page::Turn::Clockwise ? clockwise(rowsOf(dots, 0, c.rows / 32 * 32))
                                                          : counterClockwise(rowsOf(dots, 0, c.rows / 32 * 32));
    EXPECT_EQ(page.widthBytes, (turned.width + 7) / 8);
    EXPECT_EQ(page.height, turned.height);
    EXPECT_TRUE(Bytes(page.rows(), page.rows() + page.bytes()) == pack(turned));
  }
}

TEST(RotationStage, PageTooLongToTurnIsLeftAsItIs) {
  // 524,288 rows turn into rows of 65,536 bytes, more than a block's
  // 16-bit width can say.
  const Bytes data(524288, 0x81);
  page::PageImage page = pageOf(1, 524288, data);
  page::PageRotator rotator;
  EXPECT_EQ(rotator.turn(page, page::Turn::Clockwise, false), page::RotationResult::TooWide);
  EXPECT_EQ(page.widthBytes, 1u);
  EXPECT_EQ(page.height, 524288u);
}

// ---- The filter, as CUPS runs it ----

TEST(RotateFilter, EachTurnOfAPageOfWholeUnits) {
  // 96 rows are whole 32-dot units: a quarter turn keeps every row.
  const RasterPage page = randomPage(104, 96, 11);
  const Dots dots = unpack(page);
  EXPECT_TRUE(test::sameStream(printedPage(clockwise(dots)), runTurned({page}, "RotateDegrees=90")));
  EXPECT_TRUE(test::sameStream(printedPage(counterClockwise(dots)), runTurned({page}, "RotateDegrees=270")));
  EXPECT_TRUE(test::sameStream(printedPage(halfTurn(dots)), runTurned({page}, "RotateDegrees=180")));
}

TEST(RotateFilter, SixtyFourRowsWithABlackTopRow) {
  RasterPage page = RasterPage::blank(16, 64);
  page.fillRow(0, 0xFF);

  Bytes rightRows, leftRows;
  for (int x = 0; x < 16; ++x) {
    append(rightRows, {0, 0, 0, 0, 0, 0, 0, 0x01});  // the top row ends up at the right
    append(leftRows, {0x80, 0, 0, 0, 0, 0, 0, 0});   // and at the left
  }
  Bytes halfRows(2 * 63, 0x00);
  append(halfRows, {0xFF, 0xFF});
  EXPECT_TRUE(test::sameStream(printedPage(8, 16, rightRows), runTurned({page}, "RotateDegrees=90")));
  EXPECT_TRUE(test::sameStream(printedPage(8, 16, leftRows), runTurned({page}, "RotateDegrees=270")));
  EXPECT_TRUE(test::sameStream(printedPage(2, 64, halfRows), runTurned({page}, "RotateDegrees=180")));
}

TEST(RotateFilter, QuarterTurnFitsTheHeight) {
  struct Case {
    const char* name;
    unsigned height, blankTop, blankBottom;
    const char* extraOptions;
    std::size_t firstKept, keptRows;  // the source rows the turned page shows
  };
  const Case cases[] = {
      {"100 rows, 4 blank at the bottom: they go", 100, 0, 4, "", 0, 96},
      {"100 rows, 4 blank at the bottom and 5 at the top: only bottom rows go", 100, 5, 4, "", 0, 96},
      {"100 rows, 3 blank at the top and 2 at the bottom: moved up by 2", 100, 3, 2, "", 2, 96},
      {"100 rows, 3 at the top and 1 at the bottom: moved up over all 3", 100, 3, 1, "", 3, 96},
      {"100 rows, 2 at the top and 1 at the bottom: the bottom 4 rows are cut off", 100, 2, 1, "", 0, 96},
      {"100 rows without blank rows: cut off", 100, 0, 0, "", 0, 96},
      {"blank rows that suffice win over the rescale", 100, 3, 2, " UserResize=1", 2, 96},
      {"96 rows keep all 96", 96, 0, 0, "", 0, 96},
      {"64 rows keep all 64", 64, 0, 0, " UserResize=1", 0, 64},
      {"33 rows, one blank at the top: moved up by 1", 33, 1, 0, "", 1, 32},
      {"32 rows keep all 32", 32, 0, 0, "", 0, 32},
      {"20 inked rows make turned rows of no dots", 20, 0, 0, "", 0, 0},
      {"20 inked rows with the rescale make no dots either", 20, 0, 0, " UserResize=1", 0, 0},
  };
  for (const char* turn : {"90", "270"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", RotateDegrees=" + turn);
      RasterPage page = randomPage(24, c.height, c.height + c.blankTop * 7 + c.blankBottom);
      // Rows next to the blank ones carry ink, so the blank runs are exactly as long as told.
      for (unsigned r = 0; r < c.height; ++r) page.row(r)[0] |= 0x01;
      for (unsigned r = 0; r < c.blankTop; ++r) page.fillRow(r, 0);
      for (unsigned r = c.height - c.blankBottom; r < c.height; ++r) page.fillRow(r, 0);

      const Dots kept = rowsOf(unpack(page), c.firstKept, c.keptRows);
      const Dots turned = std::string(turn) == "90" ? clockwise(kept) : counterClockwise(kept);
      EXPECT_TRUE(test::sameStream(printedPage(turned), runTurned({page}, std::string("RotateDegrees=") + turn + c.extraOptions)));
    }
  }
}

TEST(RotateFilter, HalfTurnOfAnOddWidthKeepsTheLength) {
  const RasterPage page = randomPage(816, 50, 5);  // 102 bytes a row
  const Bytes turned = runTurned({page}, "RotateDegrees=180 UserResize=1");
  const Bytes direct = runTurned({page}, "");
  EXPECT_EQ(turned.size(), direct.size());
  EXPECT_TRUE(test::sameStream(printedPage(halfTurn(unpack(page))), turned));
}

TEST(RotateFilter, PagesOfAnySizeAreTurned) {
  // The first page keeps rotation on for the job; the later ones are wider
  // and taller than any fixed image would be, and one turns into more rows
  // than one raster block can carry.
  const std::vector<RasterPage> pages = {randomPage(40, 70, 1), randomPage(3200, 40, 2), randomPage(64, 3100, 3),
                                         randomPage(65536, 35, 4)};
  for (const char* turn : {"90", "270"}) {
    SCOPED_TRACE(std::string("RotateDegrees=") + turn);
    Bytes expected;
    for (const RasterPage& page : pages) {
      const Dots kept = rowsOf(unpack(page), 0, page.height / 32 * 32);
      append(expected, printedPage(std::string(turn) == "90" ? clockwise(kept) : counterClockwise(kept),
                                   expected.empty()));
    }
    EXPECT_TRUE(test::sameStream(expected, runTurned(pages, std::string("RotateDegrees=") + turn)));
  }
  // A half turn of more rows than one block carries goes out as two blocks.
  const std::vector<RasterPage> tall = {randomPage(8, 70000, 5), randomPage(5000, 3, 6)};
  Bytes expected = printedPage(halfTurn(unpack(tall[0])));
  append(expected, printedPage(halfTurn(unpack(tall[1])), false));
  EXPECT_TRUE(test::sameStream(expected, runTurned(tall, "RotateDegrees=180")));
}

TEST(RotateFilter, TurnedPageIsCompacted) {
  // 16 dots wide: source columns 0-3 and 12-15 inked, 4-11 blank. After a
  // clockwise turn they are turned rows, and the eight blank ones become a feed.
  RasterPage page = RasterPage::blank(16, 64);
  std::mt19937 random(9);
  for (unsigned r = 0; r < 64; ++r) {
    page.row(r)[0] = static_cast<std::uint8_t>((random() & 0xF0) | 0x80);
    page.row(r)[1] = static_cast<std::uint8_t>((random() & 0x0F) | 0x01);
  }
  const Bytes rows = pack(clockwise(unpack(page)));  // 16 rows of 8 bytes
  test::ExpectedStream expected;
  expected.initialize().settings(test::PrinterSettings::testPpdDefaults()).topFeed();
  expected.block(8, 4, std::span(rows).first(32));
  // The eight blank turned rows become one feed, and the last four rows a block of their own.
  Bytes compacted = expected.bytes();
  append(compacted, {0x1B, 0x4A, 0x08});
  test::ExpectedStream rest;
  rest.block(8, 4, std::span(rows).subspan(96)).cut();
  append(compacted, rest.bytes());
  EXPECT_TRUE(test::sameStream(compacted, runTurned({page}, "RotateDegrees=90 DiscardEmpty=1")));
}

}  // namespace

TEST(RotateFilter, PageTooLongToTurnIsReported) {
  // 524,288 rows would turn into rows of 65,536 bytes: the page is not
  // printed, and CUPS is told why.
  RasterPage tooLong = RasterPage::blank(8, 524288);
  for (unsigned r = 0; r < tooLong.height; r += 3) tooLong.fillRow(r, 0x81);
  test::FilterRun run;
  run.options = "RotateDegrees=90";
  test::FilterResult result = test::runFilter(test::makeRaster({tooLong}), run);
  EXPECT_EQ(result.exitStatus, 1);
  // The job's 1B 40 reaches the printer all the same.
  EXPECT_TRUE(test::sameStream(test::ExpectedStream().initialize().bytes(), result.output));
  EXPECT_EQ(result.messages,
            "ERROR: Page 1 is not printed: turned, its 524288 rows would make rows wider than the printer takes.\n");
}
