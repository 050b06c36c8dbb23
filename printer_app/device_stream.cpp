#include "printer_app/device_stream.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "printer/commands.hpp"
#include "printer_app/printer_memory.hpp"
#include "printer_app/system.hpp"

namespace veltra::app {

namespace {

// A printer that went away is asked again this often: a connect refused
// costs next to nothing, and a printer switched back on is found soon.
constexpr auto kReopenSpacing = std::chrono::seconds(2);
// How soon a Cancel-Job ends the wait.
constexpr auto kCancelCheck = std::chrono::milliseconds(100);

bool startsWithInitialize(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= printer::kInitialize.size() &&
         std::equal(printer::kInitialize.begin(), printer::kInitialize.end(), bytes.begin());
}

// The printer says why the job waits, for as long as it waits.
class PrinterAway {
 public:
  explicit PrinterAway(pappl_job_t* job) : job_(job), printer_(papplJobGetPrinter(job)) {
    papplPrinterSetReasons(printer_, PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
    papplJobSetReasons(job_, PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
    papplJobSetMessage(job_, "Waiting for the printer to come back.");
    announce();
  }
  ~PrinterAway() {
    papplPrinterSetReasons(printer_, PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
    papplJobSetReasons(job_, PAPPL_JREASON_NONE, PAPPL_JREASON_PRINTER_STOPPED);
    announce();
  }
  PrinterAway(const PrinterAway&) = delete;
  PrinterAway& operator=(const PrinterAway&) = delete;

 private:
  void announce() {
    papplSystemAddEvent(papplPrinterGetSystem(printer_), printer_, job_,
                        PAPPL_EVENT_PRINTER_STATE_CHANGED | PAPPL_EVENT_JOB_STATE_CHANGED, nullptr);
  }
  pappl_job_t* job_;
  pappl_printer_t* printer_;
};

}  // namespace

std::string printerFailure(int error) {
  if (error == ETIMEDOUT)
    return "The printer stopped taking data for " + std::to_string(serverTimeouts().deviceWrite) + " s.";
  if (error == kPrinterStayedAway)
    return "The printer did not come back within " + std::to_string(serverTimeouts().deviceRetry) + " s.";
  return std::string("The printer's connection failed: ") + std::strerror(error) + ".";
}

DeviceStream::DeviceStream(pappl_job_t* job, pappl_device_t* device, Resume resume, std::size_t capacity, bool keepCopy)
    : OutputStream(capacity), job_(job), device_(device), resume_(resume), keepCopy_(keepCopy) {
  const char* uri = papplPrinterGetDeviceURI(papplJobGetPrinter(job));
  waitsForPrinter_ = uri != nullptr && std::strncmp(uri, "file:", 5) != 0;
}

void DeviceStream::startCopy() {
  settle();
  copy_.clear();
  ++page_;
  if (resume_ == Resume::AtPage) sinceResumePoint_.clear();
}

int DeviceStream::settle() {
  flush();
  if (failed()) return error();
  if (settleError_ != 0) return settleError_;
  errno = 0;
  if (papplDeviceFlushTaken(device_)) return 0;
  if (errno == 0) errno = EIO;
  if (!recover()) settleError_ = errno;
  return settleError_;
}

bool DeviceStream::deliver(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  if (settleError_ != 0) {
    errno = settleError_;
    return false;
  }
  keep(head);
  keep(tail);
  // Flushed at once, so that a failed write is found in the page it broke.
  if (send(head) && send(tail) && papplDeviceFlush(device_)) return true;
  if (errno == 0) errno = EIO;
  return recover();
}

void DeviceStream::keep(std::span<const std::uint8_t> bytes) {
  if (keepCopy_ && copy_.size() + bytes.size() <= kPreviewStreamBytes)
    copy_.insert(copy_.end(), bytes.begin(), bytes.end());
  if (waitsForPrinter_) sinceResumePoint_.insert(sinceResumePoint_.end(), bytes.begin(), bytes.end());
}

bool DeviceStream::send(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return true;
  errno = 0;
  return papplDeviceWrite(device_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// A connection that broke is waited for, and so is a printer that took
// nothing for the write timeout and no longer answers (switched off, its
// cable pulled: nothing resets the connection). One that answers is there
// and stalled, and its job ends, as does a job cancelled meanwhile.
bool DeviceStream::waitsFor(int error) {
  if (!waitsForPrinter_ || error == ECANCELED) return false;
  return error != ETIMEDOUT || !reopen();
}

bool DeviceStream::recover() {
  // A printer that comes back and goes again at once is one absence.
  const auto start = Clock::now();
  for (;;) {
    const int error = errno != 0 ? errno : EIO;
    if (!waitsFor(error)) {
      errno = error;
      return false;
    }
    switch (waitForPrinter(error, start)) {
      case Wait::Cancelled:
        errno = ECANCELED;
        return false;
      case Wait::StayedAway:
        errno = kPrinterStayedAway;
        return false;
      case Wait::Back:
        if (sendAgain()) return true;
    }
  }
}

DeviceStream::Wait DeviceStream::waitForPrinter(int error, Clock::time_point start) {
  const int limit = serverTimeouts().deviceRetry;
  papplLogJob(job_, PAPPL_LOGLEVEL_WARN, "The printer went away (%s); waiting up to %d s for it to come back.",
              std::strerror(error), limit);
  const PrinterAway away(job_);
  auto nextTry = Clock::now();
  for (;;) {
    // A server that stops ends the wait as a cancel would.
    if (papplJobIsCanceled(job_) || !papplSystemIsRunning(papplPrinterGetSystem(papplJobGetPrinter(job_))))
      return Wait::Cancelled;
    const auto now = Clock::now();
    if (now >= start + std::chrono::seconds(limit)) {
      papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "The printer did not come back within %d s.", limit);
      return Wait::StayedAway;
    }
    if (now >= nextTry) {
      if (reopen()) return Wait::Back;
      nextTry = now + kReopenSpacing;
    }
    std::this_thread::sleep_for(kCancelCheck);
  }
}

bool DeviceStream::reopen() {
  const char* uri = papplPrinterGetDeviceURI(papplJobGetPrinter(job_));
  if (uri == nullptr) return false;
  const std::string copy = uri;
  return papplDeviceReopen(device_, copy.c_str(), papplJobGetName(job_));
}

// The printer starts afresh: the initialize command, then the page (or the
// whole stream) from its first byte.
bool DeviceStream::sendAgain() {
  if (resume_ == Resume::AtPage)
    papplLogJob(job_, PAPPL_LOGLEVEL_INFO, "The printer is back: page %d is sent again whole.", std::max(page_, 1));
  else
    papplLogJob(job_, PAPPL_LOGLEVEL_INFO,
                "The printer is back: the job is sent again whole, as its pages cannot be resumed one by one.");
  papplJobSetMessage(job_, "The printer came back; printing again.");
  const bool initialized = startsWithInitialize(sinceResumePoint_) || send(printer::kInitialize);
  return initialized && send(sinceResumePoint_) && papplDeviceFlushTaken(device_);
}

}  // namespace veltra::app
