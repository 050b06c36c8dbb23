// A page that really needs more memory than a page may take ends the job
// with an ERROR line that names it, instead of the system killing the
// filter. The page is made of blank rows of the widest kind the printer
// takes, so its compressed stream stays small while its rows do not.
#include <gtest/gtest.h>

#include <cups/raster.h>

#include <cstring>
#include <vector>

#include "printer/limits.hpp"
#include "support/filter_runner.hpp"
#include "tools/stream_decoder.hpp"

using namespace veltra::test;

namespace {

ssize_t appendTo(void* context, unsigned char* bytes, size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  out->insert(out->end(), bytes, bytes + length);
  return static_cast<ssize_t>(length);
}

std::vector<std::uint8_t> blankPage(unsigned widthBytes, unsigned rows) {
  std::vector<std::uint8_t> stream;
  cups_raster_t* raster = cupsRasterOpenIO(appendTo, &stream, CUPS_RASTER_WRITE_COMPRESSED);
  cups_page_header2_t header;
  std::memset(&header, 0, sizeof header);
  header.HWResolution[0] = header.HWResolution[1] = 203;
  header.NumCopies = 1;
  header.cupsWidth = widthBytes * 8;
  header.cupsHeight = rows;
  header.cupsBitsPerColor = header.cupsBitsPerPixel = 1;
  header.cupsBytesPerLine = widthBytes;
  header.cupsColorSpace = CUPS_CSPACE_K;
  header.cupsNumColors = 1;
  cupsRasterWriteHeader2(raster, &header);
  std::vector<unsigned char> row(widthBytes, 0);
  for (unsigned r = 0; r < rows; ++r) cupsRasterWritePixels(raster, row.data(), widthBytes);
  cupsRasterClose(raster);
  return stream;
}

}  // namespace

TEST(MemoryBound, PageOverTheBoundEndsTheJobWithAnError) {
  constexpr unsigned kWidthBytes = 0xFFFF;
  const unsigned rows = static_cast<unsigned>(veltra::limits::kMaxPageBytes / kWidthBytes) + 2;
  FilterResult result = runFilter(blankPage(kWidthBytes, rows));
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.messages, "ERROR: Page 1 needs more than the 1024 MiB of memory a page may take.\n");
  // The printer got the page's start and its cut, nothing cut in two.
  EXPECT_TRUE(veltra::stream::decode(result.output).ok()) << veltra::stream::explain(veltra::stream::decode(result.output));
}
