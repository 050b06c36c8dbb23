/*
 * Turns each reported outcome of a job into one newline-terminated line on the borrowed
 * `messages_` stream, prefixed so the CUPS scheduler can sort it. Nothing is remembered between
 * calls, so the lines come out in the order the calls are made, and the stream stays the caller's
 * to close.
 */
#include "filter/cups_messages.hpp"

#include <cstring>

#include "printer/limits.hpp"

namespace veltra::filter {

// The 1 is the copy count in CUPS's page accounting, so every call accounts for one sheet.
void CupsMessages::pagePrinted(int page) { std::fprintf(messages_, "PAGE: %d 1\n", page); }

void CupsMessages::pageRefused(int position, const PageGeometry& page, PageRefusal why) {
  // There is no default case: a new `PageRefusal` value needs its own case here, or its page is
  // refused without a message.
  switch (why) {
    case PageRefusal::RowsTooWide:
      std::fprintf(messages_,
                   "ERROR: Page %d of the job is not printed: its rows of %u dots are wider than the printer "
                   "takes (%zu bytes).\n",
                   position, page.widthDots, limits::kMaxBlockRowBytes);
      break;
    // The row size is rounded up to whole bytes: 812 dots give (812 + 7) / 8 = 102. Widening to 64
    // bits first keeps the + 7 from wrapping at widths near the 32-bit limit.
    case PageRefusal::LinesShorterThanRows:
      std::fprintf(messages_,
                   "ERROR: Page %d of the job is not printed: its raster lines of %u bytes are shorter than its "
                   "rows of %llu bytes.\n",
                   position, page.bytesPerLine, static_cast<unsigned long long>((std::uint64_t{page.widthDots} + 7) / 8));
      break;
    case PageRefusal::NotOneBitPerDot:
      std::fprintf(messages_,
                   "ERROR: Page %d of the job is not printed: it has %u bits per dot, and the printer prints "
                   "one.\n",
                   position, page.bitsPerPixel);
      break;
  }
}

void CupsMessages::pageBrokeOff(int page, std::uint32_t rowsArrived, std::uint32_t rows) {
  std::fprintf(messages_, "ERROR: Page %d ended after %u of %u rows.\n", page, rowsArrived, rows);
}

void CupsMessages::pageOverMemoryBound(int page, std::size_t boundBytes) {
  // The shift drops any fraction of a MiB: 67108864 bytes print as 64, and a bound below 1 MiB
  // prints as 0.
  std::fprintf(messages_, "ERROR: Page %d needs more than the %zu MiB of memory a page may take.\n", page,
               boundBytes >> 20);
}

void CupsMessages::pageTooLongToTurn(int page, std::uint32_t rows) {
  std::fprintf(messages_,
               "ERROR: Page %d is not printed: turned, its %u rows would make rows wider than the printer takes.\n",
               page, rows);
}

void CupsMessages::streamBroken(int position) {
  std::fprintf(messages_, "ERROR: The raster stream is broken after page %d of the job; the pages after it are lost.\n",
               position);
}

// `error` is an errno value handed in by the caller, so later calls that change errno cannot alter
// the reason printed.
void CupsMessages::outputFailed(int error) {
  std::fprintf(messages_, "ERROR: Unable to write print data: %s\n", std::strerror(error));
}

}  // namespace veltra::filter
