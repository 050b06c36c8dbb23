// Faults around the filter, the way a broken system presents them: a PPD
// that is missing or garbage, an options string of junk, a raster "file"
// that is a directory or not a raster stream, standard output or standard
// error not open at all, and CUPS's SIGTERM or the printer connection going
// away at random moments across many runs. In every case the filter must
// not crash, must say what went wrong where CUPS expects a message, must end
// with the status CUPS expects, and must leave a printer stream that the
// strict decoder reads cleanly (only a process killed by SIGTERM outside a
// page may leave a stream cut short).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_stream.hpp"
#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"
#include "support/test_ppd.hpp"
#include "tools/stream_decoder.hpp"

using namespace veltra::test;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

const char* const kReady = "INFO: Ready to print.\n";
const char* const kNoPages = "ERROR: No pages found!\n";

RasterPage randomPage(unsigned width, unsigned height, unsigned seed) {
  RasterPage page = RasterPage::blank(width, height);
  page.fillRandom(seed);
  return page;
}

::testing::AssertionResult decodesCleanly(const Bytes& output) {
  const veltra::stream::Decoded decoded = veltra::stream::decode(output);
  if (decoded.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << veltra::stream::describeProblems(decoded);
}

bool isPrefix(const Bytes& prefix, const Bytes& of) {
  return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

std::string ppdText(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::string& path, const std::string& text) {
  writeFile(path, Bytes(text.begin(), text.end()));
}

}  // namespace

// A PPD that cannot be opened leaves every option without a value: the job
// prints in direct mode with each setting sent as FF, and the queue's
// administrator is warned. A FIFO in the PPD's place is not waited on. A
// PPD that opens but is damaged may give any settings, but the job still
// prints cleanly.
TEST(Faults, BrokenPpd) {
  TempDir dir;
  const std::string good = ppdText(testPpdPath());
  std::mt19937 random(7);
  std::string garbage(20000, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  writeText(dir.file("garbage.ppd"), garbage);
  writeText(dir.file("empty.ppd"), "");
  writeText(dir.file("truncated.ppd"), good.substr(0, good.size() / 2));
  writeText(dir.file("headless.ppd"), good.substr(good.find('\n') + 1));
  writeText(dir.file("includes-itself.ppd"), good + "*Include: \"" + dir.file("includes-itself.ppd") + "\"\n");
  writeText(dir.file("unclosed-ui.ppd"), good.substr(0, good.rfind("*CloseUI")));
  std::string hugeChoice = good;
  hugeChoice.replace(hugeChoice.find("*DefaultPrintDensity: 3"), 23, "*DefaultPrintDensity: " + std::string(5000, '9'));
  writeText(dir.file("huge-choice.ppd"), hugeChoice);
  mkdir(dir.file("directory.ppd").c_str(), 0700);
  mkfifo(dir.file("fifo.ppd").c_str(), 0600);

  struct Case {
    std::string name;
    std::string ppd;
    bool unreadable;  // no option has a value: every setting goes out as FF
  };
  std::vector<Case> cases = {
      {"not set", "", true},
      {"missing", dir.file("missing.ppd"), true},
      {"a directory", dir.file("directory.ppd"), true},
      {"a FIFO", dir.file("fifo.ppd"), true},
      {"empty", dir.file("empty.ppd"), true},
      {"binary garbage", dir.file("garbage.ppd"), true},
      {"without its first line", dir.file("headless.ppd"), true},
      {"cut off in the middle", dir.file("truncated.ppd"), false},
      {"including itself", dir.file("includes-itself.ppd"), false},
      {"an option left open", dir.file("unclosed-ui.ppd"), false},
      {"a default of 5000 digits", dir.file("huge-choice.ppd"), true},
  };
  // Permissions bind everyone but root.
  if (geteuid() != 0) {
    writeText(dir.file("unreadable.ppd"), good);
    chmod(dir.file("unreadable.ppd").c_str(), 0);
    cases.push_back({"unreadable", dir.file("unreadable.ppd"), true});
  }
  const std::vector<RasterPage> pages = {randomPage(64, 20, 1), randomPage(64, 10, 2)};
  const Bytes raster = makeRaster(pages);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRun run;
    run.ppd = c.ppd;
    run.options = "RotateDegrees=90 DiscardEmpty=1";
    const FilterResult result = runFilter(raster, run);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 0) << result.messages;
    EXPECT_TRUE(result.messages.ends_with(kReady)) << result.messages;
    EXPECT_TRUE(decodesCleanly(result.output));
    const bool warned = result.messages.starts_with("WARNING: ") &&
                        result.messages.find("the printer's own settings apply") != std::string::npos;
    EXPECT_EQ(warned, c.unreadable) << result.messages;
    if (c.unreadable) {
      EXPECT_TRUE(sameStream(directJob(pages, PrinterSettings::unset()), result.output));
      if (!c.ppd.empty()) {
        EXPECT_NE(result.messages.find(c.ppd), std::string::npos) << result.messages;
      }
    }
  }
}

// Junk in the options string: options the PPD does not know or cannot
// take are ignored and the PPD's defaults apply.
TEST(Faults, OptionsStringOfJunk) {
  std::mt19937 random(11);
  std::string binary(4000, 'x');
  for (char& c : binary) c = static_cast<char>(1 + random() % 255);  // argv holds no NUL
  std::string duplicates;
  for (int i = 0; i < 2000; ++i) duplicates += i % 2 ? "DiscardEmpty=banana " : "RotateDegrees=banana ";
  std::string longValue = "PrintDensity=" + std::string(100000, '7');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"binary bytes", binary},
      {"unbalanced quotes and braces", "PrintDensity=\"3 RotateDegrees={90 DiscardEmpty='1 \\"},
      {"values that are not choices", "RotateDegrees=90=90 DiscardEmpty= UserResize==1 PrintLog=yes"},
      {"only separators", " = == , ,, = "},
      {"an option name without end", std::string(100000, 'R')},
      {"a value of 100000 digits", longValue},
      {"thousands of repeats", duplicates},
  };
  const std::vector<RasterPage> pages = {randomPage(64, 20, 3)};
  const Bytes raster = makeRaster(pages);
  for (const auto& [name, options] : cases) {
    SCOPED_TRACE(name);
    FilterRun run;
    run.options = options;
    const FilterResult result = runFilter(raster, run);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 0) << result.messages;
    EXPECT_EQ(result.messages, std::string("PAGE: 1 1\n") + kReady);
    EXPECT_TRUE(decodesCleanly(result.output));
  }
}

// Input that holds no page, as a file argument or on standard input: the
// job has no pages, and nothing reaches the printer.
TEST(Faults, InputWithoutAPage) {
  TempDir dir;
  mkdir(dir.file("directory").c_str(), 0700);
  const Bytes page = makeRaster({randomPage(64, 20, 4)});
  const Bytes uncompressed = makeRaster({randomPage(64, 20, 4)}, Compression::Uncompressed);
  std::string text = "%!PS-Adobe-3.0\n%%Pages: 1\nshowpage\n";
  struct Case {
    std::string name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"a PostScript file", Bytes(text.begin(), text.end())},
      {"a sync word alone", Bytes(page.begin(), page.begin() + 4)},
      {"half a page header", Bytes(page.begin(), page.begin() + 900)},
      {"a page header cut one byte short", Bytes(uncompressed.begin(), uncompressed.begin() + 4 + 1795)},
      {"an unknown sync word", [&] {
         Bytes b = uncompressed;
         b[0] = 'X';
         return b;
       }()},
  };
  for (const Case& c : cases) {
    for (Input input : {Input::File, Input::StandardInput}) {
      SCOPED_TRACE(c.name + (input == Input::File ? " (file)" : " (standard input)"));
      FilterRun run;
      run.input = input;
      const FilterResult result = runFilter(c.bytes, run);
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.messages, kNoPages);
      EXPECT_TRUE(result.output.empty());
    }
  }
  for (const std::string& path : {dir.file("directory"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    FilterRun run;
    run.arguments = std::vector<std::string>{"42", "tester", "label", "1", "", path};
    FilterProcess filter(run);
    filter.closeInput();
    const FilterResult result = filter.finish();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.messages, kNoPages);
    EXPECT_TRUE(result.output.empty());
  }
}

namespace {

// The filter started with some of its standard descriptors not open at all.
FilterResult runWithClosed(bool stdoutOpen, bool stderrOpen, bool rasterOnStdin, const std::string& options,
                        const Bytes& raster) {
  TempDir dir;
  const std::string rasterFile = dir.file("job.ras");
  const std::string outputFile = dir.file("output");
  const std::string messagesFile = dir.file("messages");
  writeFile(rasterFile, raster);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (rasterOnStdin)
    posix_spawn_file_actions_addopen(&actions, 0, rasterFile.c_str(), O_RDONLY, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutOpen)
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  else
    posix_spawn_file_actions_addclose(&actions, 1);
  if (stderrOpen)
    posix_spawn_file_actions_addopen(&actions, 2, messagesFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  else
    posix_spawn_file_actions_addclose(&actions, 2);

  std::vector<std::string> args = {"42", "tester", "label", "1", options};
  if (!rasterOnStdin) args.push_back(rasterFile);
  FilterResult result = spawnFilter(actions, args);
  posix_spawn_file_actions_destroy(&actions);
  result.output = readFile(outputFile);
  const Bytes messages = readFile(messagesFile);
  result.messages.assign(messages.begin(), messages.end());
  return result;
}

// The job failed for want of a printer, and said so.
void expectNoPrinterFailure(const FilterResult& result) {
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitStatus, 1) << result.messages;
  EXPECT_NE(result.messages.find("ERROR: "), std::string::npos) << result.messages;
  EXPECT_EQ(result.messages.find("INFO:"), std::string::npos) << result.messages;
}

}  // namespace

// Without standard output there is no printer: the job fails and says so,
// whatever file the filter opens in the place of standard output. Without
// standard error the job still prints.
TEST(Faults, StandardDescriptorsNotOpen) {
  const std::vector<RasterPage> pages = {randomPage(64, 20, 5)};
  const Bytes raster = makeRaster(pages);
  struct Case {
    const char* name;
    bool rasterOnStdin;
    const char* options;
  };
  const Case noOutput[] = {
      {"raster file", false, ""},
      {"raster on standard input", true, ""},
      {"raster file, buffered", false, "DiscardEmpty=1"},
      {"raster on standard input, buffered", true, "RotateDegrees=180"},
  };
  for (const Case& c : noOutput) {
    SCOPED_TRACE(std::string("standard output not open, ") + c.name);
    expectNoPrinterFailure(runWithClosed(false, true, c.rasterOnStdin, c.options, raster));
  }
  for (bool rasterOnStdin : {false, true}) {
    SCOPED_TRACE(std::string("standard error not open, ") + (rasterOnStdin ? "raster on standard input" : "raster file"));
    const FilterResult result = runWithClosed(true, false, rasterOnStdin, "", raster);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(sameStream(directJob(pages), result.output));
  }
}

// The debug log is the first file the filter opens itself once the raster
// is on standard input: without standard output it would take descriptor
// 1, and the printer stream would go into the log while the job reports
// success.
TEST(Faults, StandardOutputNotOpenWithTheDebugLogOn) {
  const Bytes raster = makeRaster({randomPage(64, 20, 5)});
  std::remove(debugLogPath().c_str());
  expectNoPrinterFailure(runWithClosed(false, true, true, "PrintLog=1", raster));
  const Bytes log = readFile(debugLogPath());
  std::remove(debugLogPath().c_str());
  const Bytes initialize{0x1B, 0x40};
  EXPECT_EQ(std::search(log.begin(), log.end(), initialize.begin(), initialize.end()), log.end())
      << "the printer stream went into the debug log";
}

namespace {

// A job through a pipe that comes in pieces with pauses between them, so
// that a signal sent at a random moment can find the filter anywhere: in
// start-up, inside a page's rows, writing a block, between pages, at the
// end.
struct PacedJob {
  Bytes raster;
  std::vector<std::size_t> pieceEnds;  // where the pauses fall
  FilterRun run;
};

void feed(FilterProcess& filter, const PacedJob& job) {
  std::size_t start = 0;
  for (std::size_t end : job.pieceEnds) {
    if (!filter.writeInput(Bytes(job.raster.begin() + static_cast<long>(start), job.raster.begin() + static_cast<long>(end))))
      break;  // the filter is gone or stopped reading
    start = end;
    std::this_thread::sleep_for(2ms);
  }
  filter.closeInput();
}

struct Reference {
  Bytes output;
  std::string messages;
};

// What one run under a SIGTERM at a random moment may come to.
enum class Outcome { Completed, Cancelled, Killed };

// Judges one run against the job's uncancelled result; returns the outcome,
// or adds a failure.
Outcome judgeSignalledRun(const FilterResult& result, const Reference& reference) {
  using veltra::stream::Op;
  if (result.signal == SIGTERM) {
    // Killed between pages: what was written is the job's first pages,
    // every command of them complete.
    EXPECT_EQ(result.exitStatus, -1);
    EXPECT_TRUE(isPrefix(result.output, reference.output)) << "a killed job's stream is not the start of the job";
    const veltra::stream::Decoded decoded = veltra::stream::decode(result.output);
    EXPECT_TRUE(decoded.ok()) << veltra::stream::describeProblems(decoded);
    return Outcome::Killed;
  }
  EXPECT_EQ(result.signal, 0) << "died of signal " << result.signal;
  EXPECT_EQ(result.exitStatus, 0) << result.messages;
  EXPECT_TRUE(result.messages.ends_with(kReady)) << result.messages;
  EXPECT_EQ(result.messages.find("ERROR:"), std::string::npos) << result.messages;
  const veltra::stream::Decoded decoded = veltra::stream::decode(result.output);
  EXPECT_TRUE(decoded.ok()) << veltra::stream::describeProblems(decoded);
  const bool cancelled = !decoded.commands.empty() && decoded.commands.back().op == Op::CancelSequence;
  if (!cancelled) {
    EXPECT_TRUE(sameStream(reference.output, result.output));
    EXPECT_EQ(result.messages, reference.messages);
    return Outcome::Completed;
  }
  // Cancelled: the job up to a command boundary, then the cancel sequence
  // and nothing else. A buffered page is sent whole or not at all, unless
  // the cancel came while its stages were writing it.
  const std::size_t before = decoded.commands.back().offset;
  const Bytes start(result.output.begin(), result.output.begin() + static_cast<long>(before));
  EXPECT_TRUE(isPrefix(start, reference.output)) << "the stream before the cancel is not the start of the job";
  return Outcome::Cancelled;
}

}  // namespace

// CUPS may send SIGTERM at any moment. Caught during a page, it cancels the
// job: the printer gets the cancel sequence at a command boundary and the
// filter ends with status 0 and "INFO: Ready to print.". Outside a page it
// ends the filter as SIGTERM ends any process. Hundreds of runs, at random
// moments, one or two signals each.
TEST(Faults, SigtermAtRandomMoments) {
  const std::vector<RasterPage> pages = {randomPage(400, 120, 6), randomPage(64, 40, 7), randomPage(400, 90, 8)};
  const Bytes raster = makeRaster(pages, Compression::Uncompressed);
  std::vector<std::size_t> pieceEnds;
  for (std::size_t end = 1000; end < raster.size(); end += 997) pieceEnds.push_back(end);
  pieceEnds.push_back(raster.size());

  struct Mode {
    const char* name;
    const char* options;
  };
  const Mode modes[] = {
      {"direct", ""},
      {"compacted", "DiscardEmpty=1"},
      {"turned", "RotateDegrees=90"},
      {"half turn", "RotateDegrees=180"},
      {"turned, rescaled and compacted", "RotateDegrees=270 UserResize=1 DiscardEmpty=1"},
  };
  constexpr int kRunsPerMode = 100;
  constexpr int kWorkers = 4;
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    PacedJob job{raster, pieceEnds, {}};
    job.run.options = mode.options;
    job.run.input = Input::StandardInput;
    const FilterResult plain = runFilter(raster, job.run);
    ASSERT_EQ(plain.exitStatus, 0) << plain.messages;
    const Reference reference{plain.output, plain.messages};

    // How long a paced job takes, so that the moments cover all of it.
    const auto started = std::chrono::steady_clock::now();
    {
      FilterProcess filter(job.run);
      feed(filter, job);
      filter.finish();
    }
    const auto lifetime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    std::map<Outcome, int> outcomes;
    std::mutex lock;
    std::atomic<int> next{0};
    auto worker = [&](unsigned seed) {
      std::mt19937 random(seed);
      while (next++ < kRunsPerMode) {
        const auto moment = std::chrono::microseconds(random() % (lifetime.count() + 1));
        const bool twice = random() % 4 == 0;
        FilterProcess filter(job.run);
        std::thread feeder([&] { feed(filter, job); });
        std::this_thread::sleep_for(moment);
        filter.signal(SIGTERM);
        if (twice) {
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
          filter.signal(SIGTERM);
        }
        feeder.join();
        const FilterResult result = filter.finish();
        const std::lock_guard<std::mutex> hold(lock);
        SCOPED_TRACE("signal " + std::to_string(moment.count()) + " us after the start" + (twice ? ", twice" : ""));
        ++outcomes[judgeSignalledRun(result, reference)];
      }
    };
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < kWorkers; ++w) workers.emplace_back(worker, 100 * w + 1);
    for (auto& w : workers) w.join();
    std::cout << mode.name << ": " << outcomes[Outcome::Cancelled] << " cancelled, " << outcomes[Outcome::Killed]
              << " killed, " << outcomes[Outcome::Completed] << " completed (job lifetime " << lifetime.count()
              << " us)\n";
  }
}

// The printer connection closes after a random part of the job has been
// read: the filter either got the whole job into the pipe first, or it
// fails the job with an "ERROR:" line; it never dies of SIGPIPE.
TEST(Faults, PipeClosingAtRandomMoments) {
  const std::vector<RasterPage> pages = {randomPage(1600, 300, 9), randomPage(1600, 300, 10)};
  TempDir dir;
  const std::string rasterFile = dir.file("job.ras");
  writeFile(rasterFile, makeRaster(pages));
  const Bytes whole = directJob(pages);
  std::mt19937 random(12);
  for (const char* options : {"", "DiscardEmpty=1", "RotateDegrees=180"}) {
    for (int i = 0; i < 20; ++i) {
      const std::size_t readBeforeClosing = random() % whole.size();
      SCOPED_TRACE(std::string(options) + ", closed after " + std::to_string(readBeforeClosing) + " bytes");
      FilterRun run;
      run.options = options;
      FilterProcess filter(run, rasterFile);
      filter.closeInput();
      filter.readOutput(readBeforeClosing);
      filter.closeOutput();
      const FilterResult result = filter.finish();
      EXPECT_EQ(result.signal, 0) << "died of signal " << result.signal;
      if (result.exitStatus == 0) {
        EXPECT_TRUE(result.messages.ends_with(kReady)) << result.messages;
        continue;
      }
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_NE(result.messages.find("ERROR: "), std::string::npos) << result.messages;
      EXPECT_NE(result.messages.find(std::strerror(EPIPE)), std::string::npos) << result.messages;
      EXPECT_EQ(result.messages.find("INFO:"), std::string::npos) << result.messages;
    }
  }
}
