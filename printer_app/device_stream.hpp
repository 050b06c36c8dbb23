#pragma once
// A job's way to the printer for the encoder: the printer's device as its
// output stream (what the encoder gathers goes to papplDeviceWrite whole,
// and a copy of it can be kept, up to kPreviewStreamBytes, for the web
// page's picture of the last page), and Cancel-Job as its cancel source.
//
// A printer that goes away in the middle of a job (a pulled cable, switched
// off) is waited for: the job stays, the printer says `offline`, and the
// connection is opened again every couple of seconds until the printer is
// back or the server's device-retry-timeout has passed. Then the page that
// was interrupted is sent again whole, behind the initialize command, so the
// printer does not take the rest of a half page for commands; the pages
// sent before it are not sent again.

#include <pappl/pappl.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "printer/cancel_source.hpp"
#include "printer/output_stream.hpp"

namespace veltra::app {

// Cancel-Job, as the encoder asks for it at each command boundary.
class JobCancel final : public printer::CancelSource {
 public:
  explicit JobCancel(pappl_job_t* job) : job_(job) {}
  bool cancelRequested() const override { return papplJobIsCanceled(job_); }

 private:
  pappl_job_t* job_;
};

// The error of a stream whose printer did not come back within the
// device-retry-timeout.
inline constexpr int kPrinterStayedAway = EHOSTDOWN;

// Why a job's stream to its printer ended with `error`, as its state
// message says it: "The printer stopped taking data for 60 s.", ...
std::string printerFailure(int error);

// Where a job goes on once its printer is back: at the page that was
// interrupted, or, for a stream whose pages cannot be told apart (the
// client's own printer stream), from its start.
enum class Resume { AtPage, FromStart };

class DeviceStream final : public printer::OutputStream {
 public:
  DeviceStream(pappl_job_t* job, pappl_device_t* device, Resume resume, std::size_t capacity = 64 * 1024,
               bool keepCopy = true);
  ~DeviceStream() override { flush(); }

  // A new page: the encoder has handed the last one on whole, and the
  // printer has it (settle). It is where the stream goes on should the
  // printer go away during the page.
  void startCopy();
  // Waits until the printer has taken everything sent (a socket printer
  // has acknowledged it); a printer that went away meanwhile is waited for
  // and given the page again. 0, or the error the stream ended with.
  int settle();
  std::vector<std::uint8_t> takeCopy() {
    flush();
    return std::move(copy_);
  }

 private:
  enum class Wait { Back, Cancelled, StayedAway };
  using Clock = std::chrono::steady_clock;

  bool deliver(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) override;
  void keep(std::span<const std::uint8_t> bytes);
  bool send(std::span<const std::uint8_t> bytes);
  bool sendAgain();
  bool waitsFor(int error);
  bool recover();
  Wait waitForPrinter(int error, Clock::time_point start);
  bool reopen();

  pappl_job_t* job_;
  pappl_device_t* device_;
  Resume resume_;
  bool keepCopy_;
  bool waitsForPrinter_;  // not for a `file:` device: a file per job
  int settleError_ = 0;   // a failure found after the bytes were handed on
  int page_ = 0;
  std::vector<std::uint8_t> copy_;
  std::vector<std::uint8_t> sinceResumePoint_;  // what is sent again when the printer is back
};

}  // namespace veltra::app
