/*
 * Builds CUPS raster streams in memory and moves byte vectors to and from disk. makeRaster opens a
 * libcups writer whose callback, appendTo, appends to a vector; for each page it writes a header
 * derived by headerFor and then the rows the page holds. Row length comes from
 * RasterPage::lineBytes throughout, so a page's width, depth and line length must be settled
 * before its rows are sized or filled.
 */
#include "support/raster_writer.hpp"

#include <cups/raster.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace veltra::test {

// Sizes the rows with the default depth and line length: a width of 203 gives (203 + 7) / 8 = 26
// bytes a row. Changing bitsPerPixel or bytesPerLine afterwards changes lineBytes but not rows,
// which must then be resized.
RasterPage RasterPage::blank(unsigned width, unsigned height) {
  RasterPage page;
  page.width = width;
  page.height = height;
  page.rows.assign(std::size_t{page.lineBytes()} * height, 0);
  return page;
}

void RasterPage::fillRow(unsigned y, std::uint8_t value) { std::memset(row(y), value, lineBytes()); }

// The standard fixes the output of mt19937, so a seed gives the same bytes on any platform.
void RasterPage::fillRandom(unsigned seed) {
  std::mt19937 random(seed);
  for (auto& byte : rows) byte = static_cast<std::uint8_t>(random());
}

namespace {

ssize_t appendTo(void* context, unsigned char* bytes, size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  out->insert(out->end(), bytes, bytes + length);
  return static_cast<ssize_t>(length);
}

cups_page_header2_t headerFor(const RasterPage& page) {
  cups_page_header2_t header;
  std::memset(&header, 0, sizeof header);
  std::strcpy(header.MediaClass, "PwgRaster");
  header.HWResolution[0] = header.HWResolution[1] = 203;
  header.NumCopies = page.numCopies;
  header.cupsWidth = page.width;
  header.cupsHeight = page.height;
  header.cupsBitsPerPixel = page.bitsPerPixel;
  header.cupsBytesPerLine = page.lineBytes();
  header.cupsColorOrder = CUPS_ORDER_CHUNKED;
  switch (page.bitsPerPixel) {
    case 24:
      header.cupsColorSpace = CUPS_CSPACE_RGB;
      header.cupsNumColors = 3;
      break;
    case 32:
      header.cupsColorSpace = CUPS_CSPACE_CMYK;
      header.cupsNumColors = 4;
      break;
    // Depths 1, 8 and 16 are one black channel, so the division below gives 1, 8 or 16 bits per
    // colour; 24 gives 24 / 3 = 8.
    default:
      header.cupsColorSpace = CUPS_CSPACE_K;
      header.cupsNumColors = 1;
  }
  header.cupsBitsPerColor = page.bitsPerPixel / header.cupsNumColors;
  // Points, rounded down: 812 dots become 812 * 72 / 203 = 288.
  header.PageSize[0] = page.width * 72 / 203;
  header.PageSize[1] = page.height * 72 / 203;
  return header;
}

}  // namespace

std::vector<std::uint8_t> makeRaster(const std::vector<RasterPage>& pages, Compression compression) {
  std::vector<std::uint8_t> stream;
  cups_raster_t* raster = cupsRasterOpenIO(
      appendTo, &stream, compression == Compression::Compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE);
  if (raster == nullptr) throw std::runtime_error("cupsRasterOpenIO failed");
  for (const RasterPage& page : pages) {
    cups_page_header2_t header = headerFor(page);
    if (!cupsRasterWriteHeader2(raster, &header)) throw std::runtime_error("cupsRasterWriteHeader2 failed");
    const std::size_t line = page.lineBytes();
    const std::size_t wholeRows = page.rows.size() / line;
    // libcups writes rows as they come; a page cut short stays short.
    for (std::size_t y = 0; y < wholeRows && y < page.height; ++y)
      cupsRasterWritePixels(raster, const_cast<unsigned char*>(page.rows.data() + y * line), static_cast<unsigned>(line));
    // Another header here would be read as the missing rows of this page.
    if (wholeRows < page.height) break;
  }
  cupsRasterClose(raster);
  return stream;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace veltra::test
