// Two jobs at the same time, in two threads, each with its own options,
// printer stream and cancel, as a printer application serving two queues
// runs them: each must give exactly the stream it gives alone, and report
// the same. The suite also runs this test on a ThreadSanitizer build
// (tools/run-tests.sh), which fails on any state the two jobs share.

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "filter/ppd_options.hpp"
#include "job/job.hpp"
#include "job/job_options.hpp"
#include "support/expected_stream.hpp"
#include "support/job_driver.hpp"
#include "support/raster_writer.hpp"
#include "support/test_ppd.hpp"
#include "tools/stream_decoder.hpp"

using namespace veltra::test;
namespace stream = veltra::stream;
using Bytes = std::vector<std::uint8_t>;

namespace {

RasterPage randomPage(unsigned width, unsigned height, unsigned seed, unsigned blankFrom = 0, unsigned blankTo = 0) {
  RasterPage page = RasterPage::blank(width, height);
  page.fillRandom(seed);
  for (unsigned r = blankFrom; r < blankTo; ++r) page.fillRow(r, 0);
  return page;
}

// One job: its options, its pages, how its rows come, and where the
// printer has it cancelled (0: never).
struct JobPlan {
  veltra::JobOptions options;
  std::vector<RasterPage> pages;
  Feed feed;
  std::size_t cancelAfterBytes = 0;
};

struct JobRun {
  Bytes bytes;
  PushedJob outcome;
};

JobRun runJob(const JobPlan& plan) {
  CancelFlag cancel;
  CancellingPrinter printer(cancel, plan.cancelAfterBytes == 0 ? SIZE_MAX : plan.cancelAfterBytes, 4096);
  JobRun run;
  run.outcome = pushJob(plan.options, plan.pages, plan.feed, printer, cancel);
  run.bytes = printer.bytes();
  return run;
}

}  // namespace

TEST(ConcurrentJobs, EachGivesTheStreamItGivesAlone) {
  // A turned and rescaled job with settings of its own, its rows pushed one
  // by one; and a compacted one with the PPD's settings and a density of
  // its own, written in bands and cancelled by its printer part-way.
  JobPlan turned;
  turned.options.settings = {9, 2, 11, 12, 13, 14, 15, 10, 0};
  turned.options.flags = veltra::jobFlagsFromChoices(90, 0, 1);
  turned.pages = {randomPage(400, 300, 1), randomPage(200, 333, 2), randomPage(104, 100, 3)};
  turned.feed = {Feed::Lines, 0, "pushRow"};

  JobPlan compacted;
  compacted.options = veltra::filter::readJobOptions(testPpdPath().c_str(), "DiscardEmpty=1 PrintDensity=12").options;
  compacted.pages = {randomPage(576, 400, 4, 100, 250), randomPage(576, 300, 5, 0, 40), randomPage(320, 500, 6, 200, 480)};
  compacted.feed = {Feed::Bands, 16, "bands of 16 rows"};

  // Alone: the compacted job's whole stream, then where it is cut.
  const JobRun turnedAlone = runJob(turned);
  const std::size_t wholeCompacted = runJob(compacted).bytes.size();
  compacted.cancelAfterBytes = wholeCompacted / 2;
  const JobRun compactedAlone = runJob(compacted);

  ASSERT_FALSE(turnedAlone.outcome.result.failed);
  ASSERT_EQ(turnedAlone.outcome.events, printedEvents(3));
  ASSERT_TRUE(compactedAlone.outcome.result.cancelled);
  ASSERT_EQ(compactedAlone.outcome.events.back(), "cancelled");
  const stream::Decoded decoded = stream::decode(compactedAlone.bytes);
  ASSERT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
  ASSERT_EQ(decoded.commands.back().op, stream::Op::CancelSequence);
  ASSERT_LT(compactedAlone.bytes.size(), wholeCompacted);

  // Together, a number of times, so that the two meet at different points.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    JobRun turnedRun, compactedRun;
    std::latch start(2);
    std::thread first([&] {
      start.arrive_and_wait();
      turnedRun = runJob(turned);
    });
    std::thread second([&] {
      start.arrive_and_wait();
      compactedRun = runJob(compacted);
    });
    first.join();
    second.join();
    EXPECT_TRUE(sameStream(turnedAlone.bytes, turnedRun.bytes));
    EXPECT_EQ(turnedRun.outcome.events, turnedAlone.outcome.events);
    EXPECT_EQ(turnedRun.outcome.result.pagesPrinted, 3);
    EXPECT_TRUE(sameStream(compactedAlone.bytes, compactedRun.bytes));
    EXPECT_EQ(compactedRun.outcome.events, compactedAlone.outcome.events);
    EXPECT_TRUE(compactedRun.outcome.result.cancelled);
  }
}
