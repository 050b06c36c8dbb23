#include "printer_app/pdf_document.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "printer_app/driver.hpp"
#include "printer_app/grey_dots.hpp"
#include "printer_app/media.hpp"
#include "printer_app/raster_job.hpp"
#include "printer_app/renderer.hpp"

namespace veltra::app {

namespace {

// Set once from the server's options, before any job.
RendererLimits gLimits;
// False selects mutool, which is also what an absent pdf-renderer option gives.
bool gUseGhostscript = false;

// An absent option returns true and leaves value untouched, so the default the caller put there
// stands. Only a bad text gives false.
bool readPositive(int numOptions, cups_option_t* options, const char* name, unsigned long largest,
                  unsigned long& value) {
  const char* text = cupsGetOption(name, numOptions, options);
  if (text == nullptr) return true;
  char* end = nullptr;
  errno = 0;
  const unsigned long read = std::strtoul(text, &end, 10);
  // strtoul by itself skips leading spaces and accepts a minus sign, wrapping -1 to a huge number,
  // so the first character must be a digit from 1 to 9. That also refuses an empty text, "0" and
  // "0512". The test of *end refuses trailing text such as "60s", and errno tells of overflow.
  if (*text < '1' || *text > '9' || *end != '\0' || errno != 0 || read > largest) {
    std::fprintf(stderr, "veltra-printer-app: Bad %s value '%s' (1 to %lu).\n", name, text, largest);
    return false;
  }
  value = read;
  return true;
}

// False when the printer failed; how the renderer ended is finish()'s to tell.
bool printPages(pappl_job_t* job, pappl_device_t* device, pappl_pr_options_t* options, Renderer& renderer,
                const pappl_pr_driver_data_t& driver) {
  unsigned width = 0, height = 0;
  unsigned page = 0;
  while (!papplJobIsCanceled(job) && renderer.nextPage(width, height)) {
    ++page;
    options->header.cupsWidth = width;
    options->header.cupsHeight = height;
    // Rounded up to whole bytes: 2550 dots need (2550 + 7) / 8 = 319 bytes, the last one partly
    // used.
    options->header.cupsBytesPerLine = (width + 7) / 8;
    if (!driver.rstartpage_cb(job, options, device, page)) return false;
    std::vector<unsigned char> grey(width), bits(options->header.cupsBytesPerLine);
    for (unsigned y = 0; y < height; ++y) {
      // Leaves only the row loop, so rendpage_cb still closes the page that rstartpage_cb opened.
      if (papplJobIsCanceled(job)) break;
      if (!renderer.readRows(grey.data(), grey.size())) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The renderer stopped inside page %u.", page);
        return true;
      }
      // Grey (255 white) to one-bit black with the job's dither matrix or threshold.
      greyToDots(grey, options->dither[y & 15], bits);
      if (!driver.rwriteline_cb(job, options, device, y, bits.data())) return false;
    }
    if (!driver.rendpage_cb(job, options, device, page)) return false;
    // PAPPL adds this number to the job's count, so each finished page passes 1 and not the
    // running total.
    papplJobSetImpressionsCompleted(job, 1);
  }
  return true;
}

// The job's reason, readable where its state is shown, and the renderer's
// own words in its log.
void reportProblem(pappl_job_t* job, const Renderer& renderer) {
  const std::string what = describe(renderer.problem(), gLimits);
  const std::string details = renderer.details();
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The PDF could not be rendered: %s%s%s%s", what.c_str(),
              details.empty() ? "" : " (", details.c_str(), details.empty() ? "" : ")");
  papplJobSetMessage(job, "The PDF could not be rendered: %s", what.c_str());
  papplJobSetReasons(job,
                     isFormatProblem(renderer.problem()) ? PAPPL_JREASON_DOCUMENT_FORMAT_ERROR
                                                         : PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                     PAPPL_JREASON_NONE);
}

// One rendering of the document, all its pages.
bool printCopy(pappl_job_t* job, pappl_device_t* device, pappl_pr_options_t* options,
               const pappl_pr_driver_data_t& driver, int document, unsigned width, unsigned height, bool roll) {
  const auto stop = [job] { return papplJobIsCanceled(job); };
  std::unique_ptr<Renderer> renderer = gUseGhostscript ? makeGhostscriptRenderer(gLimits, papplGetTempDir(), stop)
                                                       : makeMupdfRenderer(gLimits, papplGetTempDir(), stop);
  if (!renderer->start(document, width, height, roll)) {
    if (papplJobIsCanceled(job)) return true;
    reportProblem(job, *renderer);
    return false;
  }
  const bool printerOk = printPages(job, device, options, *renderer, driver);
  if (papplJobIsCanceled(job)) {
    renderer->kill();
    return true;
  }
  if (!printerOk) return false;
  if (!renderer->finish()) {
    if (papplJobIsCanceled(job)) return true;
    reportProblem(job, *renderer);
    return false;
  }
  return true;
}

bool printPdf(pappl_job_t* job, pappl_device_t* device, void*) {
  // A job cancelled before it came here may have lost its spool file.
  const char* file = papplJobGetFilename(job);
  if (file == nullptr) return papplJobIsCanceled(job);
  UniqueFd document(open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!document) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to open %s: %s", file, std::strerror(errno));
    return papplJobIsCanceled(job);
  }
  pappl_pr_driver_data_t driver;
  papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, false);
  const unsigned width = options->header.cupsWidth;
  // On a receipt roll a page keeps its own length, fitted to the roll's
  // width, up to the roll's end; the blank around it is not printed.
  const bool roll = isReceiptRoll(options->media);
  const unsigned height =
      roll ? static_cast<unsigned>(std::lround(kReceiptLongest * kDotsPerInch / 2540.0)) : options->header.cupsHeight;
  bool ok = driver.rstartjob_cb(job, options, device);
  if (ok) {
    // The printer prints each page it is sent once: copies are sent again.
    for (int copy = 0; ok && copy < std::max(1, options->copies) && !papplJobIsCanceled(job); ++copy)
      ok = printCopy(job, device, options, driver, document.get(), width, height, roll);
    if (!driver.rendjob_cb(job, options, device)) ok = false;
  }
  papplJobDeletePrintOptions(options);
  return ok;
}

// No exception may leave for PAPPL's C: the job fails instead of the server.
bool printPdfGuarded(pappl_job_t* job, pappl_device_t* device, void* data) {
  try {
    return printPdf(job, device, data);
  } catch (const std::exception& error) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not printed: %s.", error.what());
    return false;
  }
}

}  // namespace

bool readPdfLimits(int numOptions, cups_option_t* options) {
  RendererLimits limits;
  // The defaults are taken from RendererLimits, with memory turned from bytes to MiB, the unit of
  // the option.
  unsigned long memory = limits.memoryBytes >> 20, cpu = limits.cpuSeconds, wait = limits.waitSeconds;
  constexpr unsigned long kLargestMiB = 1ul << 20, kLargestSeconds = 86400;
  if (!readPositive(numOptions, options, "pdf-memory-limit", kLargestMiB, memory) ||
      !readPositive(numOptions, options, "pdf-cpu-limit", kLargestSeconds, cpu) ||
      !readPositive(numOptions, options, "pdf-time-limit", kLargestSeconds, wait))
    return false;
  const char* renderer = cupsGetOption("pdf-renderer", numOptions, options);
  if (renderer != nullptr && std::strcmp(renderer, "mutool") != 0 && std::strcmp(renderer, "ghostscript") != 0) {
    std::fprintf(stderr, "veltra-printer-app: Bad pdf-renderer value '%s' (mutool or ghostscript).\n", renderer);
    return false;
  }
  // The globals change only from here on, after all the options have passed, so a refused option
  // leaves the earlier settings whole.
  gUseGhostscript = renderer != nullptr && std::strcmp(renderer, "ghostscript") == 0;
  // Widened to 64 bits before the shift: the largest value, 2^20 MiB, becomes 2^40 bytes, which 32
  // bits cannot hold.
  limits.memoryBytes = static_cast<std::uint64_t>(memory) << 20;
  limits.cpuSeconds = static_cast<unsigned>(cpu);
  limits.waitSeconds = static_cast<unsigned>(wait);
  gLimits = limits;
  return true;
}

void addPdfDocuments(pappl_system_t* system) {
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", printPdfGuarded, nullptr);
}

}  // namespace veltra::app
