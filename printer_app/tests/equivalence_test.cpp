// The printer application prints a one-bit page exactly as the filter does:
// for each case the same PWG raster goes to the application through IPP
// (printer defaults and job options) and to the built rastertoveltra with
// the PPD (its defaults and the matching options string), and the bytes the
// printer would receive are compared.

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "app_server.hpp"
#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::apptest {
namespace {

using test::RasterPage;

constexpr const char* kLabel = "na_index-4x6_4x6in";
constexpr const char* kReceipt58 = "om_58x297mm_58x297mm";
constexpr const char* kReceipt80 = "om_80x297mm_80x297mm";

// A label: blank margins round a block of dots, so that turning, fitting
// and compaction all have something to do.
RasterPage labelPage(unsigned width, unsigned height, unsigned seed) {
  RasterPage page = RasterPage::blank(width, height);
  RasterPage noise = RasterPage::blank(width, height);
  noise.fillRandom(seed);
  for (unsigned y = height / 10; y < height - height / 5; ++y)
    for (unsigned x = width / 16; x < width - width / 8; ++x)
      if (noise.dot(x, y)) page.setDot(x, y);
  return page;
}

// A receipt: lines of print with blank stretches between them.
RasterPage receiptPage(unsigned width, unsigned height) {
  RasterPage page = RasterPage::blank(width, height);
  for (unsigned y = 0; y < height; ++y)
    if ((y / 24) % 3 == 0)
      for (unsigned x = (y * 7) % 40; x < width; x += 3) page.setDot(x, y);
  return page;
}

Attributes integer(const char* name, int value) {
  return [=](ipp_t* request) { ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, name, value); };
}
Attributes boolean(const char* name, bool value) {
  return [=](ipp_t* request) { ippAddBoolean(request, IPP_TAG_JOB, name, value); };
}
Attributes keyword(const char* name, const char* value) {
  return [=](ipp_t* request) { ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, name, nullptr, value); };
}
// The medium as a media-col with a top offset (hundredths of a millimetre),
// in place of the case's media keyword.
Attributes topOffset(const char* media, int offset) {
  return [=](ipp_t* request) {
    ipp_t* col = ippNew();
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, media);
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-offset", offset);
    ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
    ippDelete(col);
  };
}

struct Case {
  std::string name;
  std::string media;
  std::vector<RasterPage> pages;
  std::vector<Attributes> jobOptions;  // through IPP
  std::string filterOptions;           // the filter's options string
};

std::vector<Case> cases() {
  const unsigned label = mediaWidthDots(kLabel);
  const unsigned receipt58 = mediaWidthDots(kReceipt58);
  const unsigned receipt80 = mediaWidthDots(kReceipt80);
  const std::vector<RasterPage> one{labelPage(label, 600, 1)};
  const std::vector<RasterPage> small{labelPage(receipt58, 700, 2)};
  const std::vector<RasterPage> three{labelPage(label, 300, 5), labelPage(label, 200, 6), labelPage(label, 250, 7)};
  std::vector<Case> table{
      {"defaults", kLabel, one, {}, ""},
      // print-speed: n inches per second (n x 2540) is PrintSpeed n.
      {"print-speed", kLabel, one, {integer("print-speed", 12700)}, "PrintSpeed=5"},
      {"print-speed-between-levels", kLabel, one, {integer("print-speed", 4000)}, "PrintSpeed=2"},
      {"margin-density", kLabel, one, {integer("veltra-margin-density", 15)}, "MarginDensity=15"},
      {"margin-length", kLabel, one, {integer("veltra-margin-length", 0)}, "MarginLength=0"},
      {"left-offset", kLabel, one, {integer("veltra-left-offset", 10)}, "LeftOffset=10"},
      // media-top-offset: TopOffset 5 is 0, a level a millimetre.
      {"top-offset", kLabel, one, {topOffset(kLabel, -400)}, "TopOffset=1"},
      {"top-offset-between-levels", kLabel, one, {topOffset(kLabel, 260)}, "TopOffset=8"},
      {"print-pressure", kLabel, one, {integer("veltra-print-pressure", 1)}, "PrintPressure=1"},
      {"print-heating", kLabel, one, {integer("veltra-print-heating", 15)}, "PrintHeating=15"},
      {"darkness-lightest", kLabel, one, {integer("print-darkness", -100)}, "PrintDensity=1"},
      {"darkness-darkest", kLabel, one, {integer("print-darkness", 100)}, "PrintDensity=15"},
      {"compaction", kReceipt58, {receiptPage(receipt58, 900)}, {boolean("veltra-feed-blank-rows", true)},
       "DiscardEmpty=1"},
      {"multi-page", kLabel, {labelPage(label, 500, 3), labelPage(label, 300, 4), RasterPage::blank(label, 200)},
       {}, ""},
      {"long-receipt", kReceipt80, {receiptPage(receipt80, 4795)}, {}, ""},
      {"cut-after-the-job", kLabel, three, {keyword("veltra-cut", "after-job")}, "CutMedia=2"},
      {"cut-never", kLabel, three, {keyword("veltra-cut", "never")}, "CutMedia=0"},
      {"cut-every-2-pages", kLabel, three, {integer("veltra-cut-interval", 2)}, "CutInterval=2"},
      {"cut-every-2-pages-compacted", kReceipt58, {receiptPage(receipt58, 900), receiptPage(receipt58, 700)},
       {integer("veltra-cut-interval", 2), boolean("veltra-feed-blank-rows", true)}, "CutInterval=2 DiscardEmpty=1"},
  };
  for (int degrees : {90, 180, 270})
    for (const char* fit : {"crop", "scale"})
      table.push_back({"turn-" + std::to_string(degrees) + "-" + fit, kReceipt58, small,
                       {integer("veltra-rotation", degrees), keyword("veltra-quarter-turn-fit", fit)},
                       "RotateDegrees=" + std::to_string(degrees) + " UserResize=" + (fit[0] == 's' ? "1" : "0")});
  return table;
}

// Prints `c` on the application and through the filter; the streams must
// be equal byte for byte.
void expectFiltersBytes(const AppServer& server, const test::TempDir& files, const Case& c) {
  const std::vector<std::uint8_t> raster = makePwgRaster(c.pages, c.media);
  const std::string path = files.file(c.name + ".pwg");
  test::writeFile(path, raster);

  test::FilterRun run;
  run.options = c.filterOptions;
  run.ppd = VELTRA_PPD_PATH;
  const test::FilterResult filter = test::runFilter(raster, run);
  ASSERT_EQ(filter.exitStatus, 0) << filter.messages;

  const int job = server.printFile(path, "image/pwg-raster", [&](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, c.name.c_str());
    for (const Attributes& option : c.jobOptions) option(request);
    if (ippFindAttribute(request, "media-col", IPP_TAG_ZERO) == nullptr)
      ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, c.media.c_str());
  });
  ASSERT_GT(job, 0);
  const JobOutcome outcome = server.waitForJob(job);
  EXPECT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << outcome.message;
  const std::vector<std::uint8_t> printed = printedBytes(server, c.name);
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(stream::describeDifference(filter.output, printed), "");
  EXPECT_TRUE(stream::decode(printed, stream::LastPage::MayBeUncut).ok());
}

TEST(Equivalence, ApplicationPrintsTheFiltersBytes) {
  AppServer server;
  server.addFilePrinter();
  test::TempDir files;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    expectFiltersBytes(server, files, c);
  }
}

// PAPPL hands a job only the vendor values the job names itself: the
// printer's own defaults must reach the page as well.
TEST(Equivalence, PrinterDefaultsPrintAsThePpdsDefaultsWould) {
  AppServer server;
  server.addFilePrinter();
  ipp_t* set = server.request(IPP_OP_SET_PRINTER_ATTRIBUTES, server.printerUri(), [](ipp_t* request) {
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "veltra-print-heating-default", 12);
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "veltra-rotation-default", 90);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "veltra-quarter-turn-fit-default", nullptr, "scale");
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-darkness-configured", 100);
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "print-speed-default", 2540);
    ipp_t* medium = ippNew();
    ippAddString(medium, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, kLabel);
    ippAddString(medium, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "main-roll");
    ippAddString(medium, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, "labels");
    ippAddInteger(medium, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-offset", 500);
    ippAddCollection(request, IPP_TAG_PRINTER, "media-col-default", medium);
    ippDelete(medium);
  });
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(ippGetStatusCode(set), IPP_STATUS_OK) << cupsLastErrorString();
  ippDelete(set);
  test::TempDir files;
  const unsigned width = mediaWidthDots(kReceipt58);
  expectFiltersBytes(server, files,
                     {"printer-defaults", kReceipt58, {labelPage(width, 700, 5)}, {},
                      "PrintHeating=12 RotateDegrees=90 UserResize=1 PrintDensity=15 PrintSpeed=1 TopOffset=10"});
}

// The value of the settings command `code` in a printed stream; -1 when
// the stream has none.
int settingIn(const std::vector<std::uint8_t>& printed, std::uint8_t code) {
  const stream::Decoded decoded = stream::decode(printed, stream::LastPage::MayBeUncut);
  EXPECT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
  for (const stream::Command& command : decoded.commands)
    if (command.op == stream::Op::Setting && command.code == code) return command.value;
  return -1;
}

// A client that sends IPP's print-speed or media-top-offset gets the
// printer's level it stands for: every level, and a value between two
// levels the nearer one (half way, the higher).
TEST(Equivalence, StandardAttributesGiveTheLevelsAsked) {
  struct Case {
    const char* name;
    Attributes attribute;
    std::uint8_t code;  // 1A 33 print speed, 1A 3B top offset
    int level;
  };
  const Case cases[] = {
      {"speed-1in", integer("print-speed", 2540), 0x33, 1},
      {"speed-just-under-1.5in", integer("print-speed", 3809), 0x33, 1},
      {"speed-1.5in", integer("print-speed", 3810), 0x33, 2},
      {"speed-2in", integer("print-speed", 5080), 0x33, 2},
      {"speed-3in", integer("print-speed", 7620), 0x33, 3},
      {"speed-4in", integer("print-speed", 10160), 0x33, 4},
      {"speed-5in", integer("print-speed", 12700), 0x33, 5},
      {"offset--5mm", topOffset(kLabel, -500), 0x3B, 0},
      {"offset--4.5mm", topOffset(kLabel, -450), 0x3B, 1},
      {"offset--4.51mm", topOffset(kLabel, -451), 0x3B, 0},
      {"offset--1mm", topOffset(kLabel, -100), 0x3B, 4},
      {"offset-0", topOffset(kLabel, 0), 0x3B, 5},
      {"offset-0.49mm", topOffset(kLabel, 49), 0x3B, 5},
      {"offset-0.5mm", topOffset(kLabel, 50), 0x3B, 6},
      {"offset-2mm", topOffset(kLabel, 200), 0x3B, 7},
      {"offset-3mm", topOffset(kLabel, 300), 0x3B, 8},
      {"offset-4mm", topOffset(kLabel, 400), 0x3B, 9},
      {"offset-5mm", topOffset(kLabel, 500), 0x3B, 10},
      {"offset-1mm", topOffset(kLabel, 100), 0x3B, 6},
      {"offset--2mm", topOffset(kLabel, -200), 0x3B, 3},
      {"offset--3mm", topOffset(kLabel, -300), 0x3B, 2},
  };
  AppServer server;
  server.addFilePrinter();
  test::TempDir files;
  const std::string path = files.file("page.pwg");
  test::writeFile(path, makePwgRaster({labelPage(mediaWidthDots(kLabel), 200, 8)}, kLabel));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int job = server.printFile(path, "image/pwg-raster", [&](ipp_t* request) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, c.name);
      c.attribute(request);
      if (ippFindAttribute(request, "media-col", IPP_TAG_ZERO) == nullptr)
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, kLabel);
    });
    ASSERT_GT(job, 0);
    ASSERT_EQ(server.waitForJob(job).state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(settingIn(printedBytes(server, c.name), c.code), c.level);
  }
}

}  // namespace
}  // namespace veltra::apptest

namespace veltra::apptest {
namespace {

// A PDF fills the rows of paper that the CUPS chain gives the same medium:
// the PPD's page size in points at 203 dpi, rounded (CUPS's rasterizer
// rounds, where a plain conversion from millimetres would cut the fraction
// off and lose a row).
TEST(Equivalence, APdfFillsTheRowsTheCupsChainGivesItsMedium) {
  struct Case {
    const char* media;
    double widthPoints, lengthPoints;  // the PPD's PageSize
  };
  const Case cases[] = {
      {"om_small-photo_100x150mm", 283.46, 425.2},
      {"om_58x297mm_58x297mm", 164.41, 841.89},
      {"om_80x297mm_80x297mm", 226.77, 841.89},
      {"na_index-4x6_4x6in", 288, 432},
  };
  AppServer server;
  server.addFilePrinter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    const std::string name = std::string("pdf-") + c.media;
    const int job = server.printFile(VELTRA_SOURCE_DIR "/samples/shipping-label.pdf", "application/pdf",
                                     [&](ipp_t* request) {
                                       ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                                                    name.c_str());
                                       ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, c.media);
                                     });
    ASSERT_GT(job, 0);
    ASSERT_EQ(server.waitForJob(job).state, IPP_JSTATE_COMPLETED);
    const std::vector<std::uint8_t> printed = printedBytes(server, name);
    const stream::Decoded decoded = stream::decode(printed);
    ASSERT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
    long rows = 0;
    int widthBytes = 0;
    for (const stream::Command& command : decoded.commands)
      if (command.op == stream::Op::RasterBlock) {
        rows += command.rows;
        widthBytes = command.widthBytes;
      }
    EXPECT_EQ(rows, std::lround(c.lengthPoints * 203 / 72));
    EXPECT_EQ(widthBytes, (std::lround(c.widthPoints * 203 / 72) + 7) / 8);
  }
}

}  // namespace
}  // namespace veltra::apptest
