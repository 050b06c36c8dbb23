// Output that cannot reach the printer: a full disk behind standard output,
// and a printer connection (a pipe) that its reader closes in the middle of
// the job. The filter must say so with one "ERROR:" line and fail the job,
// never report it printed, and never die of SIGPIPE.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_stream.hpp"
#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"
#include "support/test_ppd.hpp"

extern char** environ;

using namespace veltra::test;

namespace {

RasterPage randomPage(unsigned width, unsigned height, unsigned seed) {
  RasterPage page = RasterPage::blank(width, height);
  page.fillRandom(seed);
  return page;
}

// The filter with its standard output on `outputPath` (the runner only
// offers pipes), the raster as a file, messages collected in a file.
FilterResult runWithOutputOn(const std::string& outputPath, const std::vector<std::uint8_t>& raster,
                             const std::string& options) {
  TempDir dir;
  const std::string rasterFile = dir.file("job.ras");
  const std::string messagesFile = dir.file("messages");
  writeFile(rasterFile, raster);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, messagesFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  FilterResult result = spawnFilter(actions, {"42", "tester", "label", "1", options, rasterFile});
  posix_spawn_file_actions_destroy(&actions);
  std::vector<std::uint8_t> messages = readFile(messagesFile);
  result.messages.assign(messages.begin(), messages.end());
  return result;
}

// The job failed because of its output: it ends with one "ERROR:" line that
// names the failure, after the pages that did reach the printer.
void expectWriteFailure(const FilterResult& result, int error, const std::string& pagesBefore = "") {
  EXPECT_EQ(result.signal, 0) << "the filter died of signal " << result.signal;
  EXPECT_EQ(result.exitStatus, 1);
  ASSERT_TRUE(result.messages.starts_with(pagesBefore)) << result.messages;
  const std::string last = result.messages.substr(pagesBefore.size());
  EXPECT_TRUE(last.starts_with("ERROR: ")) << result.messages;
  EXPECT_NE(last.find(std::strerror(error)), std::string::npos) << result.messages;
  EXPECT_EQ(last.find('\n'), last.size() - 1) << "more than one line after the error: " << result.messages;
  EXPECT_EQ(result.messages.find("INFO: Ready to print."), std::string::npos);
}

}  // namespace

TEST(OutputFailure, FullDiskFailsTheJob) {
  struct Case {
    const char* name;
    std::vector<RasterPage> pages;
    std::string options;
  };
  const std::vector<Case> cases = {
      {"one small page", {randomPage(64, 10, 1)}, ""},
      {"three pages", {randomPage(64, 10, 2), randomPage(64, 10, 3), randomPage(64, 10, 4)}, ""},
      {"a block larger than any buffer", {randomPage(2400, 4000, 5)}, ""},
      {"a compacted page", {randomPage(64, 10, 6)}, "DiscardEmpty=1"},
      {"a turned page", {randomPage(64, 40, 7)}, "RotateDegrees=180"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectWriteFailure(runWithOutputOn("/dev/full", makeRaster(c.pages), c.options), ENOSPC);
  }
}

TEST(OutputFailure, ReaderClosingThePipeFailsTheJob) {
  const RasterPage small = randomPage(64, 10, 8);
  const RasterPage large = randomPage(2400, 4000, 9);  // a block of 1.2 MB: more than a pipe holds
  const std::size_t firstPageBytes = directJob({small}).size();
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<RasterPage> pages;
    std::size_t readBeforeClosing;
    std::string pagesBefore;
  };
  const std::vector<Case> cases = {
      {"closed before the job starts", {small, large}, 0, ""},
      {"closed inside a large block", {large, small}, 1, ""},
      {"closed after the first page", {small, large}, firstPageBytes, "PAGE: 1 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rasterFile = dir.file("job.ras");
    writeFile(rasterFile, makeRaster(c.pages));
    FilterProcess filter({}, rasterFile);
    filter.closeInput();
    filter.readOutput(c.readBeforeClosing);
    filter.closeOutput();
    expectWriteFailure(filter.finish(), EPIPE, c.pagesBefore);
  }
}

// A parent that left the printer connection non-blocking: a write that
// would block is waited out, not taken for a failure, and every byte
// reaches a printer that reads slowly.
TEST(NonBlockingOutput, EveryByteReachesASlowReader) {
  const std::vector<RasterPage> pages = {randomPage(1600, 400, 21), randomPage(1600, 300, 22)};
  for (const char* options : {"", "DiscardEmpty=1", "RotateDegrees=90"}) {
    SCOPED_TRACE(options);
    FilterRun plain;
    plain.options = options;
    const std::vector<std::uint8_t> expected = runFilter(makeRaster(pages), plain).output;

    TempDir dir;
    const std::string rasterFile = dir.file("job.ras");
    const std::string messagesFile = dir.file("messages");
    writeFile(rasterFile, makeRaster(pages));
    int connection[2];
    ASSERT_EQ(pipe2(connection, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(connection[1], F_SETFL, O_NONBLOCK), 0);
    std::vector<std::uint8_t> received;
    std::thread printer([&] {
      std::uint8_t piece[4096];
      for (ssize_t n; (n = read(connection[0], piece, sizeof piece)) > 0;) {
        received.insert(received.end(), piece, piece + n);
        usleep(200);
      }
    });

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, connection[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, messagesFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const FilterResult result = spawnFilter(actions, {"42", "tester", "label", "1", options, rasterFile});
    posix_spawn_file_actions_destroy(&actions);
    close(connection[1]);
    printer.join();
    close(connection[0]);

    const std::vector<std::uint8_t> messages = readFile(messagesFile);
    EXPECT_EQ(result.exitStatus, 0) << std::string(messages.begin(), messages.end());
    EXPECT_TRUE(sameStream(expected, received));
  }
}
