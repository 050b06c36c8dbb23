#include "printer_app/raster_job.hpp"

#include <cups/raster.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "filter/debug_log.hpp"
#include "filter/job.hpp"
#include "printer/limits.hpp"
#include "printer/output_stream.hpp"
#include "printer_app/driver.hpp"
#include "printer_app/printer_options.hpp"

namespace veltra::app {

namespace {

// PAPPL pads a streamed PWG or Apple raster page with blank rows up to the
// height of the job's medium, and drops the rows past it. The callbacks
// raise that height to the most rows a raster block holds, and tell the
// padding from the page by this mark: written over each row once it is
// taken, it is overwritten by the next row the client sends, but not by
// padding, which is one blank row passed again and again.
constexpr std::array<std::uint8_t, 8> kPaddingMark{0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69, 0x0F, 0xF0};

std::mutex lastPrintedLock;
std::map<int, LastPrinted> lastPrintedByPrinter;

// The printer's device as the encoder's output stream; the bytes are kept
// as well (up to a bound) for the web page's picture of the last page.
class DeviceStream final : public printer::OutputStream {
 public:
  explicit DeviceStream(pappl_device_t* device) : device_(device) {}
  ~DeviceStream() override { flush(); }
  std::vector<std::uint8_t> takeCopy() {
    flush();
    return std::move(copy_);
  }

 private:
  bool deliver(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) override {
    return send(head) && send(tail);
  }
  bool send(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (copy_.size() + bytes.size() <= kPreviewStreamBytes) copy_.insert(copy_.end(), bytes.begin(), bytes.end());
    errno = 0;
    if (papplDeviceWrite(device_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      if (errno == 0) errno = EIO;
      return false;
    }
    return true;
  }

  pappl_device_t* device_;
  std::vector<std::uint8_t> copy_;
};

struct PageGeometry {
  std::uint32_t widthDots = 0;
  std::uint32_t rows = 0;
  std::uint32_t bytesPerLine = 0;
};

// The encoder, driven page by page as the filter's page loop drives it.
// Until the encoder takes pages pushed to it, each page is appended to a
// CUPS raster stream in memory and the filter's job reads that stream at
// the end of the job.
class Encoder {
 public:
  Encoder(const filter::JobOptions& options, printer::OutputStream& out) : options_(options), out_(out) {
    writer_ = cupsRasterOpenIO(&Encoder::append, this, CUPS_RASTER_WRITE);
  }
  ~Encoder() {
    if (writer_ != nullptr) cupsRasterClose(writer_);
  }

  bool printPage(const PageGeometry& page, std::span<const std::uint8_t> rows) {
    cups_page_header2_t header{};
    header.cupsWidth = page.widthDots;
    header.cupsHeight = page.rows;
    header.cupsBytesPerLine = page.bytesPerLine;
    header.cupsBitsPerColor = 1;
    header.cupsBitsPerPixel = 1;
    header.cupsColorSpace = CUPS_CSPACE_K;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.HWResolution[0] = header.HWResolution[1] = kDotsPerInch;
    header.NumCopies = 1;
    if (!cupsRasterWriteHeader2(writer_, &header)) return false;
    if (!rows.empty() && cupsRasterWritePixels(writer_, const_cast<std::uint8_t*>(rows.data()),
                                               static_cast<unsigned>(rows.size())) == 0)
      return false;
    return true;
  }

  // Runs the job; the filter's messages land in `messages`.
  filter::JobResult finish(std::string& messages) {
    cupsRasterClose(writer_);
    writer_ = nullptr;
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* messageFile = open_memstream(&text, &length);
    filter::JobResult result;
    {
      read_ = 0;
      cups_raster_t* reader = cupsRasterOpenIO(&Encoder::consume, this, CUPS_RASTER_READ);
      filter::DebugLog log;
      filter::Job job(options_, out_, messageFile, log);
      result = job.run(reader);
      if (reader != nullptr) cupsRasterClose(reader);
      out_.flush();
    }
    std::fclose(messageFile);
    messages.assign(text, length);
    std::free(text);
    return result;
  }

 private:
  static ssize_t append(void* self, unsigned char* bytes, std::size_t length) {
    auto& raster = static_cast<Encoder*>(self)->raster_;
    raster.insert(raster.end(), bytes, bytes + length);
    return static_cast<ssize_t>(length);
  }
  static ssize_t consume(void* self, unsigned char* bytes, std::size_t length) {
    auto* encoder = static_cast<Encoder*>(self);
    std::size_t left = encoder->raster_.size() - encoder->read_;
    std::size_t count = std::min(left, length);
    std::memcpy(bytes, encoder->raster_.data() + encoder->read_, count);
    encoder->read_ += count;
    return static_cast<ssize_t>(count);
  }

  filter::JobOptions options_;
  printer::OutputStream& out_;
  cups_raster_t* writer_ = nullptr;
  std::vector<std::uint8_t> raster_;
  std::size_t read_ = 0;
};

// Everything one job keeps from its start to its end.
struct JobState {
  JobState(const filter::JobOptions& options, pappl_device_t* device) : stream(device), encoder(options, stream) {}

  std::string settings;
  DeviceStream stream;
  Encoder encoder;
  // The page being received.
  PageGeometry page;
  std::vector<std::uint8_t> rows;
  bool findPadding = false;
  bool paddingSeen = false;
  bool failed = false;
};

JobState* stateOf(pappl_job_t* job) { return static_cast<JobState*>(papplJobGetData(job)); }

bool isStreamedRaster(pappl_job_t* job) {
  const char* format = papplJobGetFormat(job);
  return format != nullptr && (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
}

std::string describeSettings(const OptionValues& values, int darkness, int density) {
  std::string text = "printer-darkness " + std::to_string(darkness) + " (print density " + std::to_string(density) + ")";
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
  const int darkness = std::clamp(options->darkness_configured + options->print_darkness, 0, 100);
  const int density = printDensityForDarkness(darkness);
  auto state = std::make_unique<JobState>(encoderOptions(*values, density), device);
  state->settings = describeSettings(*values, darkness, density);
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing with %s.", state->settings.c_str());
  papplJobSetData(job, state.release());
  return true;
}

bool startPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
  JobState* state = stateOf(job);
  if (state == nullptr) return false;
  settleDither(options);
  state->findPadding = isStreamedRaster(job);
  // A long receipt is printed whole: the roll has no end.
  if (state->findPadding) options->header.cupsHeight = limits::kMaxBlockRows;
  state->paddingSeen = false;
  state->page = {options->header.cupsWidth, 0, options->header.cupsBytesPerLine};
  state->rows.clear();
  return true;
}

bool writeLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned y, const unsigned char* line) {
  JobState* state = stateOf(job);
  if (state == nullptr || state->paddingSeen) return state != nullptr;
  const std::size_t rowBytes = state->page.bytesPerLine;
  const std::size_t markBytes = std::min(rowBytes, kPaddingMark.size());
  if (state->findPadding && state->page.rows > 0 && std::memcmp(line, kPaddingMark.data(), markBytes) == 0) {
    // The second padding row: the first was the blank row before it.
    state->paddingSeen = true;
    --state->page.rows;
    state->rows.resize(state->page.rows * rowBytes);
    options->header.cupsHeight = y + 1;
    return true;
  }
  state->rows.insert(state->rows.end(), line, line + rowBytes);
  ++state->page.rows;
  if (state->findPadding) std::memcpy(const_cast<unsigned char*>(line), kPaddingMark.data(), markBytes);
  return true;
}

bool endPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned page) {
  JobState* state = stateOf(job);
  if (state == nullptr) return false;
  if (papplJobIsCanceled(job)) return true;
  if (state->findPadding && !state->paddingSeen && state->page.rows >= limits::kMaxBlockRows) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Page %u is longer than the %zu rows the printer takes.", page,
                limits::kMaxBlockRows);
    papplJobSetMessage(job, "Page %u is longer than the %zu rows the printer takes.", page, limits::kMaxBlockRows);
    state->failed = true;
    return false;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Page %u: %u rows of %u dots.", page, state->page.rows,
              state->page.widthDots);
  if (!state->encoder.printPage(state->page, state->rows)) {
    state->failed = true;
    return false;
  }
  return true;
}

// The filter's "ERROR:" lines become the job's message and log.
void reportMessages(pappl_job_t* job, const std::string& messages) {
  std::size_t start = 0;
  while (start < messages.size()) {
    std::size_t end = messages.find('\n', start);
    if (end == std::string::npos) end = messages.size();
    std::string line = messages.substr(start, end - start);
    start = end + 1;
    if (line.rfind("ERROR: ", 0) == 0) {
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", line.c_str() + 7);
      papplJobSetMessage(job, "%s", line.c_str() + 7);
    } else if (!line.empty()) {
      papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "%s", line.c_str());
    }
  }
}

void keepForPreview(pappl_job_t* job, JobState& state) {
  LastPrinted last;
  last.jobId = papplJobGetID(job);
  last.stream = state.stream.takeCopy();
  last.settings = state.settings;
  if (last.stream.empty()) return;
  std::lock_guard<std::mutex> hold(lastPrintedLock);
  lastPrintedByPrinter[papplPrinterGetID(papplJobGetPrinter(job))] = std::move(last);
}

bool endJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  std::unique_ptr<JobState> state(stateOf(job));
  papplJobSetData(job, nullptr);
  if (state == nullptr) return false;
  bool ok = !state->failed;
  if (!papplJobIsCanceled(job) && ok) {
    std::string messages;
    filter::JobResult result = state->encoder.finish(messages);
    reportMessages(job, messages);
    if (result.failed || state->stream.failed()) {
      if (state->stream.failed()) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The printer's connection failed: %s.",
                    std::strerror(state->stream.error()));
        papplJobSetMessage(job, "The printer's connection failed: %s.", std::strerror(state->stream.error()));
      }
      ok = false;
    }
  }
  papplDeviceFlush(device);
  keepForPreview(job, *state);
  return ok;
}

}  // namespace

void setRasterCallbacks(pappl_pr_driver_data_t* data) {
  data->rstartjob_cb = startJob;
  data->rstartpage_cb = startPage;
  data->rwriteline_cb = writeLine;
  data->rendpage_cb = endPage;
  data->rendjob_cb = endJob;
}

void settleDither(pappl_pr_options_t* options) {
  if (options->print_color_mode == PAPPL_COLOR_MODE_BI_LEVEL || options->print_quality == IPP_QUALITY_DRAFT)
    std::memset(options->dither, 127, sizeof(options->dither));
}

bool lastPrinted(int printerId, LastPrinted& out) {
  std::lock_guard<std::mutex> hold(lastPrintedLock);
  auto found = lastPrintedByPrinter.find(printerId);
  if (found == lastPrintedByPrinter.end()) return false;
  out = found->second;
  return true;
}

}  // namespace veltra::app
