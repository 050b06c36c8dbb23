#pragma once
// A job's way to the printer for the encoder: the printer's device as its
// output stream (what the encoder gathers goes to papplDeviceWrite whole,
// and a copy of it can be kept, up to kPreviewStreamBytes, for the web
// page's picture of the last page), and Cancel-Job as its cancel source.

#include <pappl/pappl.h>

#include <cstddef>
#include <cstdint>
#include <span>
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

class DeviceStream final : public printer::OutputStream {
 public:
  explicit DeviceStream(pappl_device_t* device, std::size_t capacity = 64 * 1024, bool keepCopy = true)
      : OutputStream(capacity), device_(device), keepCopy_(keepCopy) {}
  ~DeviceStream() override { flush(); }

  // A new page: the encoder has handed the last one on whole.
  void startCopy() {
    flush();
    copy_.clear();
  }
  std::vector<std::uint8_t> takeCopy() {
    flush();
    return std::move(copy_);
  }

 private:
  bool deliver(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) override {
    return send(head) && send(tail);
  }
  bool send(std::span<const std::uint8_t> bytes);

  pappl_device_t* device_;
  bool keepCopy_;
  std::vector<std::uint8_t> copy_;
};

}  // namespace veltra::app
