// rastertoveltra: the CUPS filter for the direct-thermal label and receipt
// printer. CUPS runs it as the last filter of a job:
//
//   rastertoveltra job-id user title copies options [file]
//
// with PPD naming the printer's PPD. It reads CUPS raster pages from the
// file or standard input and writes the printer's command stream to
// standard output.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "filter/cups_messages.hpp"
#include "filter/debug_log.hpp"
#include "filter/ppd_options.hpp"
#include "filter/raster_input.hpp"
#include "filter/raster_job.hpp"
#include "filter/sigterm_catch.hpp"
#include "job/job.hpp"
#include "printer/output_stream.hpp"

namespace {

// CUPS gives a filter all three standard descriptors. Should one be
// missing, a file the filter opens must not take its place: the raster file
// or the debug log would receive the print data. Returns false when
// standard output was missing, as there is then no printer to print to.
bool occupyStandardDescriptors() {
  bool outputOpen = fcntl(STDOUT_FILENO, F_GETFD) != -1;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int placeholder = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (placeholder >= 0 && placeholder != fd) close(placeholder);
  }
  return outputOpen;
}

int openRasterInput(int argc, char* argv[]) {
  if (argc == 6) return 0;
  return open(argv[6], O_RDONLY | O_CLOEXEC);
}

// The queue's administrator must know when the PPD's settings did not
// reach the printer.
void warnOfUnreadPpd(const char* ppdPath) {
  if (ppdPath == nullptr)
    std::fputs("WARNING: PPD is not set, so the job's options are unknown; the printer's own settings apply.\n",
               stderr);
  else
    std::fprintf(stderr,
                 "WARNING: Unable to read the PPD file \"%s\", so the job's options are unknown; the printer's own "
                 "settings apply.\n",
                 ppdPath);
}

// "INFO: Ready to print." stands exactly for a job that succeeded. A job
// none of whose pages could be begun (no page, or only refused ones) has
// found no pages, whatever was said of them.
int finishJob(const veltra::JobResult& result) {
  if (result.pagesStarted == 0 && !result.cancelled) {
    std::fputs("ERROR: No pages found!\n", stderr);
    return 1;
  }
  if (result.failed) return 1;
  std::fputs("INFO: Ready to print.\n", stderr);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool printerOpen = occupyStandardDescriptors();
  std::setbuf(stderr, nullptr);
  // A printer connection that goes away is reported as a write error.
  std::signal(SIGPIPE, SIG_IGN);

  if (argc != 6 && argc != 7) {
    std::fputs("ERROR: rastertoveltra job-id user title copies options [file]\n", stderr);
    return 1;
  }
  if (!printerOpen) {
    std::fputs("ERROR: Standard output is not open: the print data has nowhere to go.\n", stderr);
    return 1;
  }
  int fd = openRasterInput(argc, argv);
  if (fd < 0) {
    std::perror("ERROR: Unable to open raster file - ");
    sleep(1);
    return 1;
  }

  const char* ppdPath = std::getenv("PPD");
  const veltra::filter::PpdJobOptions ppd = veltra::filter::readJobOptions(ppdPath, argv[5]);
  if (!ppd.ppdRead) warnOfUnreadPpd(ppdPath);
  veltra::filter::DebugLog log;
  const bool logging = ppd.options.settings.printLog == 1 && log.open();
  if (logging) log.write("\nargv[0]:" + std::string(argv[0]) + "\n");

  veltra::JobResult result;
  {
    veltra::printer::FdOutputStream printer(STDOUT_FILENO);
    veltra::filter::SigtermCatch sigterm;
    veltra::filter::CupsMessages messages(stderr);
    veltra::filter::RasterInput input(fd);
    veltra::Job job(ppd.options, printer, sigterm, messages, logging ? &log : nullptr);
    veltra::filter::printRasterStream(input, job, &sigterm);
    result = job.finish();
  }
  if (fd != 0) close(fd);
  int status = finishJob(result);
  log.close();
  return status;
}
