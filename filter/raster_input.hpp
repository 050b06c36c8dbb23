#pragma once
// The CUPS raster stream the job arrives on. libcups reads an uncompressed
// stream with one read() per row; the reader here gathers the stream in
// large pieces, so a row costs a copy instead of a system call.

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>

#include "printer/bytes.hpp"

namespace veltra::filter {

class RasterInput {
 public:
  explicit RasterInput(int fd, std::size_t bufferBytes = 64 * 1024);
  ~RasterInput();
  RasterInput(const RasterInput&) = delete;
  RasterInput& operator=(const RasterInput&) = delete;

  // Null when the stream does not begin like a raster stream.
  cups_raster_t* raster() { return raster_; }

 private:
  static ssize_t readFor(void* self, unsigned char* destination, std::size_t length);
  ssize_t read(unsigned char* destination, std::size_t length);

  int fd_;
  Bytes buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  cups_raster_t* raster_ = nullptr;
};

}  // namespace veltra::filter
