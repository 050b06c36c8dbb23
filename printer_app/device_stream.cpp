/*
 * Writes each span to the device whole, or reports failure.
 */
#include "printer_app/device_stream.hpp"

#include <cerrno>

#include "printer_app/printer_memory.hpp"

namespace veltra::app {

bool DeviceStream::send(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return true;
  if (keepCopy_ && copy_.size() + bytes.size() <= kPreviewStreamBytes)
    copy_.insert(copy_.end(), bytes.begin(), bytes.end());
  // Cleared so that an older errno is not taken for this write's; a failure that sets none becomes
  // EIO.
  errno = 0;
  if (papplDeviceWrite(device_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    if (errno == 0) errno = EIO;
    return false;
  }
  return true;
}

}  // namespace veltra::app
