#include "job/job.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "printer/limits.hpp"
#include "job/page_output.hpp"
#include "page/blank_ends.hpp"
#include "printer/page_commands.hpp"

namespace veltra {

Job::Job(const JobOptions& options, printer::OutputStream& printer, const printer::CancelSource& cancel,
         Reporter& reporter, JobLog* log)
    : settings_(options.settings),
      flags_(options.flags),
      cutting_(options.cutting),
      printer_(printer),
      cancel_(cancel),
      reporter_(reporter),
      log_(log),
      sink_(printer) {
  printer_.setCancelSource(&cancel_);
}

void Job::log(const char* format, ...) {
  if (log_ == nullptr) return;
  char entry[256];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(entry, sizeof entry, format, args);
  va_end(args);
  if (length > 0) log_->write({entry, std::min(static_cast<std::size_t>(length), sizeof entry - 1)});
}

bool Job::beginPage(const PageGeometry& page) {
  if (pageOpen_) endPage();
  if (over_) return false;
  ++pagesInStream_;
  log("\nheader.cupsHeight=%d, header.cupsBytesPerLine=%d\n", static_cast<int>(page.rows),
      static_cast<int>(page.bytesPerLine));
  if (std::optional<PageRefusal> why = refusal(page)) {
    reporter_.pageRefused(pagesInStream_, page, *why);
    fail(JobFailure::PageNotPrinted);
    return false;
  }

  if (result_.pagesStarted == 0) startJobAtFirstPage(page);
  const int number = ++result_.pagesStarted;
  log("\nPAGE: %d  header.NumCopies= %d\n", number, static_cast<int>(page.copies));

  pageOpen_ = true;
  page_ = page;
  rowLength_ = (std::size_t{page.widthDots} + 7) / 8;
  rows_ = 0;
  roomRows_ = 0;
  outOfMemory_ = false;
  printer::startPage(sink_, settings_.printerSettings());
  log("\nProcessing block of %d, starting from %d lines\n", static_cast<int>(page.rows), 0);
  return true;
}

// A page that no raster block can describe, or that is not one bit per dot.
std::optional<PageRefusal> Job::refusal(const PageGeometry& page) const {
  const std::uint64_t rowLength = (std::uint64_t{page.widthDots} + 7) / 8;
  if (page.bitsPerPixel != 1) return PageRefusal::NotOneBitPerDot;
  if (rowLength > limits::kMaxBlockRowBytes) return PageRefusal::RowsTooWide;
  if (page.bytesPerLine < rowLength) return PageRefusal::LinesShorterThanRows;
  return std::nullopt;
}

// The job's first page settles rotation and the output mode for the job.
void Job::startJobAtFirstPage(const PageGeometry& page) {
  flags_.settleForFirstPage(static_cast<int>(page.widthDots));
  sink_.bufferPagesIn(flags_.buffered() ? &bufferedPage_.storage : nullptr);
  printer::startJob(printer_);
}

std::uint32_t Job::rowsWanted() const {
  if (!pageOpen_ || outOfMemory_ || sink_.cancelled() || cancel_.cancelRequested()) return 0;
  return page_.rows - rows_;
}

std::span<std::uint8_t> Job::rowSpace(std::uint32_t count) {
  count = std::min(count, rowsWanted());
  roomRows_ = 0;
  if (count == 0) return {};
  std::uint8_t* room = sink_.rowsAt(rows_, count, rowLength_, page_.bytesPerLine);
  if (room == nullptr) {
    outOfMemory_ = true;
    return {};
  }
  roomRows_ = count;
  return {room, std::size_t{count} * page_.bytesPerLine};
}

void Job::rowsWritten(std::uint32_t count) {
  count = std::min(count, roomRows_);
  roomRows_ = 0;
  if (!pageOpen_ || count == 0) return;
  // Lines longer than the row: close the rows up, each to rowLength bytes.
  if (page_.bytesPerLine > rowLength_ && count > 1) {
    std::uint8_t* first = sink_.rowsAt(rows_, 1, rowLength_, page_.bytesPerLine);
    for (std::uint32_t i = 1; i < count; ++i)
      std::memmove(first + i * rowLength_, first + std::size_t{i} * page_.bytesPerLine, rowLength_);
  }
  rows_ += count;
}

bool Job::pushRow(std::span<const std::uint8_t> line) {
  std::span<std::uint8_t> room = rowSpace(1);
  if (room.empty()) return false;
  const std::size_t copied = std::min(line.size(), room.size());
  std::memcpy(room.data(), line.data(), copied);
  if (copied < rowLength_) std::memset(room.data() + copied, 0, rowLength_ - copied);
  rowsWritten(1);
  return true;
}

Job::RowsEnd Job::rowsEnd() const {
  if (rows_ == page_.rows) return RowsEnd::Complete;
  if (outOfMemory_) return RowsEnd::OutOfMemory;
  if (cancel_.cancelRequested()) return RowsEnd::Cancelled;
  return RowsEnd::BrokeOff;
}

bool Job::endPage() {
  if (!pageOpen_) return !over_;
  pageOpen_ = false;
  const RowsEnd rows = rowsEnd();
  log("\nReaded %d lines\n", static_cast<int>(rows_));
  if (rows == RowsEnd::Complete) sink_.endRows(rowLength_, page_.rows);
  printer::takeCancelAtPageEnd(sink_);
  if (sink_.cancelled()) return endCancelledJob();
  const bool cut = cutDue();
  if (cut) printer::cutPaper(sink_);

  const bool sendBuffered = sink_.buffered() && rows == RowsEnd::Complete && !sink_.cancelled();
  const BufferedPage buffered = sendBuffered ? sendBufferedPage(cut) : BufferedPage::NotSent;
  // What reached the printer of the page: all of it in direct mode, where
  // even a page that broke off has sent its settings and its cut.
  if (!sink_.buffered() || buffered == BufferedPage::Sent) pagesSinceCut_ = cut ? 0 : pagesSinceCut_ + 1;
  if (printer_.cancelled()) return endCancelledJob();
  // The page is handed on whole before the next one begins: a page that is
  // complete reaches the printer even if the job is stopped between pages.
  if (!outputWorks()) return false;
  return reportPage(rows, buffered);
}

// What the front end hears of a page: printed, or why not. False when the
// job cannot go on.
bool Job::reportPage(RowsEnd rows, BufferedPage buffered) {
  const int number = result_.pagesStarted;
  if (rows == RowsEnd::OutOfMemory || buffered == BufferedPage::OutOfMemory) {
    reporter_.pageOverMemoryBound(number, limits::kMaxPageBytes);
    fail(JobFailure::PageOverMemoryBound);
    over_ = true;
    return false;
  }
  if (buffered == BufferedPage::TooWideToTurn) {
    reporter_.pageTooLongToTurn(number, page_.rows);
    fail(JobFailure::PageNotPrinted);
    return true;
  }
  if (rows != RowsEnd::Complete) {
    reporter_.pageBrokeOff(number, rows_, page_.rows);
    fail(JobFailure::PageNotPrinted);
    return true;
  }
  // A buffered page that its stages did not send (a block of no width) did
  // not reach the printer.
  if (!sink_.buffered() || buffered == BufferedPage::Sent) {
    ++result_.pagesPrinted;
    reporter_.pagePrinted(number);
  }
  return true;
}

bool Job::endCancelledJob() {
  result_.cancelled = true;
  over_ = true;
  if (outputWorks()) reporter_.jobCancelled();
  return false;
}

// The buffered page, complete, goes through rotation and compaction, and
// then to the printer. A stage that cannot have the memory it needs (its
// tables, the rescale's taps) makes the page one over the memory bound:
// nothing has been written for the page by then.
Job::BufferedPage Job::sendBufferedPage(bool cut) {
  try {
    return turnCompactAndSend(cut);
  } catch (const std::bad_alloc&) {
    return BufferedPage::OutOfMemory;
  }
}

Job::BufferedPage Job::turnCompactAndSend(bool cut) {
  page::PageImage& page = bufferedPage_;
  page.widthBytes = rowLength_;
  page.height = page_.rows;
  if (flags_.turn) {
    // A page of no width and more rows than a block's 16-bit row count is
    // not turned or sent: its size cannot be told to the printer.
    if (page.widthBytes == 0 && page.height > limits::kMaxBlockRows) return BufferedPage::NotSent;
    switch (rotator_.turn(page, *flags_.turn, flags_.rescaleTurned)) {
      case page::RotationResult::Turned: break;
      case page::RotationResult::TooWide: return BufferedPage::TooWideToTurn;
      case page::RotationResult::OutOfMemory: return BufferedPage::OutOfMemory;
    }
  }
  if (flags_.blankEndRows) page::trimBlankEnds(page, *flags_.blankEndRows);
  const PageFrame frame{settings_.printerSettings(), cut};
  if (!flags_.compactBlankRows) {
    writePage(printer_, frame, page);
    return BufferedPage::Sent;
  }
  const std::span<const page::RowRun> runs = compactor_.runsOf(page);
  // A page of no width or no rows has nothing to print: nothing of it is
  // sent, not even its settings or its cut.
  if (runs.empty()) return BufferedPage::NotSent;
  writeCompactedPage(printer_, frame, page, runs);
  return BufferedPage::Sent;
}

// Whether the page now ending is cut after.
bool Job::cutDue() const {
  return cutting_.everyPages > 0 && pagesSinceCut_ + 1 >= cutting_.everyPages;
}

void Job::streamBroken() {
  if (pageOpen_) endPage();
  if (over_) return;
  reporter_.streamBroken(pagesInStream_);
  fail(JobFailure::StreamBroken);
}

JobResult Job::finish() {
  if (pageOpen_) endPage();
  if (!over_) {
    // A cancel that came while the last page was being handed on.
    if (result_.pagesStarted > 0 && !printer_.commandBoundary()) {
      endCancelledJob();
    } else {
      // The pages since the last cut come off the printer as one.
      if (cutting_.atJobEnd && pagesSinceCut_ > 0) printer::writeCommand(printer_, printer::kCut);
      outputWorks();
    }
    over_ = true;
  }
  return result_;
}

bool Job::outputWorks() {
  if (printer_.flush()) return true;
  if (result_.outputError == 0) {
    reporter_.outputFailed(printer_.error());
    result_.outputError = printer_.error();
  }
  fail(JobFailure::OutputFailed);
  over_ = true;
  return false;
}

void Job::fail(JobFailure why) {
  result_.failed = true;
  if (result_.firstFailure == JobFailure::None) result_.firstFailure = why;
}

}  // namespace veltra
