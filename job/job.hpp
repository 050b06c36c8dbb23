#pragma once
// One print job: its pages from the first to the last, with everything the
// job keeps from page to page. A front end drives it: it begins a page with
// the page's geometry, hands over the page's rows, ends the page, and
// finishes the job. The job knows nothing of where the pages come from or
// where its messages go: outcomes go to a Reporter, a cancel is a question
// it asks its CancelSource, and its debug entries go to a JobLog.
//
// All its state is its own, so several jobs can run side by side. It never
// throws: memory a page cannot have is the page's failure (over the memory
// bound), reported like any other; the front end's Reporter, JobLog and
// CancelSource must not throw either.

#include <cstdint>
#include <optional>
#include <span>

#include "job/job_log.hpp"
#include "job/job_options.hpp"
#include "job/reporter.hpp"
#include "page/compaction.hpp"
#include "page/page_image.hpp"
#include "page/rotation.hpp"
#include "printer/cancel_source.hpp"
#include "printer/output_sink.hpp"
#include "printer/output_stream.hpp"

namespace veltra {

// The first reason the job did not print all its pages.
enum class JobFailure { None, PageNotPrinted, PageOverMemoryBound, OutputFailed, StreamBroken };

struct JobResult {
  int pagesStarted = 0;
  int pagesPrinted = 0;
  bool cancelled = false;  // the job was cancelled; the printer got the cancel sequence
  bool failed = false;     // a page was not printed, or the printer could not be written to
  JobFailure firstFailure = JobFailure::None;
  int outputError = 0;  // errno of the failed write, for OutputFailed
};

class Job {
 public:
  Job(const JobOptions& options, printer::OutputStream& printer, const printer::CancelSource& cancel,
      Reporter& reporter, JobLog* log = nullptr);
  ~Job() { printer_.setCancelSource(nullptr); }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Begins a page. False when the page cannot be printed at all: nothing is
  // sent for it, it wants no rows (its producer skips them), and the job
  // goes on with the next page.
  bool beginPage(const PageGeometry& page);

  // Rows the page still wants: none once it has all its rows, once the job
  // has been cancelled, or once the page has outgrown the memory a page may
  // take.
  std::uint32_t rowsWanted() const;
  // Room for the page's next `count` rows as its producer delivers them,
  // `bytesPerLine` bytes each, where the job keeps them: no row is copied
  // again. Empty when the page would need more memory than it may take.
  std::span<std::uint8_t> rowSpace(std::uint32_t count);
  // The producer has written `count` whole rows into that room; no more
  // rows are counted than the room had.
  void rowsWritten(std::uint32_t count);
  // For a producer that hands rows over one by one: copies the row in.
  // False once the page wants no more rows.
  bool pushRow(std::span<const std::uint8_t> line);

  // Ends the page with the rows it has: fewer than its rows, it broke off
  // and is not printed. False when the job is over (cancelled, or the
  // printer cannot be written to, or a page over the memory bound).
  bool endPage();

  // The producer's stream of pages broke after the pages so far: the job
  // has failed, though the pages printed stay printed.
  void streamBroken();

  // Ends the job: a cancel asked for after the last page is still carried
  // out, and everything is handed on to the printer.
  JobResult finish();

  bool over() const { return over_; }

 private:
  enum class RowsEnd { Complete, BrokeOff, Cancelled, OutOfMemory };
  enum class BufferedPage { Sent, NotSent, TooWideToTurn, OutOfMemory };

  [[gnu::format(printf, 2, 3)]] void log(const char* format, ...);
  std::optional<PageRefusal> refusal(const PageGeometry& page) const;
  void startJobAtFirstPage(const PageGeometry& page);
  RowsEnd rowsEnd() const;
  bool reportPage(RowsEnd rows, BufferedPage buffered);
  bool endCancelledJob();
  BufferedPage sendBufferedPage(bool cut);
  BufferedPage turnCompactAndSend(bool cut);
  bool cutDue() const;
  bool outputWorks();
  void fail(JobFailure why);

  JobSettings settings_;
  JobFlags flags_;
  Cutting cutting_;
  int pagesSinceCut_ = 0;  // pages sent since the printer last cut
  printer::OutputStream& printer_;
  const printer::CancelSource& cancel_;
  Reporter& reporter_;
  JobLog* log_;
  printer::OutputSink sink_;
  page::PageImage bufferedPage_;  // buffered mode: the page in hand, kept from page to page
  page::PageRotator rotator_;
  page::EmptyRowCompactor compactor_;
  JobResult result_;
  bool over_ = false;
  int pagesInStream_ = 0;  // every page begun, printed or refused

  // The page in hand.
  bool pageOpen_ = false;
  PageGeometry page_;
  std::size_t rowLength_ = 0;
  std::uint32_t rows_ = 0;
  std::uint32_t roomRows_ = 0;  // rows the last room handed out holds
  bool outOfMemory_ = false;
};

}  // namespace veltra
