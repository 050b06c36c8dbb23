#pragma once
// Raster streams for the tests, made with libcups's own raster writer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltra::test {

// One page, one bit per dot unless it says otherwise: `rows` holds height
// rows of bytesPerLine bytes each.
struct RasterPage {
  unsigned width = 0;         // dots per row (cupsWidth)
  unsigned height = 0;        // rows (cupsHeight)
  unsigned bytesPerLine = 0;  // cupsBytesPerLine; 0 means the whole bytes of a row
  unsigned numCopies = 1;
  // 1; or 8 and 16 (grey), 24 (RGB), 32 (CMYK), as a producer that was
  // not set up for the printer sends them
  unsigned bitsPerPixel = 1;
  std::vector<std::uint8_t> rows;

  static RasterPage blank(unsigned width, unsigned height);
  unsigned lineBytes() const { return bytesPerLine != 0 ? bytesPerLine : (width * bitsPerPixel + 7) / 8; }
  std::uint8_t* row(unsigned y) { return rows.data() + std::size_t{y} * lineBytes(); }
  const std::uint8_t* row(unsigned y) const { return rows.data() + std::size_t{y} * lineBytes(); }
  void setDot(unsigned x, unsigned y) { row(y)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8)); }
  bool dot(unsigned x, unsigned y) const { return (row(y)[x / 8] & (0x80 >> (x % 8))) != 0; }
  void fillRow(unsigned y, std::uint8_t value);
  void fillRandom(unsigned seed);
};

enum class Compression { Compressed, Uncompressed };  // version 2 or version 3 streams

// A stream of `pages`. Pages whose rows run short end the stream inside
// that page, as a producer that dies mid-page leaves it.
std::vector<std::uint8_t> makeRaster(const std::vector<RasterPage>& pages,
                                     Compression compression = Compression::Compressed);

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readFile(const std::string& path);

}  // namespace veltra::test
