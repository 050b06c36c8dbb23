// The encoder library driven directly through its push interface, as a
// front end other than the CUPS filter drives it. For every kind of page
// the printer stream must be byte for byte the one the built filter writes
// for the same pages, whichever way the rows are handed over, and the job
// must report what became of each page: printed, broken off, refused, or
// the job cancelled at a row or while a block is going out. A cancel at a
// row is also held against the filter cancelled by SIGTERM inside a page.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "filter/ppd_options.hpp"
#include "job/job.hpp"
#include "job/job_options.hpp"
#include "support/expected_stream.hpp"
#include "support/filter_runner.hpp"
#include "support/job_driver.hpp"
#include "support/raster_writer.hpp"
#include "support/test_ppd.hpp"
#include "tools/stream_decoder.hpp"

using namespace veltra::test;
using veltra::JobFailure;
using veltra::JobOptions;
using veltra::JobResult;
namespace stream = veltra::stream;
using Bytes = std::vector<std::uint8_t>;

namespace {

// ---- Pages -----------------------------------------------------------------

RasterPage randomPage(unsigned width, unsigned height, unsigned seed) {
  RasterPage page = RasterPage::blank(width, height);
  page.fillRandom(seed);
  return page;
}

// Raster lines longer than the rows they carry; the surplus is noise the
// printer must never see.
RasterPage paddedPage(unsigned width, unsigned height, unsigned bytesPerLine, unsigned seed) {
  RasterPage page;
  page.width = width;
  page.height = height;
  page.bytesPerLine = bytesPerLine;
  page.rows.assign(std::size_t{bytesPerLine} * height, 0);
  page.fillRandom(seed);
  return page;
}

// Random rows, each with ink, except the blank rows [first, last) of each
// stretch; compaction feeds a stretch of eight or more.
RasterPage stretchedPage(unsigned width, unsigned height, std::vector<std::pair<unsigned, unsigned>> blank,
                         unsigned seed) {
  RasterPage page = randomPage(width, height, seed);
  for (unsigned r = 0; r < height; ++r) page.row(r)[0] |= 0x80;
  for (auto [first, last] : blank)
    for (unsigned r = first; r < last; ++r) page.fillRow(r, 0);
  return page;
}

// A page whose stream ends after `rowsWritten` of its rows.
RasterPage brokenOff(RasterPage page, unsigned rowsWritten) {
  page.rows.resize(std::size_t{page.lineBytes()} * rowsWritten);
  return page;
}

// Lines shorter than the rows: no raster block can carry the page.
RasterPage shortLinedPage() {
  RasterPage page;
  page.width = 16;
  page.height = 4;
  page.bytesPerLine = 1;
  page.rows.assign(4, 0xAA);
  return page;
}

// ---- Options ---------------------------------------------------------------

// The three page choices the filter reads from the options string.
struct Choices {
  int rotateDegrees = 0;
  int discardEmpty = 0;
  int userResize = 0;
};

// As the CUPS filter reads them: the test PPD's defaults and the options string.
JobOptions ppdOptions(const std::string& options) {
  const veltra::filter::PpdJobOptions read = veltra::filter::readJobOptions(testPpdPath().c_str(), options.c_str());
  EXPECT_TRUE(read.ppdRead);
  return read.options;
}

// As another front end makes them: from values.
JobOptions valueOptions(const Choices& c) {
  return {testPpdJobSettings(), veltra::jobFlagsFromChoices(c.rotateDegrees, c.discardEmpty, c.userResize), {}};
}

::testing::AssertionResult sameOptions(const JobOptions& a, const JobOptions& b) {
  const veltra::JobSettings &s = a.settings, &t = b.settings;
  const veltra::JobFlags &f = a.flags, &g = b.flags;
  if (s.printerSettings() != t.printerSettings() || s.printLog != t.printLog)
    return ::testing::AssertionFailure() << "the settings differ";
  if (f.turn != g.turn || f.compactBlankRows != g.compactBlankRows || f.rescaleTurned != g.rescaleTurned)
    return ::testing::AssertionFailure() << "the flags differ";
  return ::testing::AssertionSuccess();
}

Bytes filterOutput(const std::vector<RasterPage>& pages, const std::string& options, int exitStatus,
                   Compression compression = Compression::Compressed) {
  FilterRun run;
  run.options = options;
  FilterResult result = runFilter(makeRaster(pages, compression), run);
  EXPECT_EQ(result.exitStatus, exitStatus) << result.messages;
  return result.output;
}

void expectResult(const JobResult& result, int started, int printed, bool cancelled, JobFailure failure) {
  EXPECT_EQ(result.pagesStarted, started);
  EXPECT_EQ(result.pagesPrinted, printed);
  EXPECT_EQ(result.cancelled, cancelled);
  EXPECT_EQ(result.failed, failure != JobFailure::None);
  EXPECT_EQ(static_cast<int>(result.firstFailure), static_cast<int>(failure));
  EXPECT_EQ(result.outputError, 0);
}

// ---- Whole jobs --------------------------------------------------------------

struct PagesCase {
  const char* name;
  const char* options;
  Choices choices;  // the same options as values
  std::vector<RasterPage> pages;
};

std::vector<PagesCase> pagesCases() {
  return {
      {"direct, pages of three sizes, one with padded lines",
       "",
       {},
       {randomPage(203, 40, 1), paddedPage(20, 30, 5, 2), randomPage(16, 3, 3)}},
      {"compaction, blank stretches long and short",
       "DiscardEmpty=1",
       {0, 1, 0},
       {stretchedPage(24, 60, {{0, 9}, {20, 36}, {40, 44}, {50, 60}}, 4), randomPage(40, 20, 5),
        paddedPage(24, 30, 4, 6)}},
      {"quarter turn clockwise, pages of two sizes",
       "RotateDegrees=90",
       {90, 0, 0},
       {randomPage(104, 96, 7), randomPage(40, 64, 8)}},
      {"quarter turn counter-clockwise, padded lines", "RotateDegrees=270", {270, 0, 0}, {paddedPage(104, 96, 16, 9)}},
      {"half turn", "RotateDegrees=180", {180, 0, 0}, {randomPage(100, 50, 10), randomPage(816, 7, 11)}},
      {"quarter turn fitted over blank rows at both ends",
       "RotateDegrees=90",
       {90, 0, 0},
       {stretchedPage(24, 100, {{0, 3}, {98, 100}}, 12)}},
      {"quarter turn cut off", "RotateDegrees=270", {270, 0, 0}, {stretchedPage(24, 100, {}, 13)}},
      {"quarter turn rescaled",
       "RotateDegrees=270 UserResize=1",
       {270, 0, 1},
       {stretchedPage(104, 100, {}, 14), stretchedPage(40, 127, {}, 15)}},
      {"quarter turn and compaction",
       "RotateDegrees=90 DiscardEmpty=1",
       {90, 1, 0},
       {stretchedPage(16, 64, {{10, 30}}, 16), randomPage(64, 40, 17)}},
      // The first page decides: wider than a turn takes, the job is not turned.
      {"first page too wide to turn",
       "RotateDegrees=90 UserResize=1",
       {90, 0, 1},
       {randomPage(1688, 10, 18), randomPage(64, 40, 19)}},
  };
}

TEST(PushedJob, GivesTheFiltersStreamForEveryKindOfPage) {
  for (const PagesCase& c : pagesCases()) {
    SCOPED_TRACE(c.name);
    const Bytes expected = filterOutput(c.pages, c.options, 0);
    const JobOptions fromPpd = ppdOptions(c.options);
    const JobOptions fromValues = valueOptions(c.choices);
    EXPECT_TRUE(sameOptions(fromPpd, fromValues));
    const int pages = static_cast<int>(c.pages.size());
    for (const Feed& feed : everyFeed()) {
      for (const JobOptions* options : {&fromPpd, &fromValues}) {
        SCOPED_TRACE(std::string(feed.name) + (options == &fromPpd ? ", options from the PPD" : ", options as values"));
        PushedJob outcome;
        EXPECT_TRUE(sameStream(expected, pushedBytes(*options, c.pages, feed, &outcome)));
        EXPECT_EQ(outcome.events, printedEvents(pages));
        expectResult(outcome.result, pages, pages, false, JobFailure::None);
      }
    }
  }
}

// Jobs that do not print every page: a page whose rows stop coming, a page
// the printer cannot take, a stream broken between pages. The filter is
// given an uncompressed stream, so that it reads every row written.
TEST(PushedJob, PagesThatDoNotPrintAreReportedAsTheFilterFindsThem) {
  struct Case {
    const char* name;
    const char* options;
    std::vector<RasterPage> pages;
    std::vector<std::string> events;
    int started, printed;
    JobFailure failure;
  };
  const RasterPage good = randomPage(40, 10, 20);
  const std::vector<Case> cases = {
      {"first page breaks off after 3 of 20 rows",
       "",
       {brokenOff(randomPage(40, 20, 21), 3)},
       {"broke off 1 after 3 of 20 rows"},
       1, 0, JobFailure::PageNotPrinted},
      {"second page breaks off after 19 of 20 rows",
       "",
       {good, brokenOff(randomPage(40, 20, 22), 19)},
       {"printed 1", "broke off 2 after 19 of 20 rows"},
       2, 1, JobFailure::PageNotPrinted},
      {"compaction, second page breaks off before its first row",
       "DiscardEmpty=1",
       {good, brokenOff(randomPage(40, 20, 23), 0)},
       {"printed 1", "broke off 2 after 0 of 20 rows"},
       2, 1, JobFailure::PageNotPrinted},
      {"quarter turn, second page breaks off",
       "RotateDegrees=90 UserResize=1",
       {randomPage(40, 64, 24), brokenOff(randomPage(40, 64, 25), 10)},
       {"printed 1", "broke off 2 after 10 of 64 rows"},
       2, 1, JobFailure::PageNotPrinted},
      {"a refused page between two",
       "",
       {good, shortLinedPage(), randomPage(24, 6, 26)},
       {"printed 1", "refused 2: lines shorter than rows", "printed 2"},
       2, 2, JobFailure::PageNotPrinted},
      {"stream broken after the first page",
       "RotateDegrees=180",
       {good, RasterPage::blank(16, 0), randomPage(16, 4, 27)},
       {"printed 1", "stream broken after 1"},
       1, 1, JobFailure::StreamBroken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = filterOutput(c.pages, c.options, 1, Compression::Uncompressed);
    const JobOptions options = ppdOptions(c.options);
    for (const Feed& feed : everyFeed()) {
      SCOPED_TRACE(feed.name);
      PushedJob outcome;
      EXPECT_TRUE(sameStream(expected, pushedBytes(options, c.pages, feed, &outcome)));
      EXPECT_EQ(outcome.events, c.events);
      expectResult(outcome.result, c.started, c.printed, false, c.failure);
    }
  }
}

// ---- Cancels -----------------------------------------------------------------

// A raster page header as libcups writes it.
constexpr std::size_t kRasterHeaderBytes = 1796;

std::string procField(pid_t pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return line.substr(key.size());
  return {};
}

// The filter is inside a page (it catches SIGTERM exactly then) and waits
// there for its input.
bool waitsInsideAPage(pid_t pid) {
  const std::string caught = procField(pid, "status", "SigCgt:");
  if (caught.empty() || ((std::stoull(caught, nullptr, 16) >> (SIGTERM - 1)) & 1u) == 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// Waits generously, then a little more, so that whatever the filter does
// on its way to waiting is done; how long anything takes is never judged.
void waitUntilInsideAPage(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!waitsInsideAPage(pid)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the filter never waited inside the page";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// The stream ends with the cancel sequence, and before it every command
// is whole.
void expectCancelledStream(const Bytes& bytes) {
  const stream::Decoded decoded = stream::decode(bytes);
  ASSERT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
  ASSERT_FALSE(decoded.commands.empty());
  EXPECT_EQ(decoded.commands.back().op, stream::Op::CancelSequence) << stream::summary(decoded);
  EXPECT_EQ(decoded.commands.back().offset + decoded.commands.back().length, bytes.size());
}

Bytes withCancel(std::span<const std::uint8_t> before) {
  ExpectedStream expected;
  expected.raw(before).cancel();
  return expected.bytes();
}

// A cancel while the rows of a page are coming: nothing of the page's
// rows reaches the printer, however many had come. The pages before it are
// whole, as the filter prints them alone. In direct mode the page's
// settings and top feed have gone out already, unless the cancel came
// before its first row; a buffered page has sent nothing.
// A buffered page with no dots sends nothing at all, not even its settings
// or its cut, and is not counted as printed: with compaction, a page of no
// width or of no rows; turned, a page of no width with more rows than a
// block's 16-bit row count can say. The job then prints exactly what it
// prints without that page.
TEST(PushedJob, BufferedPagesWithoutDotsSendNothing) {
  auto noWidth = [](unsigned rows) {
    RasterPage page;
    page.width = 0;
    page.height = rows;
    page.bytesPerLine = 1;
    page.rows.assign(rows, 0xFF);
    return page;
  };
  struct Case {
    const char* name;
    const char* options;
    RasterPage page;
  };
  const std::vector<Case> cases = {
      {"compaction, no width", "DiscardEmpty=1", noWidth(3)},
      {"half turn and compaction, no width", "RotateDegrees=180 DiscardEmpty=1", noWidth(40)},
      {"quarter turn, no width and 70,000 rows", "RotateDegrees=90", noWidth(70000)},
      {"half turn, no width and 65,536 rows", "RotateDegrees=180", noWidth(65536)},
  };
  const RasterPage after = randomPage(16, 40, 31);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JobOptions options = ppdOptions(c.options);
    for (const Feed& feed : everyFeed()) {
      SCOPED_TRACE(feed.name);
      PushedJob outcome;
      const Bytes printed = pushedBytes(options, {c.page, after}, feed, &outcome);
      EXPECT_TRUE(sameStream(pushedBytes(options, {after}, feed), printed));
      EXPECT_EQ(outcome.events, std::vector<std::string>{"printed 2"});
      expectResult(outcome.result, 2, 1, false, JobFailure::None);
    }
  }
}

TEST(CancelledJob, AtARowEndsWithTheCancelSequenceAfterTheWholePagesBefore) {
  struct Case {
    const char* name;
    const char* options;
    std::uint64_t cancelAfterRows;
    int page;  // the page the cancel falls in
  };
  const std::vector<RasterPage> pages = {randomPage(64, 40, 30), randomPage(64, 50, 31), randomPage(48, 20, 32)};
  const std::vector<Case> cases = {
      {"direct, before the first row of the job", "", 0, 1},
      {"direct, inside the second page", "", 57, 2},
      {"direct, after the last row of the second page", "", 90, 2},
      {"compaction, inside the first page", "DiscardEmpty=1", 5, 1},
      {"quarter turn rescaled, inside the second page", "RotateDegrees=90 UserResize=1", 43, 2},
      {"half turn and compaction, inside the third page", "RotateDegrees=180 DiscardEmpty=1", 101, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RasterPage> before(pages.begin(), pages.begin() + (c.page - 1));
    ExpectedStream expected;
    if (before.empty())
      expected.initialize();
    else
      expected.raw(filterOutput(before, c.options, 0));
    std::uint64_t rowsBefore = 0;
    for (const RasterPage& p : before) rowsBefore += p.height;
    const bool direct = std::string(c.options).empty();
    // Once a row of the page has come, its settings and top feed have gone out.
    if (direct && c.cancelAfterRows > rowsBefore) expected.settings(PrinterSettings::testPpdDefaults()).topFeed();
    expected.cancel();

    const JobOptions options = ppdOptions(c.options);
    for (const Feed& feed : everyFeed()) {
      SCOPED_TRACE(feed.name);
      veltra::printer::MemoryOutputStream printer;
      CancelAfterRows cancel(c.cancelAfterRows);
      PushedJob outcome = pushJob(options, pages, feed, printer, cancel, &cancel);
      const Bytes& bytes = printer.bytes();
      EXPECT_TRUE(sameStream(expected.bytes(), bytes));
      expectCancelledStream(bytes);
      std::vector<std::string> events = printedEvents(c.page - 1);
      events.push_back("cancelled");
      EXPECT_EQ(outcome.events, events);
      expectResult(outcome.result, c.page, c.page - 1, true, JobFailure::None);
    }
  }
}

// The filter, as CUPS cancels it: SIGTERM while it waits for the rest of a
// page's rows. Whatever row the signal comes at, the printer gets what the
// job cancelled at a row of that page gives.
TEST(CancelledJob, AtARowGivesWhatTheFilterGivesWhenCupsCancelsInsideThePage) {
  const std::vector<RasterPage> pages = {randomPage(64, 40, 33), randomPage(64, 50, 34)};
  const std::vector<std::uint8_t> raster = makeRaster(pages, Compression::Uncompressed);
  // The first page whole, the second one's header and 17 of its rows.
  const std::size_t firstPart =
      makeRaster({pages[0]}, Compression::Uncompressed).size() + kRasterHeaderBytes + 17 * pages[1].lineBytes();
  for (const char* options : {"", "DiscardEmpty=1", "RotateDegrees=90 UserResize=1"}) {
    SCOPED_TRACE(options);
    FilterRun run;
    run.options = options;
    FilterProcess filter(run);
    ASSERT_TRUE(filter.writeInput({raster.begin(), raster.begin() + static_cast<long>(firstPart)}));
    ASSERT_NO_FATAL_FAILURE(waitUntilInsideAPage(filter.pid()));
    filter.signal(SIGTERM);
    filter.closeInput();
    const FilterResult cancelled = filter.finish();
    EXPECT_EQ(cancelled.exitStatus, 0);
    EXPECT_EQ(cancelled.messages, "PAGE: 1 1\nINFO: Ready to print.\n");

    const JobOptions jobOptions = ppdOptions(options);
    for (std::uint64_t rows : {41u, 57u, 90u}) {
      SCOPED_TRACE("cancelled after " + std::to_string(rows) + " rows");
      veltra::printer::MemoryOutputStream printer;
      CancelAfterRows cancel(rows);
      pushJob(jobOptions, pages, everyFeed()[rows % everyFeed().size()], printer, cancel, &cancel);
      EXPECT_TRUE(sameStream(cancelled.output, printer.bytes()));
    }
  }
}

// A cancel that comes while the printer is being handed a page: the
// command in progress is finished (the printer would read the sequence as
// its parameters or image data otherwise) and the sequence follows it.
// Each case is cancelled inside every raster block and every cut of the
// filter's stream for the same pages in turn. The printer takes every write
// at once, so the cancel is seen at the end of that very command, and the
// stream must be the filter's up to there, then the sequence.
TEST(CancelledJob, AtABlockBoundaryFinishesTheCommandInProgress) {
  struct Case {
    const char* name;
    const char* options;
    std::vector<RasterPage> pages;
  };
  const std::vector<Case> cases = {
      {"direct", "", {randomPage(64, 40, 40), randomPage(24, 10, 41)}},
      {"compaction, two pages of several blocks",
       "DiscardEmpty=1",
       {stretchedPage(24, 60, {{0, 9}, {20, 36}, {50, 60}}, 42), stretchedPage(32, 50, {{10, 20}, {30, 40}}, 43)}},
      {"quarter turn rescaled", "RotateDegrees=90 UserResize=1", {stretchedPage(104, 100, {}, 44), randomPage(40, 64, 45)}},
      {"half turn of a page taller than one block", "RotateDegrees=180", {randomPage(8, 70000, 46), randomPage(16, 10, 47)}},
      {"quarter turn and compaction", "RotateDegrees=270 DiscardEmpty=1", {stretchedPage(16, 64, {{10, 30}}, 48)}},
  };
  std::size_t run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes whole = filterOutput(c.pages, c.options, 0);
    const stream::Decoded decoded = stream::decode(whole);
    ASSERT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
    const JobOptions options = ppdOptions(c.options);
    const int pages = static_cast<int>(c.pages.size());
    int cutsBefore = 0;
    for (const stream::Command& command : decoded.commands) {
      if (command.op != stream::Op::RasterBlock && command.op != stream::Op::Cut) continue;
      const std::size_t end = command.offset + command.length;
      const bool cut = command.op == stream::Op::Cut;
      const Feed& feed = everyFeed()[run++ % everyFeed().size()];
      SCOPED_TRACE(std::string(cut ? "inside the cut at " : "inside the block at ") + std::to_string(command.offset) +
                   ", " + feed.name);

      CancelFlag cancel;
      CancellingPrinter printer(cancel, command.offset + 1, 1);
      PushedJob outcome = pushJob(options, c.pages, feed, printer, cancel);
      const Bytes& bytes = printer.bytes();
      EXPECT_TRUE(sameStream(withCancel({whole.data(), end}), bytes));
      expectCancelledStream(bytes);

      // A page whose cut went out was printed; a cancel after a cut is
      // taken as the next page begins, or as the job finishes.
      const int printed = cutsBefore + (cut ? 1 : 0);
      std::vector<std::string> events = printedEvents(printed);
      events.push_back("cancelled");
      EXPECT_EQ(outcome.events, events);
      expectResult(outcome.result, std::min(printed + 1, pages), printed, true, JobFailure::None);
      if (cut) ++cutsBefore;
    }
  }
}

// The same cancels on a printer stream that gathers small commands before
// handing them on: the cancel is seen at some later command, and the
// stream is still the filter's up to a command's end, then the sequence.
TEST(CancelledJob, AtABlockBoundaryOfAGatheringStreamEndsAtACommandEnd) {
  const std::vector<RasterPage> pages = {stretchedPage(24, 600, {{0, 9}, {20, 36}, {300, 400}}, 50),
                                         stretchedPage(200, 300, {{10, 20}, {30, 40}}, 51)};
  for (const char* options : {"DiscardEmpty=1", "RotateDegrees=90 DiscardEmpty=1", "RotateDegrees=180"}) {
    SCOPED_TRACE(options);
    const Bytes whole = filterOutput(pages, options, 0);
    const stream::Decoded decoded = stream::decode(whole);
    ASSERT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
    std::vector<std::size_t> commandEnds;
    for (const stream::Command& command : decoded.commands) commandEnds.push_back(command.offset + command.length);
    const JobOptions jobOptions = ppdOptions(options);
    for (std::size_t after = 1; after < whole.size(); after += whole.size() / 23) {
      SCOPED_TRACE("after " + std::to_string(after) + " bytes");
      CancelFlag cancel;
      CancellingPrinter printer(cancel, after, 4096);
      PushedJob outcome = pushJob(jobOptions, pages, everyFeed()[after % everyFeed().size()], printer, cancel);
      const Bytes& bytes = printer.bytes();
      expectCancelledStream(bytes);
      ASSERT_GE(bytes.size(), after + kCancelFillBytes + 2);
      const std::size_t cutAt = bytes.size() - kCancelFillBytes - 2;
      EXPECT_NE(std::find(commandEnds.begin(), commandEnds.end(), cutAt), commandEnds.end());
      EXPECT_TRUE(sameStream(withCancel({whole.data(), std::min(cutAt, whole.size())}), bytes));
      EXPECT_TRUE(outcome.result.cancelled);
      EXPECT_EQ(outcome.events.back(), "cancelled");
    }
  }
}

}  // namespace

// A producer that says it wrote more rows than the room it was handed held
// gets only those rows counted: the page breaks off, and nothing beyond the
// room is read.
TEST(PushedJob, RowsWrittenBeyondTheRoomAreNotCounted) {
  for (const char* options : {"", "DiscardEmpty=1"}) {
    SCOPED_TRACE(options);
    RecordingReporter reporter;
    const veltra::printer::NeverCancelled cancel;
    veltra::printer::MemoryOutputStream printer;
    veltra::Job job(veltra::filter::readJobOptions(testPpdPath().c_str(), options).options, printer, cancel,
                    reporter);
    ASSERT_TRUE(job.beginPage({64, 1000, 8}));
    const std::span<std::uint8_t> room = job.rowSpace(1);
    ASSERT_EQ(room.size(), 8u);
    std::fill(room.begin(), room.end(), 0xFF);
    job.rowsWritten(1000);
    job.endPage();
    const JobResult result = job.finish();
    EXPECT_EQ(reporter.events, std::vector<std::string>{"broke off 1 after 1 of 1000 rows"});
    EXPECT_TRUE(result.failed);
  }
}
