// veltra-paced-raster: a pre-filter that passes a CUPS raster file on a page
// at a time, pausing before every page but the first, as a producer slower
// than the printer does: rastertoveltra then waits between pages for the
// next one, where SIGTERM ends it as any other process.
//
//   veltra-paced-raster job-id user title copies options file
//
// The pause is VELTRA_PAGE_PAUSE_MS milliseconds (set by the test's
// cups-files.conf). SIGTERM keeps its default: a cancel ends this filter at
// once, and the pages it has not passed on are never sent.

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char* argv[]) {
  if (argc != 7) {
    std::fputs("ERROR: veltra-paced-raster job-id user title copies options file\n", stderr);
    return 1;
  }
  const char* pauseSetting = std::getenv("VELTRA_PAGE_PAUSE_MS");
  const std::chrono::milliseconds pause(pauseSetting != nullptr ? std::atoi(pauseSetting) : 500);
  const int fd = open(argv[6], O_RDONLY | O_CLOEXEC);
  cups_raster_t* in = fd >= 0 ? cupsRasterOpen(fd, CUPS_RASTER_READ) : nullptr;
  cups_raster_t* out = cupsRasterOpen(STDOUT_FILENO, CUPS_RASTER_WRITE_COMPRESSED);
  if (in == nullptr || out == nullptr) {
    std::fputs("ERROR: veltra-paced-raster cannot open its raster file or its output\n", stderr);
    return 1;
  }
  cups_page_header2_t header;
  std::vector<unsigned char> line;
  for (int page = 0; cupsRasterReadHeader2(in, &header); ++page) {
    if (page > 0) std::this_thread::sleep_for(pause);
    if (!cupsRasterWriteHeader2(out, &header)) return 1;
    line.resize(header.cupsBytesPerLine);
    for (unsigned row = 0; row < header.cupsHeight; ++row) {
      if (cupsRasterReadPixels(in, line.data(), header.cupsBytesPerLine) == 0) return 1;
      if (cupsRasterWritePixels(out, line.data(), header.cupsBytesPerLine) == 0) return 1;
    }
  }
  cupsRasterClose(out);
  cupsRasterClose(in);
  return 0;
}
