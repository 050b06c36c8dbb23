// CUPS cancels a job with SIGTERM. These tests signal a running filter at
// the points that matter for the printer: while a page's rows are still
// coming in, while a large raster block is going out to a slow printer,
// between pages, and twice in a row. The printer must be left in a known
// state (600 x 00, then 1B 40, at a command boundary) and the job must end.
//
// Timing: the tests wait generously for the filter to reach the point they
// want before signalling, and never judge how fast anything is.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_stream.hpp"
#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"
#include "tools/stream_decoder.hpp"

using namespace veltra::test;
using namespace std::chrono_literals;

namespace {

const char* const kReady = "INFO: Ready to print.\n";
// A raster stream begins with its sync word and the first page header.
constexpr std::size_t kStreamHeadBytes = 4 + 1796;

RasterPage randomPage(unsigned width, unsigned height, unsigned seed) {
  RasterPage page = RasterPage::blank(width, height);
  page.fillRandom(seed);
  return page;
}

std::string procField(pid_t pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return line.substr(key.size());
  return {};
}

// Whether the filter has its SIGTERM catch installed: it does exactly while a
// page is going to the printer.
bool catchesSigterm(pid_t pid) {
  std::string mask = procField(pid, "status", "SigCgt:");
  if (mask.empty()) return false;
  return (std::stoull(mask, nullptr, 16) >> (SIGTERM - 1)) & 1u;
}

// Whether the filter is blocked (waiting for input or for its reader).
bool sleeping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

void waitUntil(const std::function<bool()>& condition, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the filter never got " << what;
    std::this_thread::sleep_for(5ms);
  }
  // Settle: whatever the filter does on the way to blocking is long done.
  std::this_thread::sleep_for(300ms);
}

// The first bytes of every job: 1B 40, the page's settings and top feed.
ExpectedStream pageStart() {
  ExpectedStream expected;
  expected.initialize().settings(PrinterSettings::testPpdDefaults()).topFeed();
  return expected;
}

}  // namespace

// The page's rows have only partly arrived: the sequence goes out after the
// top feed, no block and no cut follow, and nothing of later pages.
TEST(Cancel, WhileTheRowsOfAPageAreRead) {
  const std::vector<RasterPage> pages = {randomPage(64, 400, 1), randomPage(64, 50, 2)};
  struct Case {
    const char* name;
    Compression compression;
    bool sendTheRest;  // else the input is closed after the signal
    int signals;
    std::string options = "";
  };
  const std::vector<Case> cases = {
      {"uncompressed, the rest follows", Compression::Uncompressed, true, 1},
      {"uncompressed, the input closes", Compression::Uncompressed, false, 1},
      {"compressed, the rest follows", Compression::Compressed, true, 1},
      {"compressed, the input closes", Compression::Compressed, false, 1},
      {"two signals in a row", Compression::Uncompressed, true, 2},
      {"two signals in a row, the input closes", Compression::Compressed, false, 2},
      // A buffered page never reaches the printer: its settings stay in the
      // page buffer, and the sequence follows the job's 1B 40.
      {"compaction", Compression::Uncompressed, true, 1, "DiscardEmpty=1"},
      {"compaction, two signals", Compression::Compressed, false, 2, "DiscardEmpty=1"},
      {"half turn", Compression::Uncompressed, true, 1, "RotateDegrees=180"},
      {"quarter turn, fitted", Compression::Uncompressed, false, 1, "RotateDegrees=90"},
      {"quarter turn, rescaled", Compression::Compressed, true, 1, "RotateDegrees=270 UserResize=1"},
      {"quarter turn and compaction", Compression::Uncompressed, true, 2, "RotateDegrees=90 DiscardEmpty=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> raster = makeRaster(pages, c.compression);
    const std::size_t firstPart = kStreamHeadBytes + (raster.size() - kStreamHeadBytes) / 4;
    FilterRun run;
    run.options = c.options;
    FilterProcess filter(run);
    ASSERT_TRUE(filter.writeInput({raster.begin(), raster.begin() + static_cast<long>(firstPart)}));
    ASSERT_NO_FATAL_FAILURE(
        waitUntil([&] { return catchesSigterm(filter.pid()) && sleeping(filter.pid()); }, "into the page"));
    for (int i = 0; i < c.signals; ++i) filter.signal(SIGTERM);
    std::this_thread::sleep_for(300ms);
    // The filter may end without reading the rest: a failed write is fine.
    if (c.sendTheRest) filter.writeInput({raster.begin() + static_cast<long>(firstPart), raster.end()});
    filter.closeInput();
    FilterResult result = filter.finish();

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.messages, kReady);
    ExpectedStream expected = c.options.empty() ? pageStart() : ExpectedStream().initialize();
    EXPECT_TRUE(sameStream(expected.cancel().bytes(), result.output));
  }
}

// The page is going out to a printer that takes it slowly: the raster
// block in progress is finished (the printer would read the sequence as
// image data otherwise), then the sequence, and no cut. A buffered page is
// written by its stages after the whole page has been read; the block they
// are writing is finished the same way.
TEST(Cancel, WhileALargeBlockIsWrittenToASlowReader) {
  const RasterPage page = randomPage(1600, 20000, 3);  // a block of 4 MB
  TempDir dir;
  const std::string rasterFile = dir.file("job.ras");
  const std::vector<std::uint8_t> raster = makeRaster({page, randomPage(64, 10, 4)});
  writeFile(rasterFile, raster);
  const std::size_t startBytes = pageStart().bytes().size();

  struct Case {
    const char* options;
    int signals;
  };
  for (const Case& c : {Case{"", 1}, Case{"", 2}, Case{"DiscardEmpty=1", 1}, Case{"RotateDegrees=180", 2},
                        Case{"RotateDegrees=90", 1}, Case{"RotateDegrees=270 UserResize=1", 1},
                        Case{"RotateDegrees=90 DiscardEmpty=1", 2}}) {
    SCOPED_TRACE(std::string(c.options) + ", " + std::to_string(c.signals) + " signal(s)");
    FilterRun run;
    run.options = c.options;
    // What the printer gets up to the first page's cut, uncancelled.
    const std::vector<std::uint8_t> whole = runFilter(raster, run).output;
    const veltra::stream::Decoded decoded = veltra::stream::decode(whole);
    const auto cut = std::find_if(decoded.commands.begin(), decoded.commands.end(),
                                  [](const auto& command) { return command.op == veltra::stream::Op::Cut; });
    ASSERT_NE(cut, decoded.commands.end());

    FilterProcess filter(run, rasterFile);
    filter.closeInput();
    // Output comes only once the block is being written; a pipe holds far
    // less than the block, so from here the filter waits for its reader.
    filter.readOutput(startBytes);
    ASSERT_NO_FATAL_FAILURE(waitUntil([&] { return sleeping(filter.pid()); }, "blocked on its output"));
    ASSERT_TRUE(catchesSigterm(filter.pid()));
    ASSERT_LT(filter.outputSoFar().size(), cut->offset / 2) << "the block was not in progress";
    for (int i = 0; i < c.signals; ++i) filter.signal(SIGTERM);
    std::this_thread::sleep_for(300ms);
    FilterResult result = filter.finish();

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.messages, kReady);
    ExpectedStream expected;
    expected.raw({whole.begin(), whole.begin() + static_cast<long>(cut->offset)}).cancel();
    EXPECT_TRUE(sameStream(expected.bytes(), result.output));
  }
}

// Between pages the filter has the disposition it was started with (here
// the default): SIGTERM ends it on the spot, with no sequence. The page
// before has reached the printer whole.
TEST(Cancel, BetweenPagesEndsTheFilterAsItWasStarted) {
  const RasterPage first = randomPage(64, 100, 5);
  const RasterPage second = randomPage(64, 100, 6);
  struct Case {
    Compression compression;
    const char* options;
  };
  for (const Case& c : {Case{Compression::Uncompressed, ""}, Case{Compression::Compressed, ""},
                        Case{Compression::Uncompressed, "DiscardEmpty=1"}, Case{Compression::Compressed, "RotateDegrees=180"},
                        Case{Compression::Uncompressed, "RotateDegrees=90 UserResize=1 DiscardEmpty=1"}}) {
    SCOPED_TRACE(std::string(c.compression == Compression::Compressed ? "compressed" : "uncompressed") + " " +
                 c.options);
    const std::vector<std::uint8_t> firstPage = makeRaster({first}, c.compression);
    const std::vector<std::uint8_t> both = makeRaster({first, second}, c.compression);
    ASSERT_TRUE(std::equal(firstPage.begin(), firstPage.end(), both.begin()));

    FilterRun run;
    run.options = c.options;
    FilterProcess filter(run);
    ASSERT_TRUE(filter.writeInput(firstPage));
    const std::vector<std::uint8_t> expected = runFilter(firstPage, run).output;
    filter.readOutput(expected.size());
    ASSERT_NO_FATAL_FAILURE(waitUntil([&] { return !catchesSigterm(filter.pid()) && sleeping(filter.pid()); },
                                      "to the next header"));
    filter.signal(SIGTERM);
    FilterResult result = filter.finish();

    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.messages, "PAGE: 1 1\n");
    EXPECT_TRUE(sameStream(expected, result.output));
  }
}
