/*
 * Runs the page loop: a page is either refused, with its rows read past, or its rows are read into
 * the sink, followed by the end-of-page and cut commands. In buffered mode, rotation or compaction
 * then sends the page. The first page not refused fixes rotation and buffering for the pages after
 * it. Each page's PageEnd tells the loop whether to go on, while result_ gathers the outcome for
 * the caller.
 */
#include "filter/job.hpp"

#include <cstring>

#include "printer/bytes.hpp"
#include "printer/limits.hpp"
#include "printer/page_commands.hpp"

namespace veltra::filter {

// sink_ is handed sigterm_, which the class declares earlier, so it is already constructed here.
// Swapping the two members would break that.
Job::Job(const JobOptions& options, printer::OutputStream& printer, std::FILE* messages, DebugLog& log)
    : settings_(options.settings),
      flags_(options.flags),
      printer_(printer),
      messages_(messages),
      log_(log),
      sink_(printer, sigterm_) {}

JobResult Job::run(cups_raster_t* raster) {
  cups_page_header2_t header;
  while (raster != nullptr && cupsRasterReadHeader2(raster, &header) && header.cupsHeight != 0 &&
         header.cupsBytesPerLine != 0) {
    // Counts refused pages too, unlike pagesStarted. If the second of three pages is refused, its
    // error names page 2, and the third is then also numbered 2 in its PAGE line.
    ++headersRead_;
    log_.write("\nheader.cupsHeight=%d, header.cupsBytesPerLine=%d\n", static_cast<int>(header.cupsHeight),
               static_cast<int>(header.cupsBytesPerLine));
    PageEnd end = printPage(raster, header);
    if (end == PageEnd::Failed) result_.failed = true;
    // Stop needs nothing recorded here: each path that returns it has already set cancelled or
    // failed in result_.
    if (end == PageEnd::Stop) break;
  }
  return result_;
}

Job::PageEnd Job::printPage(cups_raster_t* raster, const cups_page_header2_t& header) {
  // One bit per dot, rounded up to whole bytes: 385 dots take 49. The sum is done in 64 bits so
  // that a width near the 32-bit limit cannot wrap to a small length.
  const std::uint64_t rowLength = (std::uint64_t{header.cupsWidth} + 7) / 8;
  // Lines may be longer than the row, but not shorter. Refusing comes before pagesStarted is
  // raised, so a refused page never settles the job's rotation or output mode.
  if (rowLength > limits::kMaxBlockRowBytes || header.cupsBytesPerLine < rowLength)
    return refusePage(raster, header, rowLength) ? PageEnd::Failed : PageEnd::Stop;

  if (result_.pagesStarted == 0) {
    startJobAtFirstPage(header);
  } else if (sink_.buffered()) {
    sink_.pageBuffer().clear();
  }
  const int page = ++result_.pagesStarted;
  log_.write("\nPAGE: %d  header.NumCopies= %d\n", page, static_cast<int>(header.NumCopies));

  sigterm_.pageSetup();
  printer::StartDoc(sink_, settings_.printerSettings());
  log_.write("\nProcessing block of %d, starting from %d lines\n", static_cast<int>(header.cupsHeight), 0);
  RowsRead read = sink_.cancelled() ? RowsRead{0, RowsEnd::Cancelled} : readRows(raster, header, rowLength);
  log_.write("\nReaded %d lines\n", static_cast<int>(read.rows));
  // Only a page whose rows all arrived gets this call. One that broke off still goes through
  // EndPage and CutPaper, and reportPage then tells of the missing rows.
  if (read.end == RowsEnd::Complete) sink_.rasterheader(rowLength, header.cupsHeight);
  printer::EndPage(sink_, sigterm_);
  // A cancelled page is neither cut nor handed to sendBufferedPage, and reportPage is not reached.
  // The flush still runs, so a write error is reported even now.
  if (sink_.cancelled()) {
    result_.cancelled = true;
    outputWorks();
    return PageEnd::Stop;
  }
  printer::CutPaper(sink_);

  const BufferedPage buffered = sink_.buffered() ? sendBufferedPage() : BufferedPage::NotSent;
  // Flushed before the report, so that no PAGE line is written for output that failed to go out.
  if (!outputWorks()) return PageEnd::Stop;
  return reportPage(page, header, read, buffered);
}

// What CUPS hears of a page: PAGE for one the printer got, ERROR otherwise.
Job::PageEnd Job::reportPage(int page, const cups_page_header2_t& header, RowsRead read, BufferedPage buffered) {
  // Memory is checked first because running out ends the job, whereas the failures below cost only
  // this page and let the loop try the next header.
  if (read.end == RowsEnd::OutOfMemory || sink_.outOfMemory() || buffered == BufferedPage::OutOfMemory) {
    std::fprintf(messages_, "ERROR: Page %d needs more than the %zu MiB of memory a page may take.\n", page,
                 limits::kMaxPageBytes >> 20);
    result_.failed = true;
    return PageEnd::Stop;
  }
  if (buffered == BufferedPage::TooWideToTurn) {
    std::fprintf(messages_,
                 "ERROR: Page %d is not printed: turned, its %u rows would make rows wider than the printer takes.\n",
                 page, header.cupsHeight);
    return PageEnd::Failed;
  }
  if (read.end != RowsEnd::Complete) {
    std::fprintf(messages_, "ERROR: Page %d ended after %u of %u rows.\n", page, read.rows, header.cupsHeight);
    return PageEnd::Failed;
  }
  // A buffered page that its stages did not send (a block of no width) did
  // not reach the printer.
  if (!sink_.buffered() || buffered == BufferedPage::Sent) std::fprintf(messages_, "PAGE: %d 1\n", page);
  return PageEnd::Printed;
}

// The job's first page settles rotation and the output mode for the job.
void Job::startJobAtFirstPage(const cups_page_header2_t& header) {
  flags_.reConfirnrotate(static_cast<int>(header.cupsWidth));
  // The flag is final only after reConfirnrotate has recomputed it, and the mode must be set
  // before jobSetup is handed the sink.
  sink_.setBuffered(flags_.bNeedCreatPagebuffer);
  sink_.pageBuffer().clear();
  printer::jobSetup(sink_);
}

// A page that no raster block can describe: its rows are read past and
// nothing is sent for it. False when the stream broke off inside it.
bool Job::refusePage(cups_raster_t* raster, const cups_page_header2_t& header, std::uint64_t rowLength) {
  // When both reasons hold, only the width is reported.
  if (rowLength > limits::kMaxBlockRowBytes) {
    std::fprintf(messages_,
                 "ERROR: Page %d of the job is not printed: its rows of %u dots are wider than the printer "
                 "takes (%zu bytes).\n",
                 headersRead_, header.cupsWidth, limits::kMaxBlockRowBytes);
  } else {
    std::fprintf(messages_,
                 "ERROR: Page %d of the job is not printed: its raster lines of %u bytes are shorter than its "
                 "rows of %llu bytes.\n",
                 headersRead_, header.cupsBytesPerLine, static_cast<unsigned long long>(rowLength));
  }
  result_.failed = true;
  Bytes line;
  // Failing to get the line buffer also returns false: without it the rows cannot be read past, so
  // the job has to stop.
  if (!growTo(line, header.cupsBytesPerLine, limits::kMaxPageBytes)) return false;
  // The next header follows the last row in the stream, so every row must be consumed to reach it.
  for (std::uint32_t row = 0; row < header.cupsHeight; ++row)
    if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) == 0) return false;
  return true;
}

// The returned count covers only whole rows: a stream that breaks off while row index 10 is read
// gives 10, for rows 0 to 9.
Job::RowsRead Job::readRows(cups_raster_t* raster, const cups_page_header2_t& header, std::size_t rowLength) {
  std::uint32_t row = 0;
  for (; row < header.cupsHeight; ++row) {
    // A cancel needs no more of the page: the job ends with it.
    if (printer::SigtermCatch::pending()) return {row, RowsEnd::Cancelled};
    // The read below stores cupsBytesPerLine bytes, which can exceed rowLength, for instance 52
    // against 49, so blockRow is told both.
    std::uint8_t* destination = sink_.blockRow(row, rowLength, header.cupsBytesPerLine);
    if (destination == nullptr) return {row, RowsEnd::OutOfMemory};
    if (cupsRasterReadPixels(raster, destination, header.cupsBytesPerLine) == 0) return {row, RowsEnd::BrokeOff};
  }
  return {row, RowsEnd::Complete};
}

// The buffered page goes through rotation and compaction; one of them sends it.
Job::BufferedPage Job::sendBufferedPage() {
  printer::PageBuffer& page = sink_.pageBuffer();
  if (flags_.bNeedRotate) {
    page::RotationOptions options;
    // Half is what remains when neither quarter-turn flag is set.
    options.turn = flags_.m_bRTurnOver  ? page::Turn::Clockwise
                   : flags_.m_bLTurnOver ? page::Turn::CounterClockwise
                                         : page::Turn::Half;
    options.gUseSuoFang = flags_.gUseSuoFang;
    options.bDiscardEmptyLines = flags_.bDiscardEmptyLines;
    switch (rotator_.procRoateData(page, options, printer_)) {
      case page::RotationResult::Sent: return BufferedPage::Sent;
      case page::RotationResult::TooWide: return BufferedPage::TooWideToTurn;
      case page::RotationResult::OutOfMemory: return BufferedPage::OutOfMemory;
      case page::RotationResult::LeftForCompaction:
      case page::RotationResult::NotLocated: break;
    }
  }
  // Reached without rotation, or when rotation did not send the page. If this does not send it
  // either, NotSent keeps reportPage from writing a PAGE line for it.
  if (flags_.bDiscardEmptyLines && compactor_.processEmptyLineData(page, printer_)) return BufferedPage::Sent;
  return BufferedPage::NotSent;
}

bool Job::outputWorks() {
  if (printer_.flush()) return true;
  std::fprintf(messages_, "ERROR: Unable to write print data: %s\n", std::strerror(printer_.error()));
  result_.failed = true;
  return false;
}

}  // namespace veltra::filter
