// The floor of the benchmarks: the least a filter can do with a CUPS raster
// stream. It reads each page with one cupsRasterReadPixels call, straight
// from the file descriptor as libcups does by itself, and writes the page's
// pixels with one fwrite. It takes the arguments CUPS gives a filter
// (job-id user title copies options [file]) and ignores all but the file.
//
//   veltra-bench-floor [--rows] job-id user title copies options [file]
//
// --rows reads every row with a cupsRasterReadPixels call of its own, as
// the filter's page loop must, through a 64 KiB buffered reader handed to
// cupsRasterOpenIO: what row-by-row reading costs by itself, the best a
// filter that reads so can do.

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Reads the descriptor in large pieces and hands libcups what it asks for.
struct BufferedReader {
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  int fd;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kBufferBytes);
  std::size_t begin = 0;
  std::size_t end = 0;

  static ssize_t readFor(void* self, unsigned char* destination, std::size_t length) {
    auto* in = static_cast<BufferedReader*>(self);
    if (in->begin == in->end) {
      ssize_t n;
      do n = read(in->fd, in->buffer.data(), in->buffer.size());
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      in->begin = 0;
      in->end = static_cast<std::size_t>(n);
    }
    const std::size_t count = std::min(length, in->end - in->begin);
    std::memcpy(destination, in->buffer.data() + in->begin, count);
    in->begin += count;
    return static_cast<ssize_t>(count);
  }
};

bool readPage(cups_raster_t* raster, const cups_page_header2_t& header, unsigned char* pixels, bool rowByRow) {
  if (!rowByRow)
    return cupsRasterReadPixels(raster, pixels, header.cupsBytesPerLine * header.cupsHeight) ==
           header.cupsBytesPerLine * header.cupsHeight;
  for (unsigned y = 0; y < header.cupsHeight; ++y, pixels += header.cupsBytesPerLine)
    if (cupsRasterReadPixels(raster, pixels, header.cupsBytesPerLine) != header.cupsBytesPerLine) return false;
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool rowByRow = argc > 1 && std::strcmp(argv[1], "--rows") == 0;
  if (rowByRow) {
    --argc;
    ++argv;
  }
  const int fd = argc == 7 ? open(argv[6], O_RDONLY) : 0;
  if (fd < 0) {
    std::perror("ERROR: Unable to open raster file - ");
    return 1;
  }
  BufferedReader reader{fd};
  cups_raster_t* raster = rowByRow ? cupsRasterOpenIO(&BufferedReader::readFor, &reader, CUPS_RASTER_READ)
                                   : cupsRasterOpen(fd, CUPS_RASTER_READ);
  if (raster == nullptr) return 1;
  std::vector<unsigned char> pixels;
  cups_page_header2_t header;
  int pages = 0;
  while (cupsRasterReadHeader2(raster, &header)) {
    const std::size_t bytes = std::size_t{header.cupsBytesPerLine} * header.cupsHeight;
    if (bytes == 0) break;
    if (pixels.size() < bytes) pixels.resize(bytes);
    if (!readPage(raster, header, pixels.data(), rowByRow)) break;
    std::fwrite(pixels.data(), 1, bytes, stdout);
    ++pages;
  }
  cupsRasterClose(raster);
  if (fd != 0) close(fd);
  return pages > 0 ? 0 : 1;
}
