#include "printer_app/raster_pages.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "printer_app/grey_dots.hpp"
#include "printer/limits.hpp"

namespace veltra::app {

namespace {

// Rows go to the encoder a band at a time: asking it for room once a row
// costs more than the row.
constexpr std::size_t kBandBytes = 64 * 1024;

std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof(text), pattern, values...);
  return text;
}

// A header's enumerated fields hold whatever the document says, which need
// not be a value of the enumeration: they are read as the numbers they are.
template <typename Field>
std::uint32_t numberIn(const Field& field) {
  static_assert(sizeof(Field) == sizeof(std::uint32_t));
  std::uint32_t number;
  std::memcpy(&number, &field, sizeof number);
  return number;
}

bool isBlack(const cups_page_header2_t& header) { return numberIn(header.cupsColorSpace) == CUPS_CSPACE_K; }
bool isGrey(const cups_page_header2_t& header) {
  const std::uint32_t space = numberIn(header.cupsColorSpace);
  return space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
}

struct RasterCloser {
  void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};
using Raster = std::unique_ptr<cups_raster_t, RasterCloser>;

off_t offsetOf(int fd) { return lseek(fd, 0, SEEK_CUR); }

// After a whole page, a header libcups cannot read is the document's clean
// end only if libcups found nothing more to read: not when it read on past
// the page (an uncompressed stream is read straight from the file), nor
// when it left bytes of the file unread. What follows the page inside the
// block libcups has already read ahead of a compressed page cannot be seen
// from here: such a short tail ends the document quietly.
bool bytesAfterPage(int fd, off_t pageEnd) {
  const off_t now = offsetOf(fd);
  struct stat file {};
  if (now < 0 || fstat(fd, &file) != 0) return false;
  return now != pageEnd || now < file.st_size;
}

// The page's rows as the encoder takes them: one bit a dot, black 1, as
// wide as the medium.
class PageRows {
 public:
  PageRows(const cups_page_header2_t& header, const RasterLimits& limits, const DitherMatrix& dither)
      : header_(header), dither_(dither) {
    std::uint32_t width = limits.mediumWidthDots != 0 ? limits.mediumWidthDots : header.cupsWidth;
    if (limits.headWidthDots != 0) width = std::min(width, limits.headWidthDots);
    geometry_.widthDots = width;
    geometry_.rows = header.cupsHeight;
    geometry_.bytesPerLine = (width + 7) / 8;
    geometry_.bitsPerPixel = 1;
    geometry_.copies = header.NumCopies;
    direct_ = header.cupsBitsPerColor == 1 && !isGrey(header) &&
              header.cupsBytesPerLine == geometry_.bytesPerLine;
    if (!direct_) line_.resize(header.cupsBytesPerLine);
  }

  const PageGeometry& geometry() const { return geometry_; }

  // Reads row `y` of the page into `row` (geometry().bytesPerLine bytes).
  // False when the document ends first.
  bool read(cups_raster_t* raster, std::uint32_t y, std::uint8_t* row) {
    if (direct_) return cupsRasterReadPixels(raster, row, header_.cupsBytesPerLine) == header_.cupsBytesPerLine;
    if (cupsRasterReadPixels(raster, line_.data(), header_.cupsBytesPerLine) != header_.cupsBytesPerLine)
      return false;
    if (header_.cupsBitsPerColor == 8)
      dither(y, row);
    else
      copyBits(row);
    return true;
  }

 private:
  // Dots past the page's own width (to the medium's edge) stay white; the
  // page's dots past the medium's edge are not printed.
  std::uint32_t dotsShown() const { return std::min(header_.cupsWidth, geometry_.widthDots); }

  // As PAPPL has always made one-bit dots of grey: a grey (sgray) value at
  // or below the matrix's is black, a black (K) value above it is.
  void dither(std::uint32_t y, std::uint8_t* row) const {
    std::memset(row, 0, geometry_.bytesPerLine);
    greyToDots(std::span(line_).first(dotsShown()), dither_[y & 15], std::span(row, geometry_.bytesPerLine),
               isGrey(header_) ? GreyScale::WhiteIsHigh : GreyScale::BlackIsHigh);
  }

  // One-bit rows as they came, padded or cut to the medium; a grey page's
  // 1 is white, so its bits are turned over, and only the page's own dots.
  void copyBits(std::uint8_t* row) const {
    const std::size_t bytes = std::min<std::size_t>(header_.cupsBytesPerLine, geometry_.bytesPerLine);
    std::memcpy(row, line_.data(), bytes);
    std::memset(row + bytes, 0, geometry_.bytesPerLine - bytes);
    if (!isGrey(header_)) return;
    const std::uint32_t dots = dotsShown();
    for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
    if (dots % 8 != 0) row[dots / 8] &= static_cast<std::uint8_t>(0xFF00u >> (dots % 8));
    std::memset(row + (dots + 7) / 8, 0, geometry_.bytesPerLine - (dots + 7) / 8);
  }

  const cups_page_header2_t& header_;
  const DitherMatrix& dither_;
  PageGeometry geometry_;
  bool direct_ = false;
  std::vector<std::uint8_t> line_;
};

// Reads the page's rows into the job; the rows that arrived before the
// document ended, or the page's height when it did not.
std::uint32_t readRows(cups_raster_t* raster, Job& job, PageRows& rows) {
  const PageGeometry& page = rows.geometry();
  const auto band = static_cast<std::uint32_t>(std::max<std::size_t>(1, kBandBytes / page.bytesPerLine));
  std::uint32_t y = 0;
  while (const std::uint32_t wanted = job.rowsWanted()) {
    const std::uint32_t count = std::min(band, wanted);
    const std::span<std::uint8_t> room = job.rowSpace(count);
    if (room.empty()) return page.rows;  // over the memory bound: the job says so
    std::uint32_t arrived = 0;
    while (arrived < count && rows.read(raster, y + arrived, room.data() + std::size_t{arrived} * page.bytesPerLine))
      ++arrived;
    job.rowsWritten(arrived);
    y += arrived;
    if (arrived < count) return y;
  }
  // Cancelled: the rest of the page is not wanted.
  return page.rows;
}

}  // namespace

std::optional<HeaderProblem> checkPageHeader(const cups_page_header2_t& header, const RasterLimits& limits) {
  const std::uint32_t bits = header.cupsBitsPerColor;
  const bool oneColour = header.cupsNumColors == 1 && header.cupsBitsPerPixel == bits &&
                         (isBlack(header) || isGrey(header));
  if (!oneColour) return HeaderProblem{true, "it is not black or grey; the printer prints black dots"};
  if (bits != 1 && bits != 8)
    return HeaderProblem{true, format("it has %u bits a dot; the printer takes 1 or 8", bits)};
  if (numberIn(header.cupsColorOrder) != CUPS_ORDER_CHUNKED)
    return HeaderProblem{false, "its header names a colour order other than chunked"};
  if (header.cupsWidth == 0) return HeaderProblem{false, "its header says it has no width"};
  if (header.cupsHeight == 0) return HeaderProblem{false, "its header says it has no rows"};
  const std::uint64_t lineBytes = (std::uint64_t{header.cupsWidth} * bits + 7) / 8;
  if (header.cupsBytesPerLine != lineBytes)
    return HeaderProblem{false, format("its lines of %u bytes do not fit rows of %u dots", header.cupsBytesPerLine,
                                       header.cupsWidth)};
  std::uint64_t widest = limits::kMaxBlockRowBytes * 8;
  if (limits.headWidthDots != 0) widest = std::min<std::uint64_t>(widest, limits.headWidthDots);
  if (header.cupsWidth > widest)
    return HeaderProblem{true, format("it is %u dots wide; the printer's head is %u", header.cupsWidth,
                                      static_cast<unsigned>(widest))};
  std::uint64_t longest = limits::kMaxBlockRows;
  if (limits.longestRows != 0) longest = std::min<std::uint64_t>(longest, limits.longestRows);
  longest = std::min<std::uint64_t>(longest, limits::kMaxPageBytes / std::max<std::uint64_t>(1, lineBytes));
  if (header.cupsHeight > longest)
    return HeaderProblem{true, format("it is %u rows long; the printer takes at most %u", header.cupsHeight,
                                      static_cast<unsigned>(longest))};
  return std::nullopt;
}

DocumentEnd printRasterDocument(int fd, Job& job, const RasterLimits& limits, const DitherMatrix& dither,
                                PageWatcher* watcher) {
  using How = DocumentEnd::How;
  DocumentEnd end;
  Raster raster(cupsRasterOpen(fd, CUPS_RASTER_READ));
  if (raster == nullptr) return {How::Malformed, 0, "The document is not a PWG or Apple raster."};
  off_t pageEnd = offsetOf(fd);
  cups_page_header2_t header;
  while (!job.over()) {
    const int page = end.pages + 1;
    if (!cupsRasterReadHeader2(raster.get(), &header)) {
      if (end.pages == 0) return {How::Malformed, 0, "The document has no page that can be read."};
      if (bytesAfterPage(fd, pageEnd)) {
        job.streamBroken();
        end.how = How::Malformed;
        end.reason = format("The document broke off after page %d: what follows is not a page.", end.pages);
      }
      return end;
    }
    if (std::optional<HeaderProblem> problem = checkPageHeader(header, limits)) {
      end.how = problem->unprintable ? How::Unprintable : How::Malformed;
      end.reason = format("Page %d is not printed: %s.", page, problem->reason.c_str());
      return end;
    }
    if (watcher != nullptr) watcher->pageStarting(page, header);
    PageRows rows(header, limits, dither);
    // The encoder takes every page that passed the checks; one it refuses
    // anyway has said why.
    if (!job.beginPage(rows.geometry())) {
      end.how = How::Unprintable;
      return end;
    }
    const std::uint32_t arrived = readRows(raster.get(), job, rows);
    job.endPage();
    if (arrived < header.cupsHeight) {
      end.how = How::Malformed;
      end.reason = format("Page %d broke off after %u rows; it is not printed.", page, arrived);
      return end;
    }
    ++end.pages;
    pageEnd = offsetOf(fd);
  }
  end.how = How::JobOver;
  return end;
}

}  // namespace veltra::app
