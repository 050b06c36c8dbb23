#pragma once
// The CUPS raster stream the job arrives on. libcups reads an uncompressed
// stream straight through this reader, which gathers the stream in large
// pieces, so a small read costs a copy instead of a system call. The reader
// also counts what it hands over: on an uncompressed stream that tells how
// many whole rows of a page arrived, and whether anything but a clean end
// follows the last page.

#include <cups/raster.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "printer/bytes.hpp"

namespace veltra::filter {

class RasterInput {
 public:
  // Reads the stream from `fd`.
  explicit RasterInput(int fd, std::size_t bufferBytes = 64 * 1024);
  virtual ~RasterInput();
  RasterInput(const RasterInput&) = delete;
  RasterInput& operator=(const RasterInput&) = delete;

  // Null when the stream does not begin like a raster stream.
  cups_raster_t* raster();

  // Compressed streams are decoded by libcups from a buffer of its own, so
  // what it reads is not what it has used.
  bool compressed() const { return compressed_; }
  // Every byte handed to libcups so far.
  std::uint64_t delivered() const { return delivered_; }
  // Whether the input has nothing left to read.
  bool atEnd();

 protected:
  // A stream that comes from elsewhere than a file descriptor.
  explicit RasterInput(std::size_t bufferBytes) : RasterInput(-1, bufferBytes) {}
  // Up to `length` bytes of the stream; 0 at its end, -1 on an error.
  virtual ssize_t readSource(unsigned char* destination, std::size_t length);

 private:
  static ssize_t readFor(void* self, unsigned char* destination, std::size_t length);
  ssize_t read(unsigned char* destination, std::size_t length);
  ssize_t readSome(unsigned char* destination, std::size_t length);
  void noteSyncWord(const unsigned char* bytes, std::size_t count);

  int fd_;
  Bytes buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t delivered_ = 0;
  std::array<unsigned char, 4> sync_{};
  bool compressed_ = false;
  bool endSeen_ = false;
  bool opened_ = false;
  cups_raster_t* raster_ = nullptr;
};

}  // namespace veltra::filter
