// Writes the seed corpus of the raster_pages fuzz target: PWG and Apple
// raster documents as clients send them (one-bit and grey pages, as wide as
// the medium, narrower and wider), and some that lie (a header whose lines
// do not fit, a page that breaks off, garbage after a page, 16-bit and
// colour pages), each behind a head (raster_pages_fuzzer.cpp) that picks
// the medium, the dither, the layout and the cancel.
//
//   make_raster_pages_seeds <corpus dir>

#include <cups/raster.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Page {
  const char* type;
  unsigned width, height;
  unsigned bytesPerLine = 0;  // 0: as the width and type make it
  unsigned rowsSent = ~0u;    // fewer than the height: the document ends inside the page
};

ssize_t appendTo(void* context, unsigned char* bytes, size_t length) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), bytes, bytes + length);
  return static_cast<ssize_t>(length);
}

Bytes document(const std::vector<Page>& pages, cups_mode_t mode = CUPS_RASTER_WRITE_PWG) {
  Bytes out;
  cups_raster_t* raster = cupsRasterOpenIO(appendTo, &out, mode);
  for (const Page& page : pages) {
    cups_page_header2_t header;
    cupsRasterInitPWGHeader(&header, pwgMediaForPWG("om_80x297mm_80x297mm"), page.type, 203, 203, "one-sided",
                            nullptr);
    header.cupsWidth = page.width;
    header.cupsHeight = page.height;
    header.cupsBytesPerLine = page.bytesPerLine != 0 ? page.bytesPerLine : (page.width * header.cupsBitsPerPixel + 7) / 8;
    cupsRasterWriteHeader2(raster, &header);
    Bytes row(header.cupsBytesPerLine);
    for (unsigned y = 0; y < page.height && y < page.rowsSent; ++y) {
      // Runs of bytes, so that the seeds stay small and quick.
      for (unsigned x = 0; x < row.size(); ++x) row[x] = static_cast<std::uint8_t>((x / 16 + y / 4) % 3 * 0x71);
      cupsRasterWritePixels(raster, row.data(), static_cast<unsigned>(row.size()));
    }
  }
  cupsRasterClose(raster);
  return out;
}

void write(const std::filesystem::path& dir, const std::string& name, const Bytes& head, const Bytes& body) {
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  // Head: medium (4 is the 80 mm roll), dither, layout, cancel.
  const Bytes plain{4, 0, 0, 0}, dithered{4, 1, 0, 0}, turned{4, 1, 1, 0}, compacted{4, 0, 4, 0}, cancelled{4, 1, 0, 4};
  Bytes garbage = document({{"black_1", 639, 40}});
  garbage.insert(garbage.end(), 600, 0xA5);
  const struct {
    const char* name;
    Bytes head;
    Bytes body;
  } seeds[] = {
      {"one-bit", plain, document({{"black_1", 639, 60}})},
      {"grey", dithered, document({{"sgray_8", 639, 40}})},
      {"black-grey", dithered, document({{"black_8", 639, 40}})},
      {"apple-grey", dithered, document({{"sgray_8", 639, 40}}, CUPS_RASTER_WRITE_APPLE)},
      {"wider-than-the-medium", dithered, document({{"sgray_8", 812, 30}})},
      {"narrower-than-the-medium", plain, document({{"black_1", 300, 30}})},
      {"two-pages-turned", turned, document({{"black_1", 639, 50}, {"sgray_8", 400, 20}})},
      {"compacted", compacted, document({{"black_1", 639, 80}})},
      {"cancelled", cancelled, document({{"sgray_8", 639, 200}})},
      {"lines-that-lie", plain, document({{"black_1", 639, 20, 40}})},
      {"breaks-off", plain, document({{"black_1", 639, 100, 0, 30}})},
      {"garbage-after-a-page", plain, garbage},
      {"16-bit", plain, document({{"black_16", 100, 10}})},
      {"colour", plain, document({{"srgb_8", 100, 10}})},
      {"apple-colour", plain, document({{"srgb_8", 100, 10}}, CUPS_RASTER_WRITE_APPLE)},
  };
  for (const auto& seed : seeds) write(dir, seed.name, seed.head, seed.body);
  return 0;
}
