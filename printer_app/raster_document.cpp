/*
 * Prints a spooled raster document through the same driver callbacks that serve jobs arriving row
 * by row. The start callback attaches the job's state, the page reader then feeds the encoder held
 * there, and the end callback finishes and frees it. Once the start callback has succeeded the end
 * callback must run, so exceptions from reading are caught between the two. How the reading ended
 * is kept in a DocumentEnd, which picks the job's state reasons and, with the end callback's
 * result, decides whether the filter succeeds.
 */
#include "printer_app/raster_document.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "printer_app/driver.hpp"
#include "printer_app/raster_job.hpp"
#include "printer_app/raster_pages.hpp"

namespace veltra::app {

namespace {

struct OptionsDeleter {
  void operator()(pappl_pr_options_t* options) const { papplJobDeletePrintOptions(options); }
};
using PrintOptions = std::unique_ptr<pappl_pr_options_t, OptionsDeleter>;

// Closing a libcups raster reader leaves its descriptor open, so this object is the one that
// closes it. Copying is deleted because two owners would close the same number twice.
class SpoolFile {
 public:
  explicit SpoolFile(const char* path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {}
  ~SpoolFile() {
    if (fd_ >= 0) close(fd_);
  }
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// There are 2540 hundredths of a millimetre to the inch, so 2540 gives exactly kDotsPerInch. The
// division comes last and rounds down.
std::uint32_t dots(int hundredthsOfMm) { return static_cast<std::uint32_t>(std::max(0, hundredthsOfMm) * kDotsPerInch / 2540); }

// The head is as wide as the widest medium the driver lists, and no page is
// longer than its longest; the job's own medium says where a page ends.
RasterLimits limitsFor(const pappl_pr_driver_data_t& driver, const pappl_pr_options_t& options) {
  RasterLimits limits;
  // Width and length are raised separately, so they may come from different media: 100 by 50 and
  // 60 by 200 give 100 and 200. A name libcups cannot resolve is skipped.
  for (int i = 0; i < driver.num_media; ++i)
    if (pwg_media_t* size = pwgMediaForPWG(driver.media[i])) {
      limits.headWidthDots = std::max(limits.headWidthDots, dots(size->width));
      limits.longestRows = std::max(limits.longestRows, dots(size->length));
    }
  // This is the width from the job's print options, not from a page header of the document; at 0,
  // PageRows falls back to the page's own width.
  limits.mediumWidthDots = options.header.cupsWidth;
  return limits;
}

// The job's progress, page by page, as PAPPL has always told it.
class JobProgress final : public PageWatcher {
 public:
  explicit JobProgress(pappl_job_t* job) : job_(job) {}
  void pageStarting(int page, const cups_page_header2_t& header) override {
    if (page == 1 && header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] > 0) {
      totalKnown_ = true;
      papplJobSetImpressions(job_, static_cast<int>(header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount]));
    }
    // PAPPL adds this number to its count, so each page passes 1 and not its page number.
    papplJobSetImpressionsCompleted(job_, 1);
    papplLogJob(job_, PAPPL_LOGLEVEL_INFO, "Page %d raster data is %ux%ux%u.", page, header.cupsWidth,
                header.cupsHeight, header.cupsBitsPerPixel);
    pappl_printer_t* printer = papplJobGetPrinter(job_);
    papplSystemAddEvent(papplPrinterGetSystem(printer), printer, job_, PAPPL_EVENT_JOB_PROGRESS, nullptr);
    // The reader bypasses the driver's start-page callback, so the preview's copy and the page
    // count are advanced here.
    documentPageStarting(job_);
  }
  bool totalKnown() const { return totalKnown_; }

 private:
  pappl_job_t* job_;
  bool totalKnown_ = false;
};

// The reason is empty when the encoder refused the page itself or an exception was already
// reported; the job's message then stays as it was set.
void refuse(pappl_job_t* job, const DocumentEnd& end) {
  if (!end.reason.empty()) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", end.reason.c_str());
    papplJobSetMessage(job, "%s", end.reason.c_str());
  }
  papplJobSetReasons(job,
                     end.how == DocumentEnd::How::Unprintable ? PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR
                                                              : PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                     PAPPL_JREASON_NONE);
}

bool printRaster(pappl_job_t* job, pappl_device_t* device, void*) {
  // A job cancelled before it came here may have lost its spool file.
  const char* path = papplJobGetFilename(job);
  if (path == nullptr) return papplJobIsCanceled(job);
  SpoolFile file(path);
  if (file.fd() < 0) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to open the spooled document %s.", path);
    return false;
  }
  pappl_pr_driver_data_t driver;
  papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
  PrintOptions options(papplJobCreatePrintOptions(job, 0, false));
  if (options == nullptr) return false;
  const RasterLimits limits = limitsFor(driver, *options);
  // A failed start leaves no state on the job, so there is nothing for the end callback to finish.
  if (!driver.rstartjob_cb(job, options.get(), device)) return false;

  JobProgress progress(job);
  DocumentEnd end{DocumentEnd::How::JobOver, 0, {}};
  if (Job* encoder = jobEncoder(job)) {
    try {
      end = printRasterDocument(file.fd(), *encoder, limits, options->dither, &progress);
    } catch (const std::exception& error) {
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not printed: %s.", error.what());
      papplJobSetMessage(job, "Not printed: %s.", error.what());
      end.how = DocumentEnd::How::Unprintable;
    }
  }
  if (end.how == DocumentEnd::How::Malformed || end.how == DocumentEnd::How::Unprintable) refuse(job, end);
  const bool ended = driver.rendjob_cb(job, options.get(), device);
  // Without a total in the first page's header, the total becomes the number of pages read whole.
  if (!progress.totalKnown()) papplJobSetImpressions(job, end.pages);
  // JobOver passes here because the encoder stopped the job; whether that was a failure or a
  // cancel is already in the end callback's result.
  return ended && (end.how == DocumentEnd::How::Whole || end.how == DocumentEnd::How::JobOver);
}

// No exception may leave for PAPPL's C: the job fails instead of the server.
bool printRasterGuarded(pappl_job_t* job, pappl_device_t* device, void* data) {
  try {
    return printRaster(job, device, data);
  } catch (const std::exception& error) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not printed: %s.", error.what());
    return false;
  }
}

}  // namespace

void addRasterDocuments(pappl_system_t* system) {
  // _papplJobProcess looks for a filter to the driver's own format first.
  for (const char* format : {"image/pwg-raster", "image/urf"})
    papplSystemAddMIMEFilter(system, format, kPrinterFormat, printRasterGuarded, nullptr);
}

}  // namespace veltra::app
