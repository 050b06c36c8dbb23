#include "printer/output_stream.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltra::printer {

OutputStream::OutputStream(std::size_t capacity) : buffer_(capacity > 0 ? capacity : 1) {}

void OutputStream::write(std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= buffer_.size() - used_) {
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return;
  }
  flushBuffer();
  if (bytes.size() < buffer_.size()) {
    std::memcpy(buffer_.data(), bytes.data(), bytes.size());
    used_ = bytes.size();
  } else {
    send(bytes);
  }
}

bool OutputStream::flush() {
  flushBuffer();
  return !failed();
}

void OutputStream::flushBuffer() {
  send({buffer_.data(), used_});
  used_ = 0;
}

void OutputStream::send(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || failed()) return;
  if (!deliver(bytes)) error_ = errno != 0 ? errno : EIO;
}

bool FdOutputStream::deliver(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace veltra::printer
