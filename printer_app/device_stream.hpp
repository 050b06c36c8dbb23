#pragma once
// The printer's device as the encoder's output stream: what the encoder
// gathers goes to papplDeviceWrite whole. It can keep a copy of what it
// sends (up to kPreviewStreamBytes), for the web page's picture of the last
// page.

#include <pappl/pappl.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "printer/output_stream.hpp"

namespace veltra::app {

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
