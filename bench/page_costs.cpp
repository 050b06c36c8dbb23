// What one page costs in each mode, against a direct-mode page of the same
// size: the filter's own job (page loop, output sink, rotation, height
// fitting, rescale, compaction) runs in-process on a raster stream held in
// memory, and writes to /dev/null. Process start, the PPD and the file
// system are left out, so the differences between the modes are the
// stages' own costs.
//
// Each benchmark reports `s_per_page` (seconds per page); bench/suite.py
// turns them into ratios to the direct mode.

#include <benchmark/benchmark.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/workloads.hpp"
#include "filter/cups_messages.hpp"
#include "filter/ppd_options.hpp"
#include "filter/raster_input.hpp"
#include "filter/raster_job.hpp"
#include "job/job.hpp"
#include "printer/output_stream.hpp"

namespace {

using namespace veltra;

// A raster stream in memory, read through the filter's own raster input.
class MemoryRaster final : public filter::RasterInput {
 public:
  explicit MemoryRaster(const std::vector<std::uint8_t>& stream) : RasterInput(64 * 1024), stream_(stream) {}

 private:
  ssize_t readSource(unsigned char* destination, std::size_t length) override {
    const std::size_t count = std::min(length, stream_.size() - position_);
    std::memcpy(destination, stream_.data() + position_, count);
    position_ += count;
    return static_cast<ssize_t>(count);
  }

  const std::vector<std::uint8_t>& stream_;
  std::size_t position_ = 0;
};

struct PageKind {
  const char* name;
  unsigned width;
  unsigned height;
  unsigned pages;  // per job: enough for the job's first-page work to fade
  bench::Page (*draw)(unsigned, unsigned, unsigned);
};

// The 4x6 label, the same label at four times the area (twice the width
// and twice the height), the receipt and the widest label that is turned.
const PageKind kPageKinds[] = {
    {"label", 812, 1218, 16, bench::shippingLabel},
    {"label4x", 1624, 2436, 4, bench::shippingLabel},
    {"receipt", 576, 20000, 2, bench::receipt},
    {"wide", 1687, 2436, 4, bench::shippingLabel},
};

struct Mode {
  const char* name;
  const char* options;  // the job's options string, as CUPS passes it
};

const Mode kModes[] = {
    {"direct", ""},
    {"compaction", "DiscardEmpty=1"},
    {"turn90", "RotateDegrees=90"},
    {"turn180", "RotateDegrees=180"},
    {"turn270", "RotateDegrees=270"},
    {"turn90+compaction", "RotateDegrees=90 DiscardEmpty=1"},
    {"turn90+rescale", "RotateDegrees=90 UserResize=1"},
};

const char* ppdPath() {
  const char* fromEnvironment = std::getenv("PPD");
  return fromEnvironment != nullptr ? fromEnvironment : VELTRA_BENCH_PPD;
}

// Uncompressed streams: the cheapest to decode, so that the stages' share
// of the cost shows most plainly.
const std::vector<std::uint8_t>& streamFor(const PageKind& kind) {
  static std::map<std::string, std::vector<std::uint8_t>> streams;
  auto [entry, added] = streams.try_emplace(kind.name);
  if (added) {
    bench::RasterStreamWriter out(entry->second, bench::StreamKind::Uncompressed);
    for (unsigned i = 0; i < kind.pages; ++i) out.write(kind.draw(kind.width, kind.height, i));
    out.close();
  }
  return entry->second;
}

void runJobs(benchmark::State& state, const PageKind& kind, const Mode& mode) {
  const std::vector<std::uint8_t>& stream = streamFor(kind);
  const JobOptions options = filter::readJobOptions(ppdPath(), mode.options).options;
  std::FILE* messages = std::fopen("/dev/null", "w");
  const int nowhere = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    printer::FdOutputStream printer(nowhere);
    filter::CupsMessages reporter(messages);
    const printer::NeverCancelled cancel;
    MemoryRaster input(stream);
    Job job(options, printer, cancel, reporter);
    filter::printRasterStream(input, job);
    const JobResult result = job.finish();
    if (!printer.flush() || result.failed || result.pagesStarted != static_cast<int>(kind.pages)) {
      state.SkipWithError("the job did not print every page");
      break;
    }
  }
  close(nowhere);
  std::fclose(messages);
  state.counters["s_per_page"] =
      benchmark::Counter(kind.pages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["dots_per_page"] = static_cast<double>(kind.width) * kind.height;
}

void registerPageCosts() {
  for (const PageKind& kind : kPageKinds)
    for (const Mode& mode : kModes)
      benchmark::RegisterBenchmark((std::string(kind.name) + "/" + mode.name).c_str(),
                                   [&kind, &mode](benchmark::State& state) { runJobs(state, kind, mode); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  registerPageCosts();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
