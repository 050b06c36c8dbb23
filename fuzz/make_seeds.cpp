// Writes the seed corpora of the two fuzz targets: the kinds of raster
// streams and pages the test suite sends (label pages, blank stretches,
// pages for each turn and fitting case, broken-off and refused pages, tall
// and hostile pages), each under a few choices of options.
//
//   make_seeds <filter corpus dir> <page stages corpus dir>

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/job_input.hpp"
#include "fuzz/page_input.hpp"
#include "support/raster_writer.hpp"

namespace {

using veltra::fuzz::JobHead;
using veltra::fuzz::PageHead;
using veltra::test::Compression;
using veltra::test::makeRaster;
using veltra::test::RasterPage;
using Bytes = std::vector<std::uint8_t>;

RasterPage randomPage(unsigned width, unsigned height, unsigned seed) {
  RasterPage page = RasterPage::blank(width, height);
  page.fillRandom(seed);
  return page;
}

// Ink in rows [first, last], a byte that differs from row to row.
RasterPage inkedRows(unsigned width, unsigned height, unsigned first, unsigned last) {
  RasterPage page = RasterPage::blank(width, height);
  // The value runs from 1 to 255 and is never 0, so each row in the range carries ink: row 254
  // gets 255, row 255 gets 1 again. The test against height lets `last` lie beyond the page.
  for (unsigned r = first; r <= last && r < height; ++r) page.row(r)[(r * 7) % page.lineBytes()] = std::uint8_t(r % 255 + 1);
  return page;
}

// A raster stream with one header field of its first page replaced: for
// values that libcups's writer would not produce.
Bytes withFirstHeaderField(Bytes stream, std::size_t fieldOffset, std::uint32_t value) {
  // `stream` is a copy, so one base stream can serve for several altered ones. The value is
  // written in the host's byte order, and the stream must be long enough to hold the field.
  constexpr std::size_t kSyncWordBytes = 4;
  std::memcpy(stream.data() + kSyncWordBytes + fieldOffset, &value, sizeof value);
  return stream;
}

struct Stream {
  std::string name;
  Bytes bytes;
};

// The compressed label stream must stay first: writeJobSeeds takes it with front() for the raw
// options seed.
std::vector<Stream> rasterStreams() {
  std::vector<Stream> streams;
  // Seeds stay small, so that the fuzzer's mutations stay quick: large
  // pages go in compressed only.
  constexpr std::size_t kLargestUncompressed = 20000;
  auto add = [&](std::string name, const std::vector<RasterPage>& pages) {
    streams.push_back({name + "-compressed", makeRaster(pages, Compression::Compressed)});
    Bytes uncompressed = makeRaster(pages, Compression::Uncompressed);
    if (uncompressed.size() <= kLargestUncompressed) streams.push_back({name + "-uncompressed", uncompressed});
  };
  RasterPage label = RasterPage::blank(16, 3);
  label.fillRow(1, 0xFF);
  add("label", {label, label});
  add("random-pages", {randomPage(64, 40, 1), randomPage(72, 10, 2)});
  add("blank-stretches", {inkedRows(16, 60, 0, 4), inkedRows(16, 300, 200, 210)});
  add("all-blank", {RasterPage::blank(32, 20), RasterPage::blank(32, 5)});
  // At one bit per pixel both widths fill 211 bytes a line; 1687 leaves one bit over, 1688 none.
  add("rotation-width-limit", {inkedRows(1687, 40, 3, 30), inkedRows(1688, 40, 3, 30)});
  add("fitting-cases", {inkedRows(64, 40, 10, 35), randomPage(64, 64, 3), inkedRows(64, 33, 0, 20)});
  RasterPage wideLines = randomPage(12, 6, 4);
  // Twelve pixels need two bytes at one bit each, so a line of four has two bytes behind its
  // pixels.
  wideLines.bytesPerLine = 4;
  add("lines-longer-than-rows", {wideLines});
  RasterPage brokenOff = randomPage(40, 50, 5);
  // Only the row data is halved, after the page was built for 50 rows. The whole page in front
  // makes the stream break on its second page, not its first.
  brokenOff.rows.resize(brokenOff.rows.size() / 2);
  add("broken-off", {randomPage(40, 10, 6), brokenOff});
  // 70,000 rows are more than 16 bits can count. Ink covers rows 100 to 68,999, which leaves 100
  // blank rows above it and 1,000 below.
  RasterPage tall = RasterPage::blank(8, 70000);
  for (unsigned r = 100; r < 69000; ++r) tall.fillRow(r, 0x81);
  add("tall-narrow", {tall});
  // At one bit per pixel the first page's single line is 65,536 bytes, one more than 16 bits hold,
  // yet within the fuzz target's limits on line length and raster data. The label behind it shows
  // whether the job goes on.
  add("refused-then-printed", {inkedRows(65536 * 8, 1, 0, 0), label});

  const std::size_t heightField = offsetof(cups_page_header2_t, cupsHeight);
  const std::size_t bytesPerLineField = offsetof(cups_page_header2_t, cupsBytesPerLine);
  const Bytes small = makeRaster({randomPage(16, 4, 7)}, Compression::Uncompressed);
  const Bytes smallCompressed = makeRaster({randomPage(16, 4, 7)}, Compression::Compressed);
  // The header claims 16,777,216 rows, but the data of only four follows. The fuzz target's scan
  // counts bytes that really arrive, so the claim alone does not get the seed left out.
  streams.push_back({"claims-16M-rows", withFirstHeaderField(small, heightField, 16u << 20)});
  streams.push_back({"claims-16M-rows-compressed", withFirstHeaderField(smallCompressed, heightField, 16u << 20)});
  // Exactly kLongestLine of the fuzz target, whose scan turns away only longer lines. A larger
  // claim here would make the seed useless.
  streams.push_back({"claims-1MiB-lines", withFirstHeaderField(small, bytesPerLineField, 1u << 20)});
  // The four rows were written with two bytes each; read at one byte a line, the page takes four
  // of the eight, and the other four lie where the next header would start.
  streams.push_back({"lines-shorter-than-rows", withFirstHeaderField(small, bytesPerLineField, 1)});
  streams.push_back({"zero-height", withFirstHeaderField(small, heightField, 0)});
  // Without a raster sync word libcups does not open the stream; the fuzz target's scan then
  // returns its defaults, so the input still reaches the filter.
  streams.push_back({"not-raster", Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'}});
  return streams;
}

struct Head {
  std::string name;
  JobHead head;
};

std::vector<Head> jobHeads() {
  // Option names and values must match kOptionNames and choiceKeywords() exactly: choose() ignores
  // what it does not find, and the seed would silently keep the PPD's default. "90", the eleventh
  // keyword, is stored as 11.
  auto with = [](std::initializer_list<std::pair<const char*, const char*>> choices) {
    JobHead head;
    for (auto [option, value] : choices) head.choose(option, value);
    return head;
  };
  std::vector<Head> heads = {
      {"direct", JobHead{}},
      {"compact", with({{"DiscardEmpty", "1"}})},
      {"turn90", with({{"RotateDegrees", "90"}})},
      {"turn180-compact", with({{"RotateDegrees", "180"}, {"DiscardEmpty", "1"}})},
      {"turn270-rescale-compact", with({{"RotateDegrees", "270"}, {"UserResize", "1"}, {"DiscardEmpty", "1"}})},
      {"turn90-rescale", with({{"RotateDegrees", "90"}, {"UserResize", "1"}})},
      {"settings-extremes-log", with({{"PrintDensity", "255"}, {"PrintSpeed", "-1"}, {"MarginLength", "65536"},
                                      {"TopOffset", "-2147483648"}, {"PrintLog", "1"}})},
  };
  JobHead noPpd;
  // No choices are set either, so the options string is empty too and no option gets a value from
  // anywhere.
  noPpd.flags = JobHead::kNoPpd;
  heads.push_back({"no-ppd", noPpd});
  JobHead cancel = with({{"DiscardEmpty", "1"}});
  cancel.flags = JobHead::kCancel;
  // Reads bring at most 1 + 8 * 8 = 65 bytes. With full reads the position passes 2000 at 2015,
  // after 31 of them, and the next read raises the cancel. That is beyond the sync word and the
  // first page header, 1,800 bytes together.
  cancel.readChunk = 8;
  cancel.cancelAt = 2000;
  heads.push_back({"cancel", cancel});
  JobHead cancelDirect;
  cancelDirect.flags = JobHead::kCancel;
  cancelDirect.readChunk = 3;
  cancelDirect.cancelAt = 1900;
  cancelDirect.outputBuffer = 2;
  heads.push_back({"cancel-direct", cancelDirect});
  // Cancels while a buffered page is being written to the printer.
  JobHead cancelWhileSending = with({{"RotateDegrees", "90"}, {"DiscardEmpty", "1"}});
  // kCancelInOutput counts only together with kCancel. The offset is then measured in printer
  // bytes, so a job that prints fewer than 700 ends without being cancelled.
  cancelWhileSending.flags = JobHead::kCancel | JobHead::kCancelInOutput;
  cancelWhileSending.cancelAt = 700;
  cancelWhileSending.outputBuffer = 4;
  heads.push_back({"cancel-while-sending", cancelWhileSending});
  JobHead cancelWhileSendingHalf = with({{"RotateDegrees", "180"}});
  cancelWhileSendingHalf.flags = JobHead::kCancel | JobHead::kCancelInOutput;
  cancelWhileSendingHalf.cancelAt = 60;
  cancelWhileSendingHalf.outputBuffer = 1;
  heads.push_back({"cancel-while-sending-half", cancelWhileSendingHalf});
  JobHead smallPieces = with({{"RotateDegrees", "180"}});
  // 1 + 1 * 1 gives two bytes for each read and for the output buffer. Without kCancel the stream
  // comes through the file descriptor reader.
  smallPieces.readChunk = 1;
  smallPieces.outputBuffer = 1;
  heads.push_back({"small-pieces", smallPieces});
  return heads;
}

void writeSeed(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path path = dir / name;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  // fclose is checked as well, because buffered bytes may reach the disk only there and a full
  // disk would otherwise go unnoticed.
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void writeJobSeeds(const std::filesystem::path& dir) {
  for (const Stream& stream : rasterStreams()) {
    // Each head meets each stream. The two names together form the file name, so they must stay
    // unique within their lists, or one seed overwrites another.
    for (const Head& head : jobHeads()) {
      Bytes seed = head.head.encode();
      seed.insert(seed.end(), stream.bytes.begin(), stream.bytes.end());
      writeSeed(dir, head.name + "-" + stream.name, seed);
    }
  }
  // A raw options string of junk in front of a label job.
  const std::string junk = "RotateDegrees=90 DiscardEmpty={1 PrintDensity=\"x\\\" 'UserResize=1";
  JobHead raw;
  raw.flags = JobHead::kRawOptions;
  // The length is a single byte, so the junk may not grow past 255 characters; a longer one would
  // wrap, and its tail would be read as raster data.
  raw.rawOptionsLength = static_cast<std::uint8_t>(junk.size());
  Bytes seed = raw.encode();
  seed.insert(seed.end(), junk.begin(), junk.end());
  // This must be a copy: the vector that front() refers into is gone at the end of the statement.
  const Bytes label = rasterStreams().front().bytes;
  seed.insert(seed.end(), label.begin(), label.end());
  writeSeed(dir, "raw-options-label", seed);
}

// Row bytes with ink in bands and blank stretches between them.
Bytes bandedRows(std::size_t bytes) {
  Bytes rows(bytes);
  // Bands are 97 bytes long and every third is blank: bytes 0 to 96 hold ink, 97 to 193 are zero,
  // 194 to 387 hold ink again. Inside an inked band a value can still wrap to 0, as at byte 657.
  for (std::size_t i = 0; i < bytes; ++i) rows[i] = (i / 97) % 3 == 1 ? 0 : static_cast<std::uint8_t>(i * 37 + 11);
  return rows;
}

void writePageSeeds(const std::filesystem::path& dir) {
  struct Geometry {
    const char* name;
    std::uint16_t width, height, blankTop;
  };
  const Geometry geometries[] = {
      {"2x20", 2, 20, 0},   {"72x10", 72, 10, 0},      {"4x40-blank-top", 4, 40, 12}, {"211x100", 211, 100, 10},
      {"8x33", 8, 33, 0},   {"16x64", 16, 64, 0},      {"width0", 0, 5, 0},          {"height0", 3, 0, 0},
      {"1x300", 1, 300, 0}, {"40x1000", 40, 1000, 500}};
  struct Stages {
    const char* name;
    std::uint8_t flags;
  };
  const Stages stages[] = {
      {"plain", 0},
      {"compact", PageHead::kCompact},
      {"turn90", PageHead::kClockwise},
      {"turn270", PageHead::kCounterClockwise},
      {"turn180", PageHead::kHalf},
      {"turn90-rescale", PageHead::kClockwise | PageHead::kRescale},
      {"turn270-rescale-compact", PageHead::kCounterClockwise | PageHead::kRescale | PageHead::kCompact},
      {"turn180-compact-first", PageHead::kHalf | PageHead::kCompact | PageHead::kFirstPage},
      {"turn90-two-pages", PageHead::kClockwise | PageHead::kTwoPages},
  };
  const Bytes rows = bandedRows(4000);
  for (const Geometry& g : geometries) {
    for (const Stages& s : stages) {
      PageHead head;
      head.flags = s.flags;
      head.width = g.width;
      head.height = g.height;
      head.blankTop = g.blankTop;
      head.settings = {1, 2, 3, 4, 5, 6, 7, 8};
      // The added constants keep the second page from being empty even where the first is: height0
      // (3 by 0) gets 2 by 3, and 211 by 100 gets 106 by 203.
      head.secondWidth = static_cast<std::uint16_t>(g.width / 2 + 1);
      head.secondHeight = static_cast<std::uint16_t>(g.height * 2 + 3);
      Bytes seed = head.encode();
      seed.insert(seed.end(), rows.begin(), rows.end());
      writeSeed(dir, std::string(s.name) + "-" + g.name, seed);
    }
  }
  PageHead tall;
  tall.flags = PageHead::kTall | PageHead::kCompact;
  tall.width = 1;
  tall.height = 5;
  Bytes seed = tall.encode();
  seed.insert(seed.end(), rows.begin(), rows.end());
  writeSeed(dir, "compact-tall", seed);
  // The flags are replaced, not added to, so kCompact is gone, while width and height carry over
  // from the seed before.
  tall.flags = PageHead::kTall | PageHead::kHalf;
  seed = tall.encode();
  seed.insert(seed.end(), rows.begin(), rows.end());
  writeSeed(dir, "turn180-tall", seed);
  // 589,829 rows: turned, a row of them is wider than the printer takes.
  tall.flags = PageHead::kTall | PageHead::kClockwise;
  tall.tall = 8 << 3;
  seed = tall.encode();
  seed.insert(seed.end(), rows.begin(), rows.end());
  writeSeed(dir, "turn90-too-tall", seed);
  PageHead raw;
  raw.flags = PageHead::kRaw | PageHead::kCompact | PageHead::kHalf;
  raw.width = 2;
  raw.height = 7;
  seed = raw.encode();
  // Two bytes for each of the seven rows; the second, fourth and sixth rows are blank, so ink and
  // blank rows alternate.
  const Bytes page = {0xF0, 0x0F, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x01, 0x01};
  seed.insert(seed.end(), page.begin(), page.end());
  writeSeed(dir, "raw-small-page", seed);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <filter corpus dir> <page stages corpus dir>\n", argv[0]);
    return 2;
  }
  // Existing directories are fine, and seeds of the same name in them are overwritten; other files
  // stay.
  std::filesystem::create_directories(argv[1]);
  std::filesystem::create_directories(argv[2]);
  writeJobSeeds(argv[1]);
  writePageSeeds(argv[2]);
  return 0;
}
