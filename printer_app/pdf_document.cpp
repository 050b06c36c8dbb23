#include "printer_app/pdf_document.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "printer_app/driver.hpp"
#include "printer_app/raster_job.hpp"

extern char** environ;

namespace veltra::app {

namespace {

// Ghostscript as a child with fixed arguments: the only thing of the job's
// in them is the size of its medium and the spool file's own path.
class Renderer {
 public:
  Renderer(const std::string& pdfPath, unsigned width, unsigned height) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    const std::string size = "-g" + std::to_string(width) + "x" + std::to_string(height);
    const std::string resolution = "-r" + std::to_string(kDotsPerInch);
    std::vector<std::string> arguments{kGhostscript, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE",
                                       "-sDEVICE=pgmraw", resolution, size, "-dFIXEDMEDIA", "-dPDFFitPage",
                                       "-sOutputFile=%stdout", "-f", pdfPath};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, kGhostscript, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    output_ = fdopen(pipeFds[0], "rb");
  }
  ~Renderer() {
    if (output_ != nullptr) std::fclose(output_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  bool started() const { return pid_ > 0 && output_ != nullptr; }

  // The next page's size; false at the end of the document.
  bool nextPage(unsigned& width, unsigned& height) {
    int first = std::fgetc(output_);
    if (first == EOF) return false;
    unsigned maximum = 0;
    return first == 'P' && std::fgetc(output_) == '5' && readNumber(width) && readNumber(height) &&
           readNumber(maximum) && maximum == 255;
  }
  bool readRow(std::vector<unsigned char>& row) { return std::fread(row.data(), 1, row.size(), output_) == row.size(); }

  // True when Ghostscript rendered the whole document.
  bool finish() {
    std::fclose(output_);
    output_ = nullptr;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return false;
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  // A number of the PGM header, past white space and comments; the one
  // white space character after it is taken too.
  bool readNumber(unsigned& value) {
    int c = std::fgetc(output_);
    while (c == '#' || std::isspace(c)) {
      if (c == '#')
        while (c != '\n' && c != EOF) c = std::fgetc(output_);
      c = std::fgetc(output_);
    }
    if (!std::isdigit(c)) return false;
    value = 0;
    for (; std::isdigit(c); c = std::fgetc(output_)) {
      if (value > 100000) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return std::isspace(c);
  }

  pid_t pid_ = -1;
  std::FILE* output_ = nullptr;
};

// Grey (255 white) to one-bit black with the job's dither matrix or threshold.
void ditherRow(const std::vector<unsigned char>& grey, unsigned y, const pappl_pr_options_t& options,
               std::vector<unsigned char>& bits) {
  std::fill(bits.begin(), bits.end(), 0);
  const unsigned char* matrix = options.dither[y & 15];
  for (std::size_t x = 0; x < grey.size(); ++x)
    if (grey[x] <= matrix[x & 15]) bits[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
}

bool printPages(pappl_job_t* job, pappl_device_t* device, pappl_pr_options_t* options, Renderer& renderer,
                const pappl_pr_driver_data_t& driver) {
  unsigned width = 0, height = 0;
  unsigned page = 0;
  while (!papplJobIsCanceled(job) && renderer.nextPage(width, height)) {
    ++page;
    options->header.cupsWidth = width;
    options->header.cupsHeight = height;
    options->header.cupsBytesPerLine = (width + 7) / 8;
    if (!driver.rstartpage_cb(job, options, device, page)) return false;
    std::vector<unsigned char> grey(width), bits(options->header.cupsBytesPerLine);
    for (unsigned y = 0; y < height; ++y) {
      if (papplJobIsCanceled(job)) break;
      if (!renderer.readRow(grey)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Ghostscript stopped inside page %u.", page);
        return false;
      }
      ditherRow(grey, y, *options, bits);
      if (!driver.rwriteline_cb(job, options, device, y, bits.data())) return false;
    }
    if (!driver.rendpage_cb(job, options, device, page)) return false;
    papplJobSetImpressionsCompleted(job, 1);
  }
  return page > 0 || papplJobIsCanceled(job);
}

// One rendering of the document, all its pages.
bool printCopy(pappl_job_t* job, pappl_device_t* device, pappl_pr_options_t* options,
               const pappl_pr_driver_data_t& driver, const std::string& pdfPath, unsigned width, unsigned height) {
  Renderer renderer(pdfPath, width, height);
  if (!renderer.started()) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to start Ghostscript (%s).", kGhostscript);
    return false;
  }
  const bool printed = printPages(job, device, options, renderer, driver);
  if (papplJobIsCanceled(job)) return true;
  if (!renderer.finish()) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Ghostscript could not render the document.");
    papplJobSetMessage(job, "The PDF document could not be rendered.");
    return false;
  }
  return printed;
}

bool printPdf(pappl_job_t* job, pappl_device_t* device, void*) {
  // A job cancelled before it came here may have lost its spool file.
  const char* file = papplJobGetFilename(job);
  if (file == nullptr) return papplJobIsCanceled(job);
  const std::string pdfPath = file;
  pappl_pr_driver_data_t driver;
  papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, false);
  const unsigned width = options->header.cupsWidth;
  const unsigned height = options->header.cupsHeight;
  bool ok = driver.rstartjob_cb(job, options, device);
  if (ok) {
    // The printer prints each page it is sent once: copies are sent again.
    for (int copy = 0; ok && copy < std::max(1, options->copies) && !papplJobIsCanceled(job); ++copy)
      ok = printCopy(job, device, options, driver, pdfPath, width, height);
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

void addPdfDocuments(pappl_system_t* system) {
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", printPdfGuarded, nullptr);
}

}  // namespace veltra::app
