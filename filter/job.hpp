#pragma once
// One print job: the page loop from the first raster page header to the
// last, with everything the job keeps from page to page. The CUPS front end
// (main) and any other front end drive the same Job.

#include <cups/raster.h>

#include <cstdint>
#include <cstdio>

#include "filter/debug_log.hpp"
#include "filter/job_options.hpp"
#include "page/compaction.hpp"
#include "page/rotation.hpp"
#include "printer/output_sink.hpp"
#include "printer/output_stream.hpp"
#include "printer/sigterm_catch.hpp"

namespace veltra::filter {

struct JobResult {
  int pagesStarted = 0;
  bool cancelled = false;  // CUPS cancelled the job; the printer got the cancel sequence
  bool failed = false;     // an "ERROR:" line was written for a page or the output
};

class Job {
 public:
  // `messages` takes the lines for CUPS ("ERROR:", "PAGE:"); `log` may be closed.
  Job(const JobOptions& options, printer::OutputStream& printer, std::FILE* messages, DebugLog& log);

  JobResult run(cups_raster_t* raster);

 private:
  enum class RowsEnd { Complete, BrokeOff, Cancelled, OutOfMemory };
  struct RowsRead {
    std::uint32_t rows;
    RowsEnd end;
  };
  enum class PageEnd { Printed, Failed, Stop };
  enum class BufferedPage { Sent, NotSent, TooWideToTurn, OutOfMemory };

  PageEnd printPage(cups_raster_t* raster, const cups_page_header2_t& header);
  PageEnd reportPage(int page, const cups_page_header2_t& header, RowsRead read, BufferedPage buffered);
  bool refusePage(cups_raster_t* raster, const cups_page_header2_t& header, std::uint64_t rowLength);
  void startJobAtFirstPage(const cups_page_header2_t& header);
  RowsRead readRows(cups_raster_t* raster, const cups_page_header2_t& header, std::size_t rowLength);
  BufferedPage sendBufferedPage();
  bool outputWorks();

  JobSettings settings_;
  JobFlags flags_;
  printer::OutputStream& printer_;
  std::FILE* messages_;
  DebugLog& log_;
  printer::SigtermCatch sigterm_;
  printer::OutputSink sink_;
  page::PageRotator rotator_;
  page::EmptyRowCompactor compactor_;
  JobResult result_;
  int headersRead_ = 0;
};

}  // namespace veltra::filter
