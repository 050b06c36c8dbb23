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

#include "filter/debug_log.hpp"
#include "filter/job.hpp"
#include "filter/job_options.hpp"
#include "filter/raster_input.hpp"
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

// "INFO: Ready to print." stands exactly for a job that succeeded.
int finishJob(const veltra::filter::JobResult& result) {
  if (result.failed) return 1;
  if (result.cancelled || result.pagesStarted > 0) {
    std::fputs("INFO: Ready to print.\n", stderr);
    return 0;
  }
  std::fputs("ERROR: No pages found!\n", stderr);
  return 1;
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

  const veltra::filter::JobOptions options = veltra::filter::initializeSettings(std::getenv("PPD"), argv[5]);
  veltra::filter::DebugLog log;
  if (options.settings.PrintLog == 1 && log.open()) log.write("\nargv[0]:%s\n", argv[0]);

  veltra::filter::JobResult result;
  {
    veltra::printer::FdOutputStream printer(STDOUT_FILENO);
    veltra::filter::RasterInput input(fd);
    veltra::filter::Job job(options, printer, stderr, log);
    result = job.run(input.raster());
  }
  if (fd != 0) close(fd);
  int status = finishJob(result);
  log.close();
  return status;
}
