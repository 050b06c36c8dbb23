#pragma once
// Raster workloads for the benchmarks: pages that look like what a label
// and receipt printer is sent (text lines, bar codes, rules, large blank
// stretches), drawn from a fixed seed so that every run measures the same
// bytes, and written as CUPS raster streams by libcups's own writer.

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace veltra::bench {

// One one-bit page, rows of (width + 7) / 8 bytes, a set bit prints a dot.
struct Page {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rows;

  Page(unsigned widthDots, unsigned heightRows);
  std::size_t rowBytes() const { return (std::size_t{width} + 7) / 8; }
  std::uint8_t* row(unsigned y) { return rows.data() + y * rowBytes(); }
  void fill(unsigned x0, unsigned y0, unsigned w, unsigned h);   // black rectangle, clipped
  void clear(unsigned x0, unsigned y0, unsigned w, unsigned h);  // white rectangle, clipped
};

// A shipping label: an inverted banner across the top edge, address blocks,
// a 1D bar code, a 2D code, tracking text and a rule along the bottom edge.
// The layout follows the page size, so a page of four times the area holds
// the same picture at twice the scale. The inked first and last rows leave
// a quarter turn no blank rows to drop, so that UserResize rescales.
Page shippingLabel(unsigned width, unsigned height, unsigned seed);

// A till receipt: logo, item lines with prices, dashed rules, totals, a bar
// code, blank stretches between sections, repeated down the whole length.
Page receipt(unsigned width, unsigned height, unsigned seed);

enum class StreamKind { Compressed, Uncompressed };  // raster version 2 or 3

// Writes pages to a CUPS raster stream, one page at a time.
class RasterStreamWriter {
 public:
  // To a file (truncated).
  RasterStreamWriter(const std::string& path, StreamKind kind);
  // Into memory.
  RasterStreamWriter(std::vector<std::uint8_t>& memory, StreamKind kind);
  ~RasterStreamWriter();
  RasterStreamWriter(const RasterStreamWriter&) = delete;
  RasterStreamWriter& operator=(const RasterStreamWriter&) = delete;

  void write(const Page& page);
  // Ends the stream; false when it could not be written whole.
  bool close();

 private:
  void open(StreamKind kind);
  static ssize_t writeTo(void* self, unsigned char* bytes, std::size_t length);

  std::FILE* file_ = nullptr;
  std::vector<std::uint8_t>* memory_ = nullptr;
  cups_raster_t* raster_ = nullptr;
};

// The named workloads of the suite.
struct Workload {
  const char* name;
  const char* description;
  unsigned pages;
  unsigned width;
  unsigned height;
  StreamKind kind;
  Page (*draw)(unsigned width, unsigned height, unsigned seed);
};

const std::vector<Workload>& suiteWorkloads();

// The workload's stream, page `i` drawn with seed `i`.
void writeWorkload(const Workload& workload, RasterStreamWriter& out, unsigned pages);

}  // namespace veltra::bench
