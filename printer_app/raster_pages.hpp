#pragma once
// A PWG or Apple raster document's pages, from its spool file into the
// job's encoder. Nothing the document says is taken on trust: each page
// header is checked against what the printer takes before a row of the page
// is read; a grey page becomes one-bit dots with the job's dither; the rows
// go straight into the encoder's room for them, a band at a time; the
// page's own header says how many rows it has. This knows nothing of
// PAPPL: the printer application's document filter and the fuzz target
// run the same code.

#include <cups/raster.h>

#include <cstdint>
#include <optional>
#include <string>

#include "job/job.hpp"

namespace veltra::app {

// What the printer takes, from the driver's media and the encoder's limits.
struct RasterLimits {
  // The job's medium: a narrower page is printed at its left edge with
  // white to its right, a wider one only as far as the medium reaches.
  std::uint32_t mediumWidthDots = 0;
  std::uint32_t headWidthDots = 0;  // the widest medium; a page wider still is refused
  std::uint32_t longestRows = 0;    // the longest medium; a page longer still is refused
};

// Grey (0 black .. 255 white; for K pages 0 white .. 255 black) to dots:
// the job's 16 x 16 dither matrix, or a threshold in all its cells.
using DitherMatrix = unsigned char[16][16];

// Why a page is not printed at all, told before a row of it is read.
struct HeaderProblem {
  bool unprintable = false;  // a well-formed page the printer cannot print (else a malformed one)
  std::string reason;        // "its lines of 9 bytes cannot hold rows of 80 dots", for people
};

std::optional<HeaderProblem> checkPageHeader(const cups_page_header2_t& header, const RasterLimits& limits);

// How a document ended.
struct DocumentEnd {
  enum class How {
    Whole,        // every page read; the job printed what it could
    JobOver,      // the job stopped (cancelled, the printer's connection failed)
    Malformed,    // not a raster the printer reads, a page that lies or breaks off
    Unprintable,  // a page the printer cannot print
  };
  How how = How::Whole;
  int pages = 0;       // pages read whole and handed to the job
  std::string reason;  // for Malformed and Unprintable, a sentence for the job's state message
};

// Told of each page before its rows are read (the job's progress, the
// preview's copy of the page).
class PageWatcher {
 public:
  virtual ~PageWatcher() = default;
  virtual void pageStarting(int page, const cups_page_header2_t& header) = 0;
};

// Prints the raster document open on `fd` (from its start) into `job`,
// until it ends, the job is over, or a page is refused or breaks off: no
// row of a refused page reaches the job.
DocumentEnd printRasterDocument(int fd, Job& job, const RasterLimits& limits, const DitherMatrix& dither,
                                PageWatcher* watcher = nullptr);

}  // namespace veltra::app
