// What each buffered page stage costs by itself, without libcups, the page
// loop or the file system: a buffered page as the page loop leaves it is
// copied into the page buffer, and the stage runs on it into an output
// stream that drops its bytes. The `refill` benchmark is the copy alone;
// a stage's own cost is its time less that one. For profiling and for
// comparing kernels; bench/suite.py does not run it.
//
//   veltra-bench-stages [--benchmark_filter=label/]

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/workloads.hpp"
#include "page/compaction.hpp"
#include "page/rotation.hpp"
#include "printer/commands.hpp"
#include "printer/output_stream.hpp"
#include "printer/page_buffer.hpp"

namespace {

using namespace veltra;

class DroppingStream final : public printer::OutputStream {
  bool deliver(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override { return true; }
};

// The page's bytes as the page loop buffers them: the settings commands and
// the top feed, the raster block, the cut.
std::vector<std::uint8_t> bufferedPage(const bench::Page& page) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < printer::kSettingCount; ++i) {
    const auto command = printer::settingCommand(i, 8);
    bytes.insert(bytes.end(), command.begin(), command.end());
  }
  const auto feed = printer::feedCommand(printer::kTopFeedDots);
  bytes.insert(bytes.end(), feed.begin(), feed.end());
  const auto header = printer::rasterBlockHeader(page.rowBytes(), page.height);
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.insert(bytes.end(), page.rows.begin(), page.rows.end());
  bytes.insert(bytes.end(), printer::kCut.begin(), printer::kCut.end());
  return bytes;
}

struct PageKind {
  const char* name;
  unsigned width, height;
  bench::Page (*draw)(unsigned, unsigned, unsigned);
};
const PageKind kPageKinds[] = {
    {"label", 812, 1218, bench::shippingLabel},
    {"receipt", 576, 20000, bench::receipt},
    {"wide", 1687, 2436, bench::shippingLabel},
};

enum class Stage { Refill, Compaction, Half, Clockwise, CounterClockwise, ClockwiseCompaction, ClockwiseRescale };
struct StageName {
  const char* name;
  Stage stage;
};
const StageName kStages[] = {
    {"refill", Stage::Refill},
    {"compaction", Stage::Compaction},
    {"turn180", Stage::Half},
    {"turn90", Stage::Clockwise},
    {"turn270", Stage::CounterClockwise},
    {"turn90+compaction", Stage::ClockwiseCompaction},
    {"turn90+rescale", Stage::ClockwiseRescale},
};

void runStage(benchmark::State& state, const PageKind& kind, Stage stage) {
  const std::vector<std::uint8_t> pristine = bufferedPage(kind.draw(kind.width, kind.height, 1));
  printer::PageBuffer page;
  DroppingStream out;
  page::PageRotator rotator;
  page::EmptyRowCompactor compactor;
  page::RotationOptions options;
  options.turn = stage == Stage::Half               ? page::Turn::Half
                 : stage == Stage::CounterClockwise ? page::Turn::CounterClockwise
                                                    : page::Turn::Clockwise;
  options.gUseSuoFang = stage == Stage::ClockwiseRescale;
  options.bDiscardEmptyLines = stage == Stage::ClockwiseCompaction;
  for (auto _ : state) {
    page.clear();
    if (!page.append(pristine)) {
      state.SkipWithError("no memory for the page");
      break;
    }
    switch (stage) {
      case Stage::Refill: break;
      case Stage::Compaction: compactor.processEmptyLineData(page, out); break;
      case Stage::ClockwiseCompaction:
        rotator.procRoateData(page, options, out);
        compactor.processEmptyLineData(page, out);
        break;
      default: rotator.procRoateData(page, options, out); break;
    }
    benchmark::DoNotOptimize(page.storage.data());
  }
  state.counters["us_per_page"] =
      benchmark::Counter(1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  for (const PageKind& kind : kPageKinds)
    for (const StageName& stage : kStages)
      benchmark::RegisterBenchmark((std::string(kind.name) + "/" + stage.name).c_str(),
                                   [&kind, &stage](benchmark::State& s) { runStage(s, kind, stage.stage); })
          ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
