// Jobs printed the way users print them, with lp, through a real CUPS
// scheduler: the document goes through CUPS's own filters into CUPS raster,
// through the built rastertoveltra, and into a file: device, or through
// CUPS's socket backend to a printer on 127.0.0.1 that reads slowly. The
// printer stream that lands there is checked strictly and drawn as the
// printer would print it; the marks of the test documents must come out
// where the documents and the options put them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/private_cups.hpp"
#include "e2e/slow_printer.hpp"
#include "e2e/test_documents.hpp"
#include "support/expected_stream.hpp"
#include "support/raster_writer.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::e2e {
namespace {

namespace vs = veltra::stream;
using namespace std::chrono_literals;

// Generous: a job takes about a second. A cancelled job must end well within
// its limit, by the filter's own hand (a file: queue has no backend, so CUPS
// would never kill a filter that stayed; for a socket: queue the scheduler's
// JobKillDelay is longer than the limit).
constexpr auto kJobLimit = 90s;
constexpr auto kCancelLimit = 30s;
// PDF and image renderers may put the edge of a filled area a dot either way.
constexpr int kEdgeToleranceDots = 2;

int wholeBytesOfDots(int dots) { return (dots + 7) / 8 * 8; }

// Where a mark of the page lands on the paper: below the top feed.
DotBox onPaper(DotBox box) {
  box.top += test::kTopFeedDots;
  box.bottom += test::kTopFeedDots;
  return box;
}

std::string describe(const DotBox& box) {
  std::ostringstream text;
  text << "columns " << box.left << " to " << box.right - 1 << ", rows " << box.top << " to " << box.bottom - 1;
  return text.str();
}

bool blackAt(const vs::Picture& picture, int x, int y) {
  return picture.dots[static_cast<std::size_t>(y) * picture.widthDots + x] != 0;
}

std::optional<DotBox> inkBounds(const vs::Picture& picture) {
  std::optional<DotBox> bounds;
  for (int y = 0; y < picture.heightDots; ++y)
    for (int x = 0; x < picture.widthDots; ++x) {
      if (!blackAt(picture, x, y)) continue;
      if (!bounds) bounds = DotBox{x, y, x + 1, y + 1};
      bounds->left = std::min(bounds->left, x);
      bounds->right = std::max(bounds->right, x + 1);
      bounds->top = std::min(bounds->top, y);
      bounds->bottom = std::max(bounds->bottom, y + 1);
    }
  return bounds;
}

bool near(int actual, int expected) { return std::abs(actual - expected) <= kEdgeToleranceDots; }

// All the ink on the paper is one solid bar at `expected`.
::testing::AssertionResult onlyBarAt(const vs::Picture& picture, const DotBox& expected) {
  const std::optional<DotBox> ink = inkBounds(picture);
  if (!ink) return ::testing::AssertionFailure() << "the paper is blank; the bar belongs at " << describe(expected);
  if (!near(ink->left, expected.left) || !near(ink->right, expected.right) || !near(ink->top, expected.top) ||
      !near(ink->bottom, expected.bottom))
    return ::testing::AssertionFailure() << "ink at " << describe(*ink) << "; the bar belongs at "
                                         << describe(expected);
  for (int y = expected.top + kEdgeToleranceDots; y < expected.bottom - kEdgeToleranceDots; ++y)
    for (int x = expected.left + kEdgeToleranceDots; x < expected.right - kEdgeToleranceDots; ++x)
      if (!blackAt(picture, x, y))
        return ::testing::AssertionFailure() << "the bar at " << describe(expected) << " has a white dot at column "
                                             << x << ", row " << y;
  return ::testing::AssertionSuccess();
}

// Runs of rows with ink, top to bottom.
std::vector<std::pair<int, int>> inkedBands(const vs::Picture& picture) {
  std::vector<std::pair<int, int>> bands;
  bool inBand = false;
  for (int y = 0; y < picture.heightDots; ++y) {
    bool inked = false;
    for (int x = 0; x < picture.widthDots && !inked; ++x) inked = blackAt(picture, x, y);
    if (inked && !inBand) bands.emplace_back(y, y + 1);
    if (inked) bands.back().second = y + 1;
    inBand = inked;
  }
  return bands;
}

std::string describe(const std::vector<std::pair<int, int>>& bands) {
  std::ostringstream text;
  text << "bands of ink at rows";
  for (const auto& [top, bottom] : bands) text << " " << top << "-" << bottom - 1;
  return text.str();
}

bool samePicture(const vs::Picture& a, const vs::Picture& b) {
  return a.widthDots == b.widthDots && a.heightDots == b.heightDots && a.dots == b.dots;
}

std::size_t countOf(const vs::Decoded& decoded, vs::Op op) {
  return static_cast<std::size_t>(std::count_if(decoded.commands.begin(), decoded.commands.end(),
                                                [op](const vs::Command& command) { return command.op == op; }));
}

// What the printer received from one job: the bytes of the device file,
// decoded strictly, and one picture per cut.
class Printout {
 public:
  explicit Printout(const std::string& deviceFile) : Printout(test::readFile(deviceFile)) {}
  explicit Printout(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)), decoded_(vs::decode(bytes_)) {
    if (decoded_.ok()) pages_ = vs::render(decoded_);
  }
  Printout(const Printout&) = delete;
  Printout& operator=(const Printout&) = delete;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const vs::Decoded& decoded() const { return decoded_; }
  const std::vector<vs::Picture>& pages() const { return pages_; }

  // The strict check of the preview: every byte a known command, every block whole.
  ::testing::AssertionResult clean() const {
    if (bytes_.empty()) return ::testing::AssertionFailure() << "the printer received nothing";
    if (decoded_.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << vs::describeProblems(decoded_) << "stream: " << vs::summary(decoded_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  vs::Decoded decoded_;
  std::vector<vs::Picture> pages_;
};

class CupsJobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    try {
      cups_ = new PrivateCups();
    } catch (const std::exception& failure) {
      startFailure_ = failure.what();
    }
  }
  static void TearDownTestSuite() {
    delete cups_;
    cups_ = nullptr;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "cupsd must be started by root to run filters as lp, as CI does";
    ASSERT_NE(cups_, nullptr) << startFailure_;
    queue_ = queueForThisTest();
    device_ = cups_->addQueue(queue_);
  }

  static std::string queueForThisTest() {
    std::string name = std::string("veltra_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                    '_');
    return name;
  }

  std::string document(const std::string& name) const { return cups_->sharedDir() + "/" + name; }

  // Prints with lp and waits for the job's end; the test stops unless it
  // ended in `expected`.
  int printToEnd(const std::string& file, const std::vector<std::string>& lpArguments,
                 ipp_jstate_t expected = IPP_JSTATE_COMPLETED) {
    const int job = cups_->print(queue_, file, lpArguments);
    end_ = cups_->waitForEnd(queue_, job, kJobLimit);
    EXPECT_TRUE(end_.ended) << "job " << job << " still going: " << describe(end_) << "\n" << cups_->jobLog(job);
    EXPECT_EQ(end_.state, expected) << "job " << job << " ended " << jobStateName(end_.state) << "\n"
                                    << cups_->jobLog(job);
    return job;
  }

  // CUPS counts the pages from the filter's PAGE: lines; both of its counts
  // must match the pages the printer received.
  void expectCountedPages(int job, std::size_t printed) const {
    EXPECT_EQ(end_.impressionsCompleted, static_cast<int>(printed)) << "job-impressions-completed of job " << job;
    EXPECT_EQ(cups_->loggedPages(job), std::optional<int>(static_cast<int>(printed))) << "page_log, job " << job;
  }

  static inline PrivateCups* cups_ = nullptr;
  static inline std::string startFailure_;
  std::string queue_;
  std::string device_;
  JobEnd end_;
};

TEST_F(CupsJobs, PdfLabelPrintsItsBarWhereThePageHasIt) {
  const std::string label = document("label.pdf");
  writeLabelPdf(label);
  const int job = printToEnd(label, {});
  const Printout printed(device_);
  ASSERT_TRUE(printed.clean());
  ASSERT_EQ(printed.pages().size(), 1u) << vs::summary(printed.decoded());
  const vs::Picture& page = printed.pages()[0];
  EXPECT_EQ(page.widthDots, wholeBytesOfDots(dotsForInches(kLabelWidthInches)));
  EXPECT_EQ(page.heightDots, test::kTopFeedDots + dotsForInches(kLabelHeightInches));
  EXPECT_TRUE(onlyBarAt(page, onPaper(kLabelBar)));
  expectCountedPages(job, printed.pages().size());

  // The preview command passes the same stream and draws it.
  const std::string prefix = document("label-preview");
  const CommandResult preview = runCommand({VELTRA_PREVIEW_PATH, "-q", "-o", prefix, device_});
  EXPECT_EQ(preview.status, 0) << preview.output;
  EXPECT_TRUE(std::filesystem::exists(prefix + "-1.png"));
}

TEST_F(CupsJobs, TextReceiptPrintsEachLineAsABandOfInk) {
  const std::string receipt = document("receipt.txt");
  writeReceipt(receipt);
  const int job = printToEnd(receipt, {"-o", std::string("media=") + kReceiptMedia});
  const Printout printed(device_);
  ASSERT_TRUE(printed.clean());
  ASSERT_EQ(printed.pages().size(), 1u) << vs::summary(printed.decoded());
  const vs::Picture& page = printed.pages()[0];
  EXPECT_EQ(page.widthDots, wholeBytesOfDots(dotsForMillimetres(kReceiptWidthMillimetres)));
  EXPECT_EQ(page.heightDots, test::kTopFeedDots + dotsForMillimetres(kReceiptLengthMillimetres));
  const std::vector<std::pair<int, int>> bands = inkedBands(page);
  ASSERT_EQ(bands.size(), static_cast<std::size_t>(printedReceiptLines())) << describe(bands);
  EXPECT_LT(bands.front().first, test::kTopFeedDots + dotsForInches(1)) << "the text starts at the top";
  expectCountedPages(job, printed.pages().size());
}

TEST_F(CupsJobs, PngImagePrintsDotForDot) {
  const std::string image = document("image.png");
  writeImagePng(image);
  const int job = printToEnd(image, {"-o", std::string("media=") + kImageMedia});
  const Printout printed(device_);
  ASSERT_TRUE(printed.clean());
  ASSERT_EQ(printed.pages().size(), 1u) << vs::summary(printed.decoded());
  EXPECT_TRUE(onlyBarAt(printed.pages()[0], onPaper(kImageBar)));
  expectCountedPages(job, printed.pages().size());
}

// The label's raster as the filter gets it: 812 dots make rows of 102 bytes.
const int kLabelRowDots = wholeBytesOfDots(dotsForInches(kLabelWidthInches));
const int kLabelRows = dotsForInches(kLabelHeightInches);
// A quarter turn makes the label's length the printed width, cut to the
// largest multiple of 32 dots below it by leaving out blank rows at the
// bottom: 1216 of the 1218.
const int kTurnedWidth = (kLabelRows - 1) / 32 * 32;

struct Turn {
  const char* degrees;
  int paperWidth;
  int paperRows;  // below the top feed
  DotBox bar;
};

// Clockwise, the page's top edge becomes the right edge; counter-clockwise,
// the left edge; a half turn puts the bottom right corner top left.
const Turn kTurns[] = {
    {"90", kTurnedWidth, kLabelRowDots,
     {kTurnedWidth - kLabelBar.bottom, kLabelBar.left, kTurnedWidth - kLabelBar.top, kLabelBar.right}},
    {"180", kLabelRowDots, kLabelRows,
     {kLabelRowDots - kLabelBar.right, kLabelRows - kLabelBar.bottom, kLabelRowDots - kLabelBar.left,
      kLabelRows - kLabelBar.top}},
    {"270", kTurnedWidth, kLabelRowDots,
     {kLabelBar.top, kLabelRowDots - kLabelBar.right, kLabelBar.bottom, kLabelRowDots - kLabelBar.left}},
};

void PrintTo(const Turn& turn, std::ostream* out) { *out << turn.degrees << " degrees"; }

class CupsTurns : public CupsJobs, public ::testing::WithParamInterface<Turn> {};

TEST_P(CupsTurns, RotateDegreesTurnsTheBarWithThePage) {
  const Turn& turn = GetParam();
  const std::string label = document("label.pdf");
  writeLabelPdf(label);
  const int job = printToEnd(label, {"-o", std::string("RotateDegrees=") + turn.degrees});
  const Printout printed(device_);
  ASSERT_TRUE(printed.clean());
  ASSERT_EQ(printed.pages().size(), 1u) << vs::summary(printed.decoded());
  const vs::Picture& page = printed.pages()[0];
  EXPECT_EQ(page.widthDots, turn.paperWidth);
  EXPECT_EQ(page.heightDots, test::kTopFeedDots + turn.paperRows);
  EXPECT_TRUE(onlyBarAt(page, onPaper(turn.bar)));
  expectCountedPages(job, printed.pages().size());
}

INSTANTIATE_TEST_SUITE_P(Degrees, CupsTurns, ::testing::ValuesIn(kTurns),
                         [](const ::testing::TestParamInfo<Turn>& info) { return std::string("by") + info.param.degrees; });

TEST_F(CupsJobs, PrintDensityFromLpReachesThePrinter) {
  const std::string label = document("label.pdf");
  writeLabelPdf(label);
  printToEnd(label, {"-o", "PrintDensity=12"});
  const Printout printed(device_);
  ASSERT_TRUE(printed.clean());
  std::vector<std::pair<int, int>> settings;
  for (const vs::Command& command : printed.decoded().commands)
    if (command.op == vs::Op::Setting) settings.emplace_back(command.code, command.value);
  // The printer's order; every setting but the density at the PPD's default.
  const std::vector<std::pair<int, int>> expected{{0x34, 3}, {0x36, 8},  {0x35, 12}, {0x33, 3},
                                                  {0x39, 8}, {0x3A, 5}, {0x37, 5},  {0x3B, 5}};
  EXPECT_EQ(settings, expected) << vs::summary(printed.decoded());
}

TEST_F(CupsJobs, DiscardEmptyFeedsPastBlankStretchesOfTheSamePaper) {
  const std::string receipt = document("receipt.txt");
  writeReceipt(receipt);
  const std::string media = std::string("media=") + kReceiptMedia;
  printToEnd(receipt, {"-o", media});
  const Printout whole(device_);
  const int job = printToEnd(receipt, {"-o", media, "-o", "DiscardEmpty=1"});
  const Printout compacted(device_);
  ASSERT_TRUE(whole.clean());
  ASSERT_TRUE(compacted.clean());
  ASSERT_EQ(compacted.pages().size(), 1u) << vs::summary(compacted.decoded());
  ASSERT_EQ(whole.pages().size(), 1u);
  EXPECT_GT(countOf(compacted.decoded(), vs::Op::Feed), countOf(whole.decoded(), vs::Op::Feed))
      << vs::summary(compacted.decoded());
  EXPECT_LT(compacted.bytes().size(), whole.bytes().size());
  EXPECT_TRUE(samePicture(compacted.pages()[0], whole.pages()[0])) << "the feeds must leave the paper as it was";
  expectCountedPages(job, compacted.pages().size());
}

TEST_F(CupsJobs, ThreeCopiesComeOutAsThreePages) {
  const std::string label = document("label.pdf");
  writeLabelPdf(label);
  const int job = printToEnd(label, {"-n", "3"});
  const Printout printed(device_);
  ASSERT_TRUE(printed.clean());
  ASSERT_EQ(printed.pages().size(), 3u) << vs::summary(printed.decoded());
  for (const vs::Picture& page : printed.pages()) EXPECT_TRUE(onlyBarAt(page, onPaper(kLabelBar)));
  expectCountedPages(job, printed.pages().size());
}

// The holding pre-filter passes half the page on and then trickles the rest,
// ignoring SIGTERM itself: once it says it holds the job, rastertoveltra is
// inside the page's rows, and only CUPS's SIGTERM can end the job there.
TEST_F(CupsJobs, CancelMidPageEndsTheJobWithTheCancelSequence) {
  const std::string raster = document("long-page.ras");
  writeLongRaster(raster);
  const int job = cups_->print(queue_, raster, {"-o", std::string("document-format=") + kHeldRasterType});

  const auto holdLimit = std::chrono::steady_clock::now() + kJobLimit;
  while (!std::filesystem::exists(cups_->heldMark()) && std::chrono::steady_clock::now() < holdLimit)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(cups_->heldMark())) << "the job never reached its page\n" << cups_->jobLog(job);

  cups_->cancel(job);
  end_ = cups_->waitForEnd(queue_, job, kCancelLimit);
  ASSERT_TRUE(end_.ended) << "the job still runs after the cancel: " << describe(end_) << "\n" << cups_->jobLog(job);
  EXPECT_EQ(end_.state, IPP_JSTATE_CANCELED) << jobStateName(end_.state);

  const Printout printed(device_);
  ASSERT_TRUE(printed.clean());
  const vs::Decoded& stream = printed.decoded();
  ASSERT_FALSE(stream.commands.empty());
  const vs::Command& last = stream.commands.back();
  EXPECT_EQ(last.op, vs::Op::CancelSequence) << vs::summary(stream);
  EXPECT_EQ(last.offset + last.length, printed.bytes().size());
  EXPECT_EQ(countOf(stream, vs::Op::CancelSequence), 1u) << vs::summary(stream);
  EXPECT_EQ(countOf(stream, vs::Op::Cut), 0u) << "the page was never finished: " << vs::summary(stream);
  expectCountedPages(job, printed.pages().size());
}


// ---------------------------------------------------------------------------
// A job of many labels to a network printer that reads slowly, cancelled in
// its middle. CUPS's socket backend ignores SIGTERM while it copies the job,
// so the printer receives everything the filter wrote: the stream must be
// one the printer can take whole, ending with the cancel sequence (a cancel
// inside a page) or at a cut (between pages).

// A striped label is 80 to 125 kB in every mode: the printer takes a third
// of a second or more for each.
constexpr std::size_t kPrinterBytesPerSecond = 300'000;
constexpr int kStripedLabels = 30;
// The cancel comes once the printer has read a few labels.
constexpr std::size_t kCancelAfterBytes = 450'000;
// The printer stops reading by itself after this, whatever happens.
constexpr auto kPrinterLimit = 120s;

enum class Source {
  // A PDF through CUPS's filters: they are faster than the printer, which
  // holds the job up, so the filter spends the job waiting to hand bytes on,
  // inside a page or between two, when SIGTERM comes.
  Pdf,
  // CUPS raster through the pacing pre-filter, slower still than the
  // printer (a page every kPagePause, 0.6 s, where the printer takes about
  // 0.4 s for one): the filter hands each page on and then waits for the
  // next.
  PacedRaster,
};

struct SlowCancel {
  const char* name;
  Source source;
  std::vector<std::string> options;  // lp -o
};

// Direct mode; compaction and the turns, which send each page from the page
// buffer once it is whole.
const SlowCancel kSlowCancels[] = {
    {"Direct", Source::Pdf, {}},
    {"Compacted", Source::Pdf, {"DiscardEmpty=1"}},
    {"TurnedBy90", Source::Pdf, {"RotateDegrees=90"}},
    {"TurnedBy180", Source::Pdf, {"RotateDegrees=180"}},
    {"TurnedBy90AndCompacted", Source::Pdf, {"RotateDegrees=90", "DiscardEmpty=1"}},
    {"PacedDirect", Source::PacedRaster, {}},
    {"PacedTurnedBy90AndCompacted", Source::PacedRaster, {"RotateDegrees=90", "DiscardEmpty=1"}},
};

void PrintTo(const SlowCancel& run, std::ostream* out) {
  *out << run.name;
  for (const std::string& option : run.options) *out << " " << option;
}

bool commandStartsAt(const vs::Decoded& decoded, std::size_t offset) {
  return std::any_of(decoded.commands.begin(), decoded.commands.end(),
                     [offset](const vs::Command& command) { return command.offset == offset; });
}

// The part of a cancelled job before its cancel sequence must be what the
// whole job sends, up to a command boundary: every page the printer got is
// the document's page, and nothing was lost, doubled or cut short. One end
// is allowed besides: a page that the filter got no rows of, sent as its
// settings and top feed and then its cut. That is how the filter ends a page
// whose raster stream breaks off, which happens when the filter in front of
// it ends on the cancel before CUPS's SIGTERM has reached rastertoveltra
// (CUPS signals the job's filters one after another). `wholePages` is set
// to the pages in the common part.
::testing::AssertionResult partOfWholeJob(const Printout& cancelled, const Printout& whole, std::size_t* wholePages) {
  const std::vector<vs::Command>& commands = cancelled.decoded().commands;
  std::size_t end = cancelled.bytes().size();
  if (!commands.empty() && commands.back().op == vs::Op::CancelSequence) end = commands.back().offset;
  const std::span<const std::uint8_t> sent(cancelled.bytes().data(), end);
  const std::span<const std::uint8_t> all(whole.bytes());
  const std::size_t common = static_cast<std::size_t>(
      std::mismatch(sent.begin(), sent.end(), all.begin(), all.end()).first - sent.begin());
  auto cutsBefore = [&](std::size_t offset) {
    return static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(), [offset](const vs::Command& c) {
      return c.op == vs::Op::Cut && c.offset < offset;
    }));
  };
  if (common == end && (end == all.size() || commandStartsAt(whole.decoded(), end))) {
    *wholePages = cutsBefore(end);
    return ::testing::AssertionSuccess();
  }
  if (common == end)
    return ::testing::AssertionFailure() << "before the cancel the printer got the whole job's first " << end
                                         << " bytes, which end inside a command of it";
  // The page that broke off: behind the last page the two have in common,
  // the page's commands as the whole job has them, no image, and its cut.
  const auto cut = std::find_if(commands.begin(), commands.end(),
                                [common](const vs::Command& c) { return c.offset == common && c.op == vs::Op::Cut; });
  const bool cutIsLast = cut != commands.end() && cut->offset + cut->length == end;
  const std::size_t pageStart = [&] {
    std::size_t start = 0;
    for (const vs::Command& c : commands)
      if (c.offset < common && (c.op == vs::Op::Cut || c.op == vs::Op::Initialize)) start = c.offset + c.length;
    return start;
  }();
  const bool noImage = std::none_of(commands.begin(), commands.end(), [&](const vs::Command& c) {
    return c.offset >= pageStart && c.offset < common && c.op == vs::Op::RasterBlock;
  });
  if (cutIsLast && noImage && commandStartsAt(whole.decoded(), common)) {
    *wholePages = cutsBefore(common);
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the printer got other bytes than the whole job sends:\n"
                                       << vs::describeDifference(all, sent);
}

class CupsSlowCancels : public CupsJobs, public ::testing::WithParamInterface<SlowCancel> {};

TEST_P(CupsSlowCancels, WhatTheSlowPrinterGotDecodesAndEndsWithTheCancelOrACut) {
  const SlowCancel& run = GetParam();
  std::vector<std::string> lpArguments;
  for (const std::string& option : run.options) lpArguments.insert(lpArguments.end(), {"-o", option});
  std::string labels;
  std::vector<std::string> cancelledArguments = lpArguments;
  if (run.source == Source::Pdf) {
    labels = document("striped-labels.pdf");
    writeStripedLabelsPdf(labels, kStripedLabels);
  } else {
    labels = document("striped-labels.ras");
    writeStripedLabelsRaster(labels, kStripedLabels);
    cancelledArguments.insert(cancelledArguments.end(), {"-o", std::string("document-format=") + kPacedRasterType});
  }

  // The same job uncancelled, through the fixture's file: queue (a raster
  // file as it is, without the pauses).
  printToEnd(labels, lpArguments);
  const Printout whole(device_);
  ASSERT_TRUE(whole.clean());
  ASSERT_EQ(countOf(whole.decoded(), vs::Op::Cut), static_cast<std::size_t>(kStripedLabels))
      << vs::summary(whole.decoded());
  ASSERT_GT(whole.bytes().size(), 3 * kCancelAfterBytes) << "the job is too short to be cancelled in its middle";

  SlowPrinter printer(kPrinterBytesPerSecond, kPrinterLimit);
  const std::string queue = queue_ + "_socket";
  cups_->addSocketQueue(queue, printer.port());
  const int job = cups_->print(queue, labels, cancelledArguments);
  ASSERT_TRUE(printer.waitForBytes(kCancelAfterBytes, kJobLimit))
      << "the printer got only " << printer.received() << " bytes of job " << job << "\n"
      << cups_->jobLog(job);
  cups_->cancel(job);
  end_ = cups_->waitForEnd(queue, job, kCancelLimit);
  ASSERT_TRUE(end_.ended) << "job " << job << " still runs after the cancel: " << describe(end_) << "\n"
                          << cups_->jobLog(job);
  EXPECT_EQ(end_.state, IPP_JSTATE_CANCELED) << jobStateName(end_.state) << "\n" << cups_->jobLog(job);
  SlowPrinter::Received received = printer.finish();
  EXPECT_TRUE(received.closedByPeer) << "the socket backend did not close the connection";

  const Printout printed(std::move(received.bytes));
  ASSERT_TRUE(printed.clean());
  const vs::Decoded& stream = printed.decoded();
  const vs::Command& last = stream.commands.back();
  EXPECT_TRUE(last.op == vs::Op::CancelSequence || last.op == vs::Op::Cut)
      << "the stream ends neither with the cancel sequence nor at a cut: " << vs::summary(stream);
  EXPECT_EQ(last.offset + last.length, printed.bytes().size());
  EXPECT_LE(countOf(stream, vs::Op::CancelSequence), 1u) << vs::summary(stream);
  EXPECT_LT(countOf(stream, vs::Op::Cut), static_cast<std::size_t>(kStripedLabels))
      << "the printer got every label: the cancel came too late to stop the job";
  // CUPS counts the pages the printer got whole; they are known only when
  // the stream is the whole job's up to there.
  std::size_t wholePages = 0;
  const ::testing::AssertionResult sameAsWholeJob = partOfWholeJob(printed, whole, &wholePages);
  EXPECT_TRUE(sameAsWholeJob);
  if (sameAsWholeJob) expectCountedPages(job, wholePages);
}

INSTANTIATE_TEST_SUITE_P(Modes, CupsSlowCancels, ::testing::ValuesIn(kSlowCancels),
                         [](const ::testing::TestParamInfo<SlowCancel>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra::e2e
