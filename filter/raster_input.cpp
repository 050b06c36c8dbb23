#include "filter/raster_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace veltra::filter {

RasterInput::RasterInput(int fd, std::size_t bufferBytes) : fd_(fd), buffer_(bufferBytes) {
  raster_ = cupsRasterOpenIO(&RasterInput::readFor, this, CUPS_RASTER_READ);
}

RasterInput::~RasterInput() {
  if (raster_ != nullptr) cupsRasterClose(raster_);
}

ssize_t RasterInput::readFor(void* self, unsigned char* destination, std::size_t length) {
  return static_cast<RasterInput*>(self)->read(destination, length);
}

ssize_t RasterInput::read(unsigned char* destination, std::size_t length) {
  if (begin_ == end_) {
    // A request as large as the buffer goes straight to its destination.
    if (length >= buffer_.size()) {
      ssize_t n;
      do n = ::read(fd_, destination, length);
      while (n < 0 && errno == EINTR);
      return n;
    }
    ssize_t n;
    do n = ::read(fd_, buffer_.data(), buffer_.size());
    while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  std::size_t count = std::min(length, end_ - begin_);
  std::memcpy(destination, buffer_.data() + begin_, count);
  begin_ += count;
  return static_cast<ssize_t>(count);
}

}  // namespace veltra::filter
