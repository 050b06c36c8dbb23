#pragma once
// What becomes of a job's pages, as the job finds out. The CUPS filter
// turns each outcome into a line for the scheduler; a printer application
// into its job log and job state.

#include <cstddef>
#include <cstdint>

namespace veltra {

// A page as its producer describes it.
struct PageGeometry {
  std::uint32_t widthDots = 0;
  std::uint32_t rows = 0;
  std::uint32_t bytesPerLine = 0;  // as delivered; at least the packed row
  std::uint32_t bitsPerPixel = 1;
  std::uint32_t copies = 1;        // for the log only: copies are made before the job
};

// Why a page was not printed at all.
enum class PageRefusal {
  RowsTooWide,           // its rows are wider than a raster block can say
  LinesShorterThanRows,  // its lines cannot hold its rows
  NotOneBitPerDot,       // the printer prints one bit per dot, nothing else
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  // The page reached the printer.
  virtual void pagePrinted(int page) = 0;
  // The page's `position` in the job counts every page the producer sent,
  // printed or not: a refused page has no page number.
  virtual void pageRefused(int position, const PageGeometry& page, PageRefusal why) = 0;
  virtual void pageBrokeOff(int page, std::uint32_t rowsArrived, std::uint32_t rows) = 0;
  virtual void pageOverMemoryBound(int page, std::size_t boundBytes) = 0;
  virtual void pageTooLongToTurn(int page, std::uint32_t rows) = 0;
  // The page stream broke off or went wrong after `position` pages.
  virtual void streamBroken(int position) = 0;
  // `error` is the errno of the failed write.
  virtual void outputFailed(int error) = 0;
  virtual void jobCancelled() = 0;
};

}  // namespace veltra
