// The debug log that PrintLog=1 switches on. It has one fixed path in the
// shared temporary directory, so every test here owns that path for its
// run: whatever was there is moved aside first and put back afterwards.
// These tests must not run in parallel with each other (the build gives
// them one lock).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/expected_stream.hpp"
#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"
#include "support/test_ppd.hpp"

using namespace veltra::test;
namespace fs = std::filesystem;

namespace {

std::string readText(const std::string& path) {
  std::vector<std::uint8_t> bytes = readFile(path);
  return {bytes.begin(), bytes.end()};
}

void writeText(const std::string& path, const std::string& text) { writeFile(path, {text.begin(), text.end()}); }

bool exists(const std::string& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

RasterPage randomPage(unsigned width, unsigned height, unsigned seed) {
  RasterPage page = RasterPage::blank(width, height);
  page.fillRandom(seed);
  return page;
}

std::string pageLog(int page, const RasterPage& header, unsigned rowsRead) {
  return "\nheader.cupsHeight=" + std::to_string(header.height) +
         ", header.cupsBytesPerLine=" + std::to_string(header.lineBytes()) + "\n" + "\nPAGE: " +
         std::to_string(page) + "  header.NumCopies= " + std::to_string(header.numCopies) + "\n" +
         "\nProcessing block of " + std::to_string(header.height) + ", starting from 0 lines\n" + "\nReaded " +
         std::to_string(rowsRead) + " lines\n";
}

class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (exists(log_)) {
      std::error_code error;
      fs::rename(log_, saved_, error);
      if (error) GTEST_SKIP() << log_ << " belongs to someone else and cannot be moved aside: " << error.message();
      moved_ = true;
    }
    owned_ = true;
  }
  void TearDown() override {
    if (!owned_) return;
    std::error_code ignored;
    fs::remove(log_, ignored);
    if (moved_) fs::rename(saved_, log_, ignored);
  }

  FilterResult run(const std::vector<RasterPage>& pages, const std::string& options,
                   std::optional<std::string> ppd = {}) {
    FilterRun run;
    run.options = options;
    run.ppd = std::move(ppd);
    return runFilter(makeRaster(pages), run);
  }

  const std::string log_ = debugLogPath();
  TempDir dir_;

 private:
  const std::string saved_ = dir_.file("saved-printlog");
  bool moved_ = false;
  bool owned_ = false;
};

}  // namespace

TEST_F(DebugLog, PrintLogOneWritesEveryStepOfTheJob) {
  const std::string logByDefault = writeTestPpd(dir_.path(), {{"PrintLog", "1"}});
  const RasterPage page = randomPage(48, 100, 1);
  struct Case {
    const char* name;
    std::string options;
    std::optional<std::string> ppd;
  };
  for (const Case& c : {Case{"chosen by the job", "PrintLog=1", {}}, Case{"the PPD's default", "", logByDefault}}) {
    SCOPED_TRACE(c.name);
    // A log of an earlier job is emptied, not added to.
    writeText(log_, "an earlier job's log\n");
    FilterResult result = run({page}, c.options, c.ppd);
    EXPECT_EQ(result.exitStatus, 0) << result.messages;
    EXPECT_TRUE(sameStream(directJob({page}), result.output));
    EXPECT_EQ(readText(log_), "\nargv[0]:rastertoveltra\n" + pageLog(1, page, 100));
  }
}

TEST_F(DebugLog, CountsTheRowsOfAPageThatBrokeOff) {
  const RasterPage good = randomPage(16, 4, 2);
  RasterPage broken = randomPage(24, 30, 3);
  broken.rows.resize(std::size_t{broken.lineBytes()} * 7);
  FilterRun options;
  options.options = "PrintLog=1";
  FilterResult result = runFilter(makeRaster({good, broken}, Compression::Uncompressed), options);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(readText(log_), "\nargv[0]:rastertoveltra\n" + pageLog(1, good, 4) + pageLog(2, broken, 7));
}

TEST_F(DebugLog, AnyOtherValueLeavesTheLogAlone) {
  const RasterPage page = randomPage(16, 5, 4);
  struct Case {
    const char* name;
    std::string options;
    std::optional<std::string> ppd;
  };
  const std::vector<Case> cases = {
      {"PrintLog 0", "PrintLog=0", {}},
      {"PrintLog 2", "PrintLog=2", {}},
      {"PrintLog -5", "PrintLog=-5", {}},
      {"PrintLog absent: no PPD", "PrintLog=1", std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool earlierLog : {false, true}) {
      std::error_code ignored;
      fs::remove(log_, ignored);
      if (earlierLog) writeText(log_, "an earlier job's log\n");
      FilterResult result = run({page}, c.options, c.ppd);
      EXPECT_EQ(result.exitStatus, 0) << result.messages;
      if (earlierLog) {
        EXPECT_EQ(readText(log_), "an earlier job's log\n");
      } else {
        EXPECT_FALSE(exists(log_)) << log_ << " was created";
      }
    }
  }
}

// Anyone can plant a link at a fixed path in /tmp: the log must not follow
// it, and the job then runs without a log.
TEST_F(DebugLog, LinkPlantedAtTheLogPathIsNotFollowed) {
  const RasterPage page = randomPage(16, 5, 5);
  const std::string target = dir_.file("victim");
  const std::string missingTarget = dir_.file("not-yet-there");
  writeText(target, "precious\n");
  for (const std::string& linkTo : {target, missingTarget}) {
    SCOPED_TRACE("link to " + linkTo);
    std::error_code ignored;
    fs::remove(log_, ignored);
    fs::create_symlink(linkTo, log_);
    FilterResult result = run({page}, "PrintLog=1");
    EXPECT_EQ(result.exitStatus, 0) << result.messages;
    EXPECT_EQ(result.messages, "PAGE: 1 1\nINFO: Ready to print.\n");
    EXPECT_TRUE(sameStream(directJob({page}), result.output));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(log_)));
  }
  EXPECT_EQ(readText(target), "precious\n");
  EXPECT_FALSE(exists(missingTarget));
}

// Something else than the filter's own file at the log's path: a file of
// another user (planted there to be written into), a hard link to a file
// elsewhere, a FIFO. None is written, emptied or waited on; the job runs
// without a log.
TEST_F(DebugLog, NothingButTheFiltersOwnFileIsWritten) {
  const RasterPage page = randomPage(16, 5, 6);
  const std::string elsewhere = dir_.file("elsewhere");
  struct Case {
    const char* name;
    std::function<bool()> plant;  // false: cannot be set up here
    bool fifo = false;
  };
  const std::vector<Case> cases = {
      {"another user's file",
       [&] {
         if (geteuid() != 0) return false;  // only root can give a file away
         writeText(log_, "theirs\n");
         return chown(log_.c_str(), 65534, 65534) == 0;
       }},
      {"a hard link to a file elsewhere",
       [&] {
         writeText(elsewhere, "theirs\n");
         std::error_code error;
         fs::create_hard_link(elsewhere, log_, error);
         return !error;
       }},
      {"a FIFO", [&] { return mkfifo(log_.c_str(), 0600) == 0; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(log_, ignored);
    if (!c.plant()) {
      std::cout << "not set up here: " << c.name << "\n";
      continue;
    }
    FilterResult result = run({page}, "PrintLog=1");
    EXPECT_EQ(result.exitStatus, 0) << result.messages;
    EXPECT_TRUE(sameStream(directJob({page}), result.output));
    if (!c.fifo) {
      EXPECT_EQ(readText(log_), "theirs\n");
    }
  }
  std::error_code ignored;
  fs::remove(log_, ignored);
}

// A log the filter creates is for its owner's eyes only.
TEST_F(DebugLog, CreatedLogIsReadableByItsOwnerOnly) {
  FilterResult result = run({randomPage(16, 5, 7)}, "PrintLog=1");
  EXPECT_EQ(result.exitStatus, 0) << result.messages;
  struct stat info {};
  ASSERT_EQ(stat(log_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}
