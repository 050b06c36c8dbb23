// What each buffered page stage costs by itself, without libcups, the page
// loop or the file system: a page's rows as the page loop leaves them are
// copied into the page, and the stage runs on it and the page is written
// into an output stream that drops its bytes. The `refill` benchmark is the copy alone;
// a stage's own cost is its time less that one. For profiling and for
// comparing kernels; bench/suite.py does not run it.
//
//   veltra-bench-stages [--benchmark_filter=label/]

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/workloads.hpp"
#include "job/page_output.hpp"
#include "page/compaction.hpp"
#include "page/page_image.hpp"
#include "page/rotation.hpp"
#include "printer/output_stream.hpp"

namespace {

using namespace veltra;

class DroppingStream final : public printer::OutputStream {
  bool deliver(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override { return true; }
};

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
  const bench::Page pristine = kind.draw(kind.width, kind.height, 1);
  page::PageImage page;
  DroppingStream out;
  page::PageRotator rotator;
  page::EmptyRowCompactor compactor;
  const PageFrame frame{{8, 8, 8, 8, 8, 8, 8, 8}, true};
  const page::Turn turn = stage == Stage::Half               ? page::Turn::Half
                          : stage == Stage::CounterClockwise ? page::Turn::CounterClockwise
                                                             : page::Turn::Clockwise;
  const bool rescale = stage == Stage::ClockwiseRescale;
  for (auto _ : state) {
    if (!growTo(page.storage, pristine.rows.size(), pristine.rows.size())) {
      state.SkipWithError("no memory for the page");
      break;
    }
    std::memcpy(page.storage.data(), pristine.rows.data(), pristine.rows.size());
    page.widthBytes = pristine.rowBytes();
    page.height = pristine.height;
    switch (stage) {
      case Stage::Refill: break;
      case Stage::Compaction: writeCompactedPage(out, frame, page, compactor.runsOf(page)); break;
      case Stage::ClockwiseCompaction:
        rotator.turn(page, turn, false);
        writeCompactedPage(out, frame, page, compactor.runsOf(page));
        break;
      default:
        rotator.turn(page, turn, rescale);
        writePage(out, frame, page);
        break;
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
