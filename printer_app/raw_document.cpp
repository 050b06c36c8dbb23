#include "printer_app/raw_document.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "printer/cancel_source.hpp"
#include "printer/commands.hpp"
#include "printer/output_stream.hpp"
#include "printer_app/device_stream.hpp"
#include "printer_app/driver.hpp"
#include "printer_app/printer_memory.hpp"
#include "printer_app/printer_options.hpp"
#include "printer_app/raster_job.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::app {

namespace {

// Small commands are gathered into writes of this size; rows as large go
// out from where they lie.
constexpr std::size_t kWriteBytes = 1u << 20;

// The job's spool file, mapped: a stream of hundreds of megabytes is read
// twice (checked, then sent) without being held in memory.
class MappedDocument {
 public:
  explicit MappedDocument(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error_ = errno;
      return;
    }
    struct stat info{};
    if (fstat(fd, &info) != 0) {
      error_ = errno;
    } else if (info.st_size > 0) {
      size_ = static_cast<std::size_t>(info.st_size);
      void* at = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (at == MAP_FAILED) {
        error_ = errno;
        size_ = 0;
      } else {
        data_ = static_cast<const std::uint8_t*>(at);
      }
    }
    close(fd);
  }
  ~MappedDocument() {
    if (data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  MappedDocument(const MappedDocument&) = delete;
  MappedDocument& operator=(const MappedDocument&) = delete;

  int error() const { return error_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int error_ = 0;
};

// Each settings command takes the values of its row of the printer's
// table; FF stands for a setting without a value.
bool settingTaken(std::uint8_t code, std::uint8_t value) {
  if (value == 0xFF) return true;
  for (const printer::SettingRow& row : printer::kSettings)
    if (row.commandCode == code) return value >= row.lowest && value <= row.highest;
  return false;
}

// What the printer takes beyond what the decoder reads: settings in their
// ranges, rows no wider than any page of ours.
std::string refusal(const stream::Command& command) {
  char text[160];
  if (command.op == stream::Op::Setting && !settingTaken(command.code, command.value)) {
    std::snprintf(text, sizeof(text), "the %s setting %d is not a value the printer takes",
                  stream::settingName(command.code).c_str(), command.value);
    return text;
  }
  if (command.op == stream::Op::RasterBlock && static_cast<std::size_t>(command.widthBytes) > kMaxRawRowBytes) {
    std::snprintf(text, sizeof(text), "a raster block of %d bytes a row is wider than the %zu the printer takes",
                  command.widthBytes, kMaxRawRowBytes);
    return text;
  }
  return {};
}

[[gnu::format(printf, 3, 4)]] void failJob(pappl_job_t* job, pappl_jreason_t reason, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", text);
  papplJobSetMessage(job, "%s", text);
  if (reason != PAPPL_JREASON_NONE) papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
}

// Where the last page sent lies in the stream, for the web page's picture.
struct PageSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  int pages = 0;
};

void keepForPreview(pappl_job_t* job, std::span<const std::uint8_t> stream, const PageSpan& last) {
  if (last.pages == 0 || last.end - last.begin > kPreviewStreamBytes) return;
  LastPrinted printed;
  printed.jobId = papplJobGetID(job);
  printed.page = last.pages;
  printed.stream.assign(stream.begin() + static_cast<std::ptrdiff_t>(last.begin),
                        stream.begin() + static_cast<std::ptrdiff_t>(last.end));
  // The settings the page was sent with, as its own commands say.
  std::string settings;
  stream::check(printed.stream, [&](const stream::Command& command) -> std::string {
    if (command.op != stream::Op::Setting) return {};
    if (!settings.empty()) settings += ", ";
    settings += stream::settingName(command.code) + " " +
                (command.value == 0xFF ? std::string("unset") : std::to_string(command.value));
    return {};
  });
  printed.settings = "the client's own printer stream, sent unchanged" + (settings.empty() ? "" : ": " + settings);
  if (PrinterMemory* memory = memoryOf(papplJobGetPrinter(job))) memory->keep(std::move(printed));
}

bool printRaw(pappl_job_t* job, pappl_device_t* device) {
  // A job cancelled before it came here may have lost its spool file.
  const char* file = papplJobGetFilename(job);
  if (file == nullptr) return papplJobIsCanceled(job);
  const MappedDocument document(file);
  if (document.error() != 0) {
    failJob(job, PAPPL_JREASON_ERRORS_DETECTED, "The document could not be read: %s.", std::strerror(document.error()));
    return false;
  }
  const std::span<const std::uint8_t> stream = document.bytes();
  if (stream.empty()) {
    failJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "Not printed: the document is empty.");
    return false;
  }
  if (std::optional<stream::Problem> problem = stream::check(stream, refusal)) {
    failJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
            "Not printed: the document is not a stream the printer takes (at byte %zu: %s).", problem->offset,
            problem->what.c_str());
    return false;
  }

  JobCancel cancel(job);
  DeviceStream output(job, device, Resume::FromStart, kWriteBytes, false);
  output.setCancelSource(&cancel);
  PageSpan sent, last;
  // Sent command by command: a cancel is taken between two of them, never
  // inside one, and ends the stream with the cancel sequence.
  stream::check(stream, [&](const stream::Command& command) -> std::string {
    if (!output.commandBoundary()) return "cancelled";
    output.write(stream.subspan(command.offset, command.length));
    if (command.op == stream::Op::Cut) {
      sent.end = command.offset + command.length;
      ++sent.pages;
      last = sent;
      sent.begin = sent.end;
    }
    return output.failed() ? "failed" : "";
  });
  output.flush();
  // Over once the printer has all of it.
  const int error = output.failed() ? output.error() : output.cancelled() ? 0 : output.settle();
  keepForPreview(job, stream, last);
  if (error != 0) {
    failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "%s", printerFailure(error).c_str());
    return false;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%d pages of the printer's own stream sent%s.", last.pages,
              output.cancelled() ? ", then cancelled" : "");
  return true;
}

}  // namespace

bool printRawDocument(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  // No exception may leave for PAPPL's C: the job fails instead of the server.
  try {
    return printRaw(job, device);
  } catch (const std::exception& error) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not printed: %s.", error.what());
    papplJobSetMessage(job, "Not printed: %s.", error.what());
    return false;
  }
}

const char* detectFormat(const unsigned char* header, std::size_t length, void*) {
  if (length >= printer::kInitialize.size() &&
      std::memcmp(header, printer::kInitialize.data(), printer::kInitialize.size()) == 0)
    return kPrinterFormat;
  return nullptr;
}

}  // namespace veltra::app
