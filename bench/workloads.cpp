#include "bench/workloads.hpp"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

namespace veltra::bench {

Page::Page(unsigned widthDots, unsigned heightRows)
    : width(widthDots), height(heightRows), rows(rowBytes() * heightRows, 0) {}

namespace {

// Bits x0 to x1 - 1 of one row set (ink) or cleared.
void paintSpan(std::uint8_t* row, unsigned x0, unsigned x1, bool ink) {
  while (x0 < x1 && (x0 % 8 != 0)) {
    const auto bit = static_cast<std::uint8_t>(0x80 >> (x0 % 8));
    row[x0 / 8] = ink ? (row[x0 / 8] | bit) : (row[x0 / 8] & ~bit);
    ++x0;
  }
  const unsigned wholeBytes = (x1 - x0) / 8;
  std::memset(row + x0 / 8, ink ? 0xFF : 0x00, wholeBytes);
  x0 += wholeBytes * 8;
  for (; x0 < x1; ++x0) {
    const auto bit = static_cast<std::uint8_t>(0x80 >> (x0 % 8));
    row[x0 / 8] = ink ? (row[x0 / 8] | bit) : (row[x0 / 8] & ~bit);
  }
}

void paintRect(Page& page, unsigned x0, unsigned y0, unsigned w, unsigned h, bool ink) {
  const unsigned x1 = std::min(page.width, x0 + w);
  const unsigned y1 = std::min(page.height, y0 + h);
  for (unsigned y = y0; y < y1 && x0 < x1; ++y) paintSpan(page.row(y), x0, x1, ink);
}

}  // namespace

void Page::fill(unsigned x0, unsigned y0, unsigned w, unsigned h) { paintRect(*this, x0, y0, w, h, true); }
void Page::clear(unsigned x0, unsigned y0, unsigned w, unsigned h) { paintRect(*this, x0, y0, w, h, false); }

namespace {

using Random = std::mt19937;  // the engine is fixed by the standard: same pages everywhere

unsigned pick(Random& random, unsigned lowest, unsigned highest) {
  return lowest + static_cast<unsigned>(random() % (highest - lowest + 1));
}

// Text is drawn as glyph-like strokes: each character cell gets two to four
// of seven segments, so rows break into the short runs of real type.
struct Font {
  unsigned cellWidth;
  unsigned cellHeight;
  unsigned stroke() const { return std::max(2u, cellWidth / 6); }
};

void drawGlyph(Page& page, const Font& font, unsigned x, unsigned y, unsigned segments, bool ink) {
  const unsigned s = font.stroke();
  const unsigned w = font.cellWidth - font.cellWidth / 4;  // the rest is the gap to the next glyph
  const unsigned h = font.cellHeight;
  const unsigned half = h / 2;
  auto paint = [&](unsigned px, unsigned py, unsigned pw, unsigned ph) { paintRect(page, px, py, pw, ph, ink); };
  if (segments & 0x01) paint(x, y, w, s);                      // top
  if (segments & 0x02) paint(x, y + half - s / 2, w, s);       // middle
  if (segments & 0x04) paint(x, y + h - s, w, s);              // bottom
  if (segments & 0x08) paint(x, y, s, h);                      // left
  if (segments & 0x10) paint(x + w - s, y, s, h);              // right
  if (segments & 0x20) paint(x + w / 2 - s / 2, y, s, half);   // upper stem
  if (segments & 0x40) paint(x + w / 2 - s / 2, y + half, s, h - half);  // lower stem
}

unsigned glyphSegments(Random& random) {
  unsigned segments = 0;
  for (unsigned n = pick(random, 2, 4); n > 0; --n) segments |= 1u << pick(random, 0, 6);
  return segments;
}

// One line of words from x to at most x + maxWidth; `ink` false draws
// white type on a black ground.
void drawTextLine(Page& page, Random& random, const Font& font, unsigned x, unsigned y, unsigned maxWidth,
                  bool ink = true) {
  const unsigned end = x + maxWidth;
  while (x + font.cellWidth <= end) {
    for (unsigned letters = pick(random, 2, 9); letters > 0 && x + font.cellWidth <= end; --letters) {
      drawGlyph(page, font, x, y, glyphSegments(random), ink);
      x += font.cellWidth;
    }
    x += font.cellWidth;  // the space between words
    if (random() % 8 == 0) break;  // a ragged right edge
  }
}

// A linear bar code: bars and spaces of one to four modules.
void drawBarCode(Page& page, Random& random, unsigned x, unsigned y, unsigned width, unsigned height,
                 unsigned module) {
  const unsigned end = x + width;
  bool bar = true;
  while (x < end) {
    const unsigned w = std::min(end - x, module * pick(random, 1, 4));
    if (bar) page.fill(x, y, w, height);
    x += w;
    bar = !bar;
  }
}

// A matrix code: square modules at random, finder squares in three corners.
void drawMatrixCode(Page& page, Random& random, unsigned x, unsigned y, unsigned modules, unsigned module) {
  for (unsigned r = 0; r < modules; ++r)
    for (unsigned c = 0; c < modules; ++c)
      if (random() % 2) page.fill(x + c * module, y + r * module, module, module);
  auto finder = [&](unsigned fx, unsigned fy) {
    page.fill(fx, fy, 7 * module, 7 * module);
    page.clear(fx + module, fy + module, 5 * module, 5 * module);
    page.fill(fx + 2 * module, fy + 2 * module, 3 * module, 3 * module);
  };
  const unsigned far = (modules - 7) * module;
  finder(x, y);
  finder(x + far, y);
  finder(x, y + far);
}

}  // namespace

Page shippingLabel(unsigned width, unsigned height, unsigned seed) {
  Page page(width, height);
  Random random(seed);
  // Drawn on a 812 x 1218 grid (4 x 6 in at 203 dpi), scaled to the page.
  const double sx = width / 812.0;
  const double sy = height / 1218.0;
  auto X = [&](double x) { return static_cast<unsigned>(x * sx); };
  auto Y = [&](double y) { return static_cast<unsigned>(y * sy); };
  const double scale = std::min(sx, sy);
  const Font small{static_cast<unsigned>(14 * scale), static_cast<unsigned>(20 * scale)};
  const Font large{static_cast<unsigned>(22 * scale), static_cast<unsigned>(32 * scale)};

  // The print head's side margins stay blank; after a quarter turn they
  // are blank rows for compaction.
  const unsigned margin = X(16);
  const unsigned inner = width - 2 * margin;

  // Carrier banner from the top edge, with its service name in white.
  page.fill(margin, 0, inner, Y(90));
  drawTextLine(page, random, large, X(40), Y(28), X(560), false);

  for (unsigned line = 0; line < 4; ++line)  // sender
    drawTextLine(page, random, small, X(24), Y(120 + 30 * line), X(400));
  page.fill(margin, Y(250), inner, Y(4) + 1);
  for (unsigned line = 0; line < 4; ++line)  // recipient
    drawTextLine(page, random, large, X(60), Y(290 + 46 * line), X(700));
  page.fill(margin, Y(520), inner, Y(4) + 1);

  drawBarCode(page, random, X(56), Y(560), X(700), Y(200), std::max(2u, X(3)));
  drawTextLine(page, random, small, X(200), Y(775), X(420));

  drawMatrixCode(page, random, X(40), Y(840), 25, std::max(2u, static_cast<unsigned>(8 * scale)));
  for (unsigned line = 0; line < 6; ++line)  // reference numbers beside the matrix code
    drawTextLine(page, random, small, X(280), Y(850 + 30 * line), X(500));
  drawTextLine(page, random, small, X(24), Y(1150), X(300));

  // The rule along the bottom edge.
  page.fill(margin, height - Y(8) - 1, inner, Y(8) + 1);
  return page;
}

Page receipt(unsigned width, unsigned height, unsigned seed) {
  Page page(width, height);
  Random random(seed);
  const Font font{12, 24};
  const Font large{24, 48};
  unsigned y = 0;
  auto room = [&](unsigned rows) { return y + rows <= height; };

  while (room(200)) {
    // Shop logo and address.
    page.fill(width / 2 - 100, y + 20, 200, 100);
    page.clear(width / 2 - 80, y + 40, 160, 60);
    y += 140;
    for (unsigned line = 0; line < 3 && room(34); ++line, y += 34) drawTextLine(page, random, font, 48, y, 480);
    y += 40;
    // Item lines: name on the left, price on the right, rules between groups.
    for (unsigned item = 0; item < 60 && room(30); ++item) {
      drawTextLine(page, random, font, 0, y, 360);
      drawTextLine(page, random, font, width - 96, y, 96);
      y += 24 + (item % 3 == 2 ? 12 : 6);
      if (item % 10 == 9 && room(40)) {
        for (unsigned x = 0; x < width; x += 16) page.fill(x, y + 16, 8, 3);  // dashed rule
        y += 40;
      }
    }
    if (!room(400)) break;
    // Total, payment lines, bar code and the tear-off space.
    drawTextLine(page, random, large, 0, y + 20, 300);
    drawTextLine(page, random, large, width - 192, y + 20, 192);
    y += 100;
    for (unsigned line = 0; line < 4; ++line, y += 32) drawTextLine(page, random, font, 0, y, 400);
    drawBarCode(page, random, 48, y + 30, 480, 100, 2);
    y += 330;
  }
  return page;
}

RasterStreamWriter::RasterStreamWriter(const std::string& path, StreamKind kind) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) throw std::runtime_error("cannot create " + path);
  open(kind);
}

RasterStreamWriter::RasterStreamWriter(std::vector<std::uint8_t>& memory, StreamKind kind) : memory_(&memory) {
  open(kind);
}

RasterStreamWriter::~RasterStreamWriter() { close(); }

void RasterStreamWriter::open(StreamKind kind) {
  raster_ = cupsRasterOpenIO(&RasterStreamWriter::writeTo, this,
                             kind == StreamKind::Compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE);
  if (raster_ == nullptr) throw std::runtime_error("cupsRasterOpenIO failed");
}

ssize_t RasterStreamWriter::writeTo(void* self, unsigned char* bytes, std::size_t length) {
  auto* writer = static_cast<RasterStreamWriter*>(self);
  if (writer->memory_ != nullptr) {
    writer->memory_->insert(writer->memory_->end(), bytes, bytes + length);
    return static_cast<ssize_t>(length);
  }
  return std::fwrite(bytes, 1, length, writer->file_) == length ? static_cast<ssize_t>(length) : -1;
}

// The header a CUPS raster producer writes for a one-bit black page at 203 dpi.
static cups_page_header2_t headerFor(const Page& page) {
  cups_page_header2_t header;
  std::memset(&header, 0, sizeof header);
  std::strcpy(header.MediaClass, "PwgRaster");
  header.HWResolution[0] = header.HWResolution[1] = 203;
  header.PageSize[0] = page.width * 72 / 203;
  header.PageSize[1] = page.height * 72 / 203;
  header.ImagingBoundingBox[2] = header.PageSize[0];
  header.ImagingBoundingBox[3] = header.PageSize[1];
  header.cupsPageSize[0] = static_cast<float>(page.width * 72.0 / 203);
  header.cupsPageSize[1] = static_cast<float>(page.height * 72.0 / 203);
  header.cupsImagingBBox[2] = header.cupsPageSize[0];
  header.cupsImagingBBox[3] = header.cupsPageSize[1];
  header.NumCopies = 1;
  header.cupsWidth = page.width;
  header.cupsHeight = page.height;
  header.cupsBitsPerColor = 1;
  header.cupsBitsPerPixel = 1;
  header.cupsBytesPerLine = static_cast<unsigned>(page.rowBytes());
  header.cupsColorOrder = CUPS_ORDER_CHUNKED;
  header.cupsColorSpace = CUPS_CSPACE_K;
  header.cupsNumColors = 1;
  return header;
}

void RasterStreamWriter::write(const Page& page) {
  cups_page_header2_t header = headerFor(page);
  if (!cupsRasterWriteHeader2(raster_, &header)) throw std::runtime_error("cupsRasterWriteHeader2 failed");
  // Row by row, as a rasterizing filter hands them on.
  for (unsigned y = 0; y < page.height; ++y)
    if (cupsRasterWritePixels(raster_, const_cast<unsigned char*>(page.rows.data() + y * page.rowBytes()),
                              header.cupsBytesPerLine) == 0)
      throw std::runtime_error("cupsRasterWritePixels failed");
}

bool RasterStreamWriter::close() {
  if (raster_ != nullptr) cupsRasterClose(raster_);
  raster_ = nullptr;
  bool written = true;
  if (file_ != nullptr) written = std::ferror(file_) == 0 && std::fclose(file_) == 0;
  file_ = nullptr;
  return written;
}

const std::vector<Workload>& suiteWorkloads() {
  static const std::vector<Workload> workloads{
      {"labels-v2", "500 shipping labels 4x6 in, 812 x 1218 dots, compressed (version 2)", 500, 812, 1218,
       StreamKind::Compressed, shippingLabel},
      {"labels-v3", "500 shipping labels 4x6 in, 812 x 1218 dots, uncompressed (version 3)", 500, 812, 1218,
       StreamKind::Uncompressed, shippingLabel},
      {"receipts-v3", "20 receipts 576 x 20000 dots, uncompressed", 20, 576, 20000, StreamKind::Uncompressed,
       receipt},
      {"wide-v3", "200 labels 1687 x 2436 dots, uncompressed", 200, 1687, 2436, StreamKind::Uncompressed,
       shippingLabel},
  };
  return workloads;
}

void writeWorkload(const Workload& workload, RasterStreamWriter& out, unsigned pages) {
  for (unsigned i = 0; i < pages; ++i) out.write(workload.draw(workload.width, workload.height, i));
}

}  // namespace veltra::bench
