/*
 * Feeds a raster stream to libcups through a callback and a buffer. Calls pass from readFor
 * through read to readSome, which refills the buffer from readSource only when begin_ meets end_.
 * On the way, read counts the bytes and collects the sync word.
 */
#include "filter/raster_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace veltra::filter {

// At least one byte, since with an empty buffer atEnd would read nothing and take that for the
// end.
RasterInput::RasterInput(int fd, std::size_t bufferBytes) : fd_(fd), buffer_(bufferBytes > 0 ? bufferBytes : 1) {}

cups_raster_t* RasterInput::raster() {
  // Opened on first use, when the source is complete: opening reads.
  if (!opened_) raster_ = cupsRasterOpenIO(&RasterInput::readFor, this, CUPS_RASTER_READ);
  // Set even when opening failed, so a failure is not retried on a stream already partly read.
  opened_ = true;
  return raster_;
}

ssize_t RasterInput::readSource(unsigned char* destination, std::size_t length) {
  ssize_t n;
  do n = ::read(fd_, destination, length);
  while (n < 0 && errno == EINTR);
  return n;
}

RasterInput::~RasterInput() {
  if (raster_ != nullptr) cupsRasterClose(raster_);
}

ssize_t RasterInput::readFor(void* self, unsigned char* destination, std::size_t length) {
  return static_cast<RasterInput*>(self)->read(destination, length);
}

ssize_t RasterInput::read(unsigned char* destination, std::size_t length) {
  const ssize_t n = readSome(destination, length);
  if (n <= 0) return n;
  // Must precede the addition below, because noteSyncWord uses delivered_ as its offset into
  // sync_.
  if (delivered_ < sync_.size()) noteSyncWord(destination, static_cast<std::size_t>(n));
  delivered_ += static_cast<std::uint64_t>(n);
  return n;
}

ssize_t RasterInput::readSome(unsigned char* destination, std::size_t length) {
  if (begin_ == end_) {
    // A request as large as the buffer goes straight to its destination.
    if (length >= buffer_.size()) {
      ssize_t n = readSource(destination, length);
      if (n == 0) endSeen_ = true;
      return n;
    }
    ssize_t n = readSource(buffer_.data(), buffer_.size());
    if (n == 0) endSeen_ = true;
    if (n <= 0) return n;
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  // May give less than asked: with 100 bytes buffered, a request for 300 gets 100.
  std::size_t count = std::min(length, end_ - begin_);
  std::memcpy(destination, buffer_.data() + begin_, count);
  begin_ += count;
  return static_cast<ssize_t>(count);
}

// libcups reads the stream's sync word first; version 2 and Apple raster
// streams are compressed.
void RasterInput::noteSyncWord(const unsigned char* bytes, std::size_t count) {
  const std::size_t have = static_cast<std::size_t>(delivered_);
  // The word may arrive in pieces: after 3 bytes, only 1 more is taken.
  const std::size_t take = std::min(count, sync_.size() - have);
  std::memcpy(sync_.data() + have, bytes, take);
  if (have + take < sync_.size()) return;
  static constexpr std::array<const char*, 3> kCompressed = {"RaS2", "2SaR", "UNIR"};
  for (const char* sync : kCompressed)
    if (std::memcmp(sync_.data(), sync, sync_.size()) == 0) compressed_ = true;
}

bool RasterInput::atEnd() {
  if (begin_ != end_) return false;
  if (endSeen_) return true;
  // Bytes read here stay buffered for the next read and are not yet counted as delivered.
  ssize_t n = readSource(buffer_.data(), buffer_.size());
  if (n <= 0) {
    // An error also answers true, but only a real end is remembered.
    endSeen_ = n == 0;
    return true;
  }
  begin_ = 0;
  end_ = static_cast<std::size_t>(n);
  return false;
}

}  // namespace veltra::filter
