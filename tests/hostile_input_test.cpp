// Page headers that claim more than their data backs. libcups accepts a page
// header whose rows claim up to 2 GiB each and whose row count goes up to 4
// billion; the bytes behind it may be a handful. The filter's memory must
// follow the rows that really arrive, never the claim: each such job ends
// with an "ERROR: " line that names its page and status 1, in about the
// memory of a normal label job.

#include <gtest/gtest.h>

#include <cups/raster.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"
#include "support/test_ppd.hpp"
#include "tools/stream_decoder.hpp"

using namespace veltra::test;

namespace {

// A claim that the filter met by touching memory would show up as tens of
// megabytes at the least; the smallest claim below is a single row of 16 MiB.
constexpr long kHeadroomKiB = 8 * 1024;

// Under AddressSanitizer every allocation makes an eighth of its size
// resident as shadow memory, touched or not, so resident memory there
// follows what is reserved rather than what is used: the bound is judged on
// the normal build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryIsTheFilters = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentMemoryIsTheFilters = false;
#else
constexpr bool kResidentMemoryIsTheFilters = true;
#endif
#else
constexpr bool kResidentMemoryIsTheFilters = true;
#endif

struct MeasuredRun {
  FilterResult result;
  long peakKiB = 0;  // the filter's peak resident memory
};

// The filter as CUPS starts it, the raster as a file, with its peak
// resident memory taken from the kernel's account of the child.
MeasuredRun runMeasured(const std::vector<std::uint8_t>& raster, const std::string& options) {
  TempDir dir;
  const std::string rasterFile = dir.file("job.ras");
  const std::string outputFile = dir.file("output");
  const std::string messagesFile = dir.file("messages");
  writeFile(rasterFile, raster);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, messagesFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  MeasuredRun run;
  run.result = spawnFilter(actions, {"42", "tester", "label", "1", options, rasterFile}, &run.peakKiB);
  posix_spawn_file_actions_destroy(&actions);
  run.result.output = readFile(outputFile);
  const std::vector<std::uint8_t> messages = readFile(messagesFile);
  run.result.messages.assign(messages.begin(), messages.end());
  return run;
}

// A stream whose first page header makes the given claim; the data behind
// it is that of a small page, `dataBytes` of it at most.
std::vector<std::uint8_t> claimingStream(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerLine,
                                         Compression compression, std::size_t dataBytes) {
  RasterPage small = RasterPage::blank(64, 8);
  small.fillRandom(1);
  std::vector<std::uint8_t> stream = makeRaster({small}, compression);
  constexpr std::size_t kHeaderStart = 4;  // behind the sync word
  auto put = [&](std::size_t field, std::uint32_t value) {
    std::memcpy(stream.data() + kHeaderStart + field, &value, sizeof value);
  };
  put(offsetof(cups_page_header2_t, cupsWidth), width);
  put(offsetof(cups_page_header2_t, cupsHeight), height);
  put(offsetof(cups_page_header2_t, cupsBytesPerLine), bytesPerLine);
  stream.resize(std::min(stream.size(), kHeaderStart + sizeof(cups_page_header2_t) + dataBytes));
  return stream;
}

// A 4 x 6 in label at 203 dpi, with print on it, for the memory baseline.
std::vector<std::uint8_t> labelJob() {
  RasterPage label = RasterPage::blank(812, 1218);
  for (unsigned y = 0; y < label.height; y += 3) label.fillRow(y, static_cast<std::uint8_t>(0x11 * (y % 15)));
  return makeRaster({label});
}

struct Mode {
  const char* name;
  const char* options;
};
const Mode kModes[] = {
    {"direct", ""},
    {"compacted", "DiscardEmpty=1"},
    {"turned and rescaled", "RotateDegrees=90 UserResize=1 DiscardEmpty=1"},
};

}  // namespace

TEST(HostileHeaders, MemoryFollowsTheRowsThatArrive) {
  struct Claim {
    const char* name;
    std::uint32_t width, height, bytesPerLine;
  };
  const Claim claims[] = {
      {"16 million rows", 64, 16u << 20, 8},
      {"4 billion rows", 64, 0xFFFFFFFFu, 8},
      {"rows of 16 MiB", 8, 3, 16u << 20},
      {"16 million of the widest rows the printer takes", 65535 * 8, 16u << 20, 65535},
      {"rows of 1 GiB", 8, 2, (1u << 30) - 1},
      {"rows of 2 GiB", 8, 1, 0x7FFFFFFFu},
      {"16 million rows wider than the printer takes", 1u << 31, 16u << 20, 1u << 28},
  };
  const std::vector<std::uint8_t> label = labelJob();
  long worstKiB = 0, worstBaselineKiB = 0;
  std::string worst;
  for (const Mode& mode : kModes) {
    const MeasuredRun baseline = runMeasured(label, mode.options);
    ASSERT_EQ(baseline.result.exitStatus, 0) << baseline.result.messages;
    for (const Claim& claim : claims) {
      for (Compression compression : {Compression::Compressed, Compression::Uncompressed}) {
        const std::string name = std::string(claim.name) + ", " + mode.name +
                                 (compression == Compression::Compressed ? ", compressed" : ", uncompressed");
        SCOPED_TRACE(name);
        const MeasuredRun run = runMeasured(
            claimingStream(claim.width, claim.height, claim.bytesPerLine, compression, 64), mode.options);
        const FilterResult& r = run.result;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitStatus, 1) << r.messages;
        EXPECT_TRUE(r.messages.starts_with("ERROR: Page 1 ")) << r.messages;
        EXPECT_EQ(r.messages.find("INFO:"), std::string::npos) << r.messages;
        const veltra::stream::Decoded decoded = veltra::stream::decode(r.output);
        EXPECT_TRUE(decoded.ok()) << veltra::stream::describeProblems(decoded);
        if (kResidentMemoryIsTheFilters) {
          EXPECT_LE(run.peakKiB, baseline.peakKiB + kHeadroomKiB)
              << "peak resident memory " << run.peakKiB << " KiB against " << baseline.peakKiB
              << " KiB for a 4x6 in label";
        }
        if (run.peakKiB - baseline.peakKiB > worstKiB - worstBaselineKiB || worst.empty()) {
          worstKiB = run.peakKiB;
          worstBaselineKiB = baseline.peakKiB;
          worst = name;
        }
      }
    }
  }
  if (!kResidentMemoryIsTheFilters) std::cout << "(sanitizer build: resident memory not judged)\n";
  std::cout << "peak resident memory: worst hostile header (" << worst << ") " << worstKiB
            << " KiB; a 4x6 in label in the same mode " << worstBaselineKiB << " KiB\n";
  RecordProperty("worst_hostile_peak_kib", std::to_string(worstKiB));
  RecordProperty("label_peak_kib", std::to_string(worstBaselineKiB));
}
