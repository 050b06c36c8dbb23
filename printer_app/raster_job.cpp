#include "printer_app/raster_job.hpp"

#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "job/job.hpp"
#include "job/reporter.hpp"
#include "printer/cancel_source.hpp"
#include "printer/output_stream.hpp"
#include "printer_app/driver.hpp"
#include "printer_app/device_stream.hpp"
#include "printer_app/media.hpp"
#include "printer_app/printer_memory.hpp"
#include "printer_app/printer_options.hpp"
#include "printer_app/standard_settings.hpp"

namespace veltra::app {

namespace {

// A job's outcomes, into the job's log and its state message.
class JobReporter final : public Reporter {
 public:
  explicit JobReporter(pappl_job_t* job) : job_(job) {}

  void pagePrinted(int page) override { papplLogJob(job_, PAPPL_LOGLEVEL_INFO, "Page %d printed.", page); }
  void pageRefused(int position, const PageGeometry& page, PageRefusal why) override {
    const char* reason = why == PageRefusal::RowsTooWide ? "its rows are wider than the printer takes"
                         : why == PageRefusal::NotOneBitPerDot ? "it is not one bit per dot"
                                                               : "its lines are shorter than its rows";
    fail("Page %d of the job (%u dots wide) is not printed: %s.", position, page.widthDots, reason);
  }
  void pageBrokeOff(int page, std::uint32_t rowsArrived, std::uint32_t rows) override {
    fail("Page %d ended after %u of %u rows.", page, rowsArrived, rows);
  }
  void pageOverMemoryBound(int page, std::size_t boundBytes) override {
    fail("Page %d needs more than the %zu MiB of memory a page may take.", page, boundBytes >> 20);
  }
  void pageTooLongToTurn(int page, std::uint32_t rows) override {
    fail("Page %d is not printed: turned, its %u rows would make rows wider than the printer takes.", page, rows);
  }
  void streamBroken(int position) override { fail("The document broke off after page %d.", position); }
  void outputFailed(int error) override {
    // A cancel gives up a write the printer does not take: the job ends
    // cancelled, not failed.
    if (papplJobIsCanceled(job_)) {
      papplLogJob(job_, PAPPL_LOGLEVEL_INFO, "Cancelled while the printer took no data.");
      return;
    }
    fail("%s", printerFailure(error).c_str());
    papplJobSetReasons(job_, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
  }
  void jobCancelled() override { papplLogJob(job_, PAPPL_LOGLEVEL_INFO, "Cancelled: the printer was reset."); }

 private:
  // The format positions are 2 and 3 because the hidden object pointer counts as argument 1. Text
  // beyond 511 characters is cut.
  [[gnu::format(printf, 2, 3)]] void fail(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The finished text is passed as an argument, since a percent sign in it would otherwise be
    // read as a format.
    papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", text);
    papplJobSetMessage(job_, "%s", text);
  }

  pappl_job_t* job_;
};

// Everything one job keeps from its start to its end.
struct JobState {
  JobState(pappl_job_t* job, const JobOptions& options, pappl_device_t* device)
      : stream(job, device, Resume::AtPage), reporter(job), cancel(job), encoder(options, stream, cancel, reporter) {}

  std::string settings;
  DeviceStream stream;
  JobReporter reporter;
  JobCancel cancel;
  // Members are built in declaration order and destroyed in reverse, so the encoder must stay
  // below the stream, reporter and cancel source its constructor is given.
  Job encoder;
  // The page in hand, for documents whose pages come row by row.
  PageGeometry page;
  int pages = 0;
};

JobState* stateOf(pappl_job_t* job) { return static_cast<JobState*>(papplJobGetData(job)); }

std::string describeSettings(const OptionValues& values, const StandardLevels& levels) {
  std::string text = "printer-darkness " + std::to_string(levels.darkness) + " (print density " +
                     std::to_string(levels.printDensity) + ")";
  for (const LabelledLevel& level : labelledLevels(levels))
    text += std::string(", ") + level.label + " " + std::to_string(level.level);
  for (std::size_t i = 0; i < kOptionCount; ++i)
    text += std::string(", ") + kPrinterOptions[i].label + " " + valueText(kPrinterOptions[i], values[i]);
  return text;
}

bool startJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  ipp_t* defaults = papplPrinterGetDriverAttributes(papplJobGetPrinter(job));
  std::string error;
  std::optional<OptionValues> values = resolveValues(options->num_vendor, options->vendor, defaults, error);
  ippDelete(defaults);
  if (!values) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not printed: %s.", error.c_str());
    papplJobSetMessage(job, "Not printed: %s.", error.c_str());
    return false;
  }
  const StandardLevels levels = standardLevels(*options);
  JobOptions encoding = encoderOptions(*values, levels);
  // A receipt is as long as its print: the roll is not fed for the blank.
  if (isReceiptRoll(options->media)) encoding.flags.blankEndRows = kReceiptBlankRows;
  auto state = std::make_unique<JobState>(job, encoding, device);
  state->settings = describeSettings(*values, levels);
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing with %s.", state->settings.c_str());
  papplJobSetData(job, state.release());
  return true;
}

bool startPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
  JobState* state = stateOf(job);
  if (state == nullptr) return false;
  state->stream.startCopy();
  ++state->pages;
  // Starting from a fresh geometry leaves the fields not set below at their defaults.
  state->page = PageGeometry{};
  state->page.widthDots = options->header.cupsWidth;
  state->page.bytesPerLine = options->header.cupsBytesPerLine;
  state->page.rows = options->header.cupsHeight;
  // A page the encoder refuses has told why; the job goes on without it.
  state->encoder.beginPage(state->page);
  return !state->encoder.over();
}

bool writeLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned, const unsigned char* line) {
  JobState* state = stateOf(job);
  if (state == nullptr) return false;
  // No rows are wanted after a refused page or once a page is full; such lines are dropped, and
  // PAPPL is told to stop only when the whole job is over.
  if (state->encoder.rowsWanted() == 0) return !state->encoder.over();
  // The row's length is the one startPage recorded, so the line must hold at least that many
  // bytes. A row not taken is likewise no error while the job goes on.
  return state->encoder.pushRow({line, state->page.bytesPerLine}) || !state->encoder.over();
}

bool endPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
  JobState* state = stateOf(job);
  if (state == nullptr) return false;
  // A cancelled job's unfinished page does not count as an error.
  return state->encoder.endPage() || papplJobIsCanceled(job);
}

void keepForPreview(pappl_job_t* job, JobState& state) {
  LastPrinted last;
  last.jobId = papplJobGetID(job);
  last.page = state.pages;
  last.stream = state.stream.takeCopy();
  last.settings = state.settings;
  // With nothing copied, the printer's memory is not touched, so a job without output does not
  // replace what was kept before.
  if (last.stream.empty()) return;
  if (PrinterMemory* memory = memoryOf(papplJobGetPrinter(job))) memory->keep(std::move(last));
}

bool endJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  std::unique_ptr<JobState> state(stateOf(job));
  papplJobSetData(job, nullptr);
  if (state == nullptr) return false;
  const JobResult result = state->encoder.finish();
  papplDeviceFlush(device);
  // The job is over once the printer has its last page.
  bool taken = true;
  if (!result.failed && !result.cancelled)
    if (const int error = state->stream.settle(); error != 0) {
      state->reporter.outputFailed(error);
      taken = false;
    }
  keepForPreview(job, *state);
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%d of %d pages printed%s.", result.pagesPrinted, result.pagesStarted,
              result.cancelled ? ", then cancelled" : "");
  return (!result.failed && taken) || result.cancelled;
}

// No exception (a page that cannot get its memory) may leave for PAPPL's
// C: the job fails instead of the server.
template <auto callback, typename... Arguments>
bool guarded(pappl_job_t* job, Arguments... arguments) {
  try {
    return callback(job, arguments...);
  } catch (const std::exception& error) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not printed: %s.", error.what());
    papplJobSetMessage(job, "Not printed: %s.", error.what());
    return false;
  }
}

}  // namespace

// Each callback becomes a template argument of guarded, which gives a plain function that fits
// PAPPL's pointer. The listed types must match the callback's parameters after the job.
void setRasterCallbacks(pappl_pr_driver_data_t* data) {
  data->rstartjob_cb = guarded<startJob, pappl_pr_options_t*, pappl_device_t*>;
  data->rstartpage_cb = guarded<startPage, pappl_pr_options_t*, pappl_device_t*, unsigned>;
  data->rwriteline_cb = guarded<writeLine, pappl_pr_options_t*, pappl_device_t*, unsigned, const unsigned char*>;
  data->rendpage_cb = guarded<endPage, pappl_pr_options_t*, pappl_device_t*, unsigned>;
  data->rendjob_cb = guarded<endJob, pappl_pr_options_t*, pappl_device_t*>;
}

// The pointer leads into the JobState, so it must not be kept past the end-job callback.
Job* jobEncoder(pappl_job_t* job) {
  JobState* state = stateOf(job);
  return state != nullptr ? &state->encoder : nullptr;
}

// Does startPage's bookkeeping without beginning a page in the encoder, which the filter does
// itself. Using both for one page would count it twice.
void documentPageStarting(pappl_job_t* job) {
  if (JobState* state = stateOf(job)) {
    state->stream.startCopy();
    ++state->pages;
  }
}

}  // namespace veltra::app
