#include "filter/raster_job.hpp"

#include <algorithm>
#include <climits>

#include "printer/bytes.hpp"
#include "printer/limits.hpp"

namespace veltra::filter {

namespace {

// Rows are read a band at a time: one libcups call per row costs more than
// the row. A band stays small enough that a cancel is seen soon after it
// comes, even from a producer that trickles.
constexpr std::size_t kBandBytes = 64 * 1024;

PageGeometry geometryOf(const cups_page_header2_t& header) {
  PageGeometry page;
  page.widthDots = header.cupsWidth;
  page.rows = header.cupsHeight;
  page.bytesPerLine = header.cupsBytesPerLine;
  page.bitsPerPixel = header.cupsBitsPerPixel;
  page.copies = header.NumCopies;
  return page;
}

std::uint32_t bandRows(std::uint32_t bytesPerLine) {
  return static_cast<std::uint32_t>(std::max<std::size_t>(1, kBandBytes / bytesPerLine));
}

// Reads `count` rows of `bytesPerLine` bytes to `room`; returns the whole
// rows that arrived. An uncompressed band is read in one call, straight
// through the input, which counts what arrived. A compressed stream is
// decoded row by row into the rows' own place: only so can a page that
// breaks off say how many rows it had.
std::uint32_t readBand(RasterInput& input, std::uint8_t* room, std::uint32_t count, std::uint32_t bytesPerLine) {
  if (input.compressed()) {
    for (std::uint32_t row = 0; row < count; ++row, room += bytesPerLine)
      if (cupsRasterReadPixels(input.raster(), room, bytesPerLine) == 0) return row;
    return count;
  }
  const std::uint64_t before = input.delivered();
  if (cupsRasterReadPixels(input.raster(), room, count * bytesPerLine) != 0) return count;
  return static_cast<std::uint32_t>((input.delivered() - before) / bytesPerLine);
}

// Reads the page's rows into the job. False when the stream broke off
// inside the page.
bool readRows(RasterInput& input, Job& job, const PageGeometry& page) {
  const std::uint32_t band = bandRows(page.bytesPerLine);
  while (const std::uint32_t wanted = job.rowsWanted()) {
    const std::uint32_t count = std::min(band, wanted);
    const std::span<std::uint8_t> room = job.rowSpace(count);
    if (room.empty() || room.size() > UINT_MAX) return true;  // over the memory bound: the job says so
    const std::uint32_t arrived = readBand(input, room.data(), count, page.bytesPerLine);
    job.rowsWritten(arrived);
    if (arrived < count) return false;
  }
  return true;
}

// A page the job does not print: its rows are read past. False when the
// stream broke off inside it.
bool skipRows(RasterInput& input, const PageGeometry& page) {
  const std::uint32_t band = bandRows(page.bytesPerLine);
  Bytes lines;
  if (!growTo(lines, std::size_t{band} * page.bytesPerLine, limits::kMaxPageBytes)) return false;
  for (std::uint32_t row = 0; row < page.rows; row += band) {
    const std::uint32_t count = std::min(band, page.rows - row);
    if (readBand(input, lines.data(), count, page.bytesPerLine) < count) return false;
  }
  return true;
}

// After a whole page, a header that libcups cannot read means the stream
// is broken unless the input simply ended there. On an uncompressed stream
// every byte libcups took since the page counts; a compressed one libcups
// reads ahead, so only what it left unread can tell.
bool brokenAfterPage(RasterInput& input, std::uint64_t pageEnd) {
  if (!input.compressed() && input.delivered() != pageEnd) return true;
  return !input.atEnd();
}

}  // namespace

void printRasterStream(RasterInput& input, Job& job, SigtermCatch* sigterm) {
  cups_raster_t* raster = input.raster();
  if (raster == nullptr) return;
  cups_page_header2_t header;
  int pages = 0;
  bool lastPageWhole = true;
  std::uint64_t pageEnd = input.delivered();
  while (!job.over()) {
    if (!cupsRasterReadHeader2(raster, &header)) {
      if (pages > 0 && lastPageWhole && brokenAfterPage(input, pageEnd)) job.streamBroken();
      return;
    }
    if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0) return;
    ++pages;
    const PageGeometry page = geometryOf(header);
    if (sigterm != nullptr) sigterm->pageSetup();
    bool refused = false;
    if (job.beginPage(page)) {
      lastPageWhole = readRows(input, job, page);
      job.endPage();
    } else {
      refused = true;
      lastPageWhole = skipRows(input, page);
    }
    if (sigterm != nullptr) sigterm->pageDone();
    // A refused page that breaks off has already failed the job, and
    // nothing after it can be read.
    if (refused && !lastPageWhole) return;
    pageEnd = input.delivered();
  }
}

}  // namespace veltra::filter
