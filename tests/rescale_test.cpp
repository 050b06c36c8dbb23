// The bicubic rescale. Its bytes decide which dots print: a literal
// dot-by-dot transcription of the rescale is held to the numbers worked out
// by hand, the one-bit rescale to that transcription, and the filter to the
// page a quarter turn with UserResize must print.
#include "page/rescale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/expected_stream.hpp"
#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"

namespace {

using namespace veltra;
using Grey = std::vector<std::uint8_t>;

// ---- The rescale written out dot by dot, with nothing worked out ahead ----

double literalKernel(double t) {
  if (t <= 1) return ((1.5 * t - 2.5) * t) * t + 1;
  if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
  return 0;
}

Grey literalRescale(const Grey& source, int SW, int SH, int DW, int DH) {
  Grey destination(std::size_t(std::max(DW, 0)) * std::size_t(std::max(DH, 0)));
  const double sx = double(SW) / double(DW), sy = double(SH) / double(DH);
  auto at = [&](int r, int c) { return source[std::size_t(r) * SW + c]; };
  auto clampTo = [](int v, int size) { return std::min(std::max(v, 0), size - 1); };
  auto nearZero = [](double f) { return -0.000001 < f && f < 0.000001; };
  for (int i = 0; i < DH; ++i) {
    const double y = i * sy - 0.5;
    const int iy = int(y);
    const double fy = y - iy;
    for (int j = 0; j < DW; ++j) {
      const double x = j * sx - 0.5;
      const int ix = int(x);
      const double fx = x - ix;
      double sum = 0.0;
      std::uint8_t value;
      if (nearZero(fx) && nearZero(fy)) {
        value = at(iy, ix);
      } else {
        if (nearZero(fx)) {
          for (int k = -1; k <= 2; ++k) sum += literalKernel(std::fabs(fy - k)) * at(clampTo(iy + k, SH), ix);
        } else if (nearZero(fy)) {
          for (int k = -1; k <= 2; ++k) sum += literalKernel(std::fabs(fx - k)) * at(iy, clampTo(ix + k, SW));
        } else {
          for (int k = -1; k <= 2; ++k)
            for (int m = -1; m <= 2; ++m)
              sum += at(clampTo(iy + k, SH), clampTo(ix + m, SW)) *
                     (literalKernel(std::fabs(fx - m)) * literalKernel(std::fabs(fy - k)));
        }
        value = sum >= 255.0 ? 255 : sum < 0.0 ? 0 : std::uint8_t(int(sum));
      }
      destination[std::size_t(i) * DW + j] = value;
    }
  }
  return destination;
}

Grey rescale(const Grey& source, int SW, int SH, int DW, int DH) { return literalRescale(source, SW, SH, DW, DH); }

// An image with one black column.
Grey blackColumn(int SW, int SH, int column) {
  Grey image(std::size_t(SW) * SH, 0);
  for (int r = 0; r < SH; ++r) image[std::size_t(r) * SW + column] = 0xFF;
  return image;
}

std::uint8_t dotAt(const Grey& image, int width, int r, int c) { return image[std::size_t(r) * width + c]; }

TEST(Rescale, KernelValues) {
  const std::pair<double, double> values[] = {{0, 1},          {0.25, 0.8671875}, {0.5, 0.5625},   {0.75, 0.2265625},
                                              {1, 0},          {1.25, -0.0703125}, {1.5, -0.0625}, {1.75, -0.0234375},
                                              {2, 0},          {3.5, 0}};
  for (auto [t, k] : values) EXPECT_EQ(page::keysKernel(t), k) << "K(" << t << ")";
}

TEST(Rescale, OneBlackColumnSqueezedFromFortyToThirtyTwo) {
  // sx = 1.25: column 3 falls a quarter dot past source column 3.
  const Grey squeezed = rescale(blackColumn(40, 8, 3), 40, 8, 32, 8);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 32; ++c) EXPECT_EQ(dotAt(squeezed, 32, r, c), c != 3 ? 0 : r == 0 ? 234 : 221) << r << "," << c;

  // Columns that land exactly on a source column take it alone.
  for (auto [source, destination] : {std::pair{2, 2}, std::pair{7, 6}}) {
    const Grey onColumn = rescale(blackColumn(40, 8, source), 40, 8, 32, 8);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(dotAt(onColumn, 32, r, destination), 255) << "source column " << source;
  }
}

TEST(Rescale, EqualSizesBlendHalfADotBack) {
  const Grey blended = rescale(blackColumn(6, 6, 2), 6, 6, 6, 6);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c)
      EXPECT_EQ(dotAt(blended, 6, r, c), c == 2 || c == 3 ? (r == 0 ? 152 : 143) : 0) << r << "," << c;
}

TEST(Rescale, SolidBlack) {
  const Grey black40(40 * 8, 0xFF);
  EXPECT_EQ(rescale(black40, 40, 8, 32, 8), Grey(32 * 8, 0xFF)) << "weights in 1/128ths add up exactly";

  // 100 to 96 columns: some sums round to just below 255.0, and those dots do not print.
  const Grey black100(100 * 8, 0xFF);
  const Grey squeezed = rescale(black100, 100, 8, 96, 8);
  for (int r = 0; r < 8; ++r) {
    const auto row = squeezed.begin() + r * 96;
    const auto short254 = std::count(row, row + 96, 254);
    EXPECT_EQ(short254, r == 0 ? 0 : 41) << "row " << r;
    EXPECT_EQ(std::count(row, row + 96, 255), 96 - short254) << "row " << r;
  }
}

TEST(Rescale, DoubledSizeCopiesEveryOtherDot) {
  std::mt19937 random(5);
  Grey source(5 * 5);
  for (auto& dot : source) dot = std::uint8_t(random());
  const Grey doubled = rescale(source, 5, 5, 10, 10);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) EXPECT_EQ(dotAt(doubled, 10, 2 * r + 1, 2 * c + 1), dotAt(source, 5, r, c));
}

TEST(Rescale, NoDestinationDots) {
  const Grey source(40 * 8, 0xFF);
  EXPECT_TRUE(rescale(source, 40, 8, 0, 8).empty());
  EXPECT_TRUE(rescale(source, 40, 8, 32, 0).empty());
}

// Images of every kind a page gives: noise, grey, and black shapes on
// white with solid insides and edges.
Grey testImage(int kind, int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  Grey image(std::size_t(width) * height, 0);
  switch (kind) {
    case 0:
      for (auto& dot : image) dot = random() & 1 ? 0xFF : 0x00;
      break;
    case 1:
      for (auto& dot : image) dot = std::uint8_t(random());
      break;
    default:
      for (int shape = 0; shape < 6; ++shape) {
        const int r0 = int(random() % height), c0 = int(random() % width);
        const int r1 = std::min(height, r0 + 1 + int(random() % 9)), c1 = std::min(width, c0 + 1 + int(random() % 9));
        for (int r = r0; r < r1; ++r)
          for (int c = c0; c < c1; ++c) image[std::size_t(r) * width + c] = 0xFF;
      }
  }
  return image;
}

// ---- Straight to one-bit rows ----

// Black-and-white images as pages have them: noise, shapes with solid
// insides, bars across and along, black with white specks.
Grey binaryImage(int kind, int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  Grey image = kind < 2 ? testImage(kind == 0 ? 0 : 2, width, height, seed) : Grey(std::size_t(width) * height, 0);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      std::uint8_t& dot = image[std::size_t(r) * width + c];
      switch (kind) {
        case 2: dot = (c / (1 + int(seed % 4))) % 2 ? 0xFF : 0; break;  // bars down the rows
        case 3: dot = (r / (1 + int(seed % 3))) % 2 ? 0xFF : 0; break;  // bars across
        case 4: dot = random() % 23 ? 0xFF : 0; break;                   // black, a few white specks
        default: break;
      }
    }
  return image;
}

std::vector<std::uint8_t> packOnlyFullBlack(const Grey& image, int width, int height) {
  const int rowBytes = (width + 7) / 8;
  std::vector<std::uint8_t> packed(std::size_t(rowBytes) * height, 0);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      if (image[std::size_t(r) * width + c] == 0xFF) packed[std::size_t(r) * rowBytes + c / 8] |= 0x80 >> (c % 8);
  return packed;
}

TEST(Rescale, OneBitRowsAreThePackedGreyRows) {
  struct Size {
    int SW, SH, DW, DH;
  };
  // Squeezes as quarter turns ask for them (rows unchanged, 1 to 31 dots
  // fewer), then other directions, which go dot by dot.
  // The tall noise image holds, at the few columns that fall just before
  // their next source column, the rare neighbourhoods where a bound on the
  // weights decides.
  const Size sizes[] = {{40, 8, 32, 8},    {100, 12, 96, 12},  {1218, 600, 1216, 600}, {127, 16, 96, 16},
                        {33, 20, 32, 20},  {70, 30, 64, 30},   {250, 9, 224, 9},     {6, 6, 6, 6},
                        {5, 5, 10, 10},    {17, 9, 4, 3},      {64, 5, 32, 7},       {9, 14, 31, 5}};
  page::OneBitRescaler rescaler;  // one rescaler throughout, as a job keeps it from page to page
  for (const Size& s : sizes) {
    for (int kind = 0; kind < 5; ++kind) {
      SCOPED_TRACE(std::to_string(s.SW) + "x" + std::to_string(s.SH) + " to " + std::to_string(s.DW) + "x" +
                   std::to_string(s.DH) + ", image kind " + std::to_string(kind));
      const Grey grey = binaryImage(kind, s.SW, s.SH, unsigned(s.SW + 7 * kind));
      const std::vector<std::uint8_t> bits = packOnlyFullBlack(grey, s.SW, s.SH);
      const std::size_t rowBytes = std::size_t(s.SW + 7) / 8;
      rescaler.prepare(page::BitImage{bits.data(), rowBytes, s.SW, s.SH}, s.DW, s.DH);
      std::vector<std::uint8_t> rows(std::size_t(s.DW + 7) / 8 * s.DH, 0xA5);
      for (int i = 0; i < s.DH; ++i) rescaler.rescaleRow(i, rows.data() + std::size_t(i) * ((s.DW + 7) / 8));
      EXPECT_EQ(rows, packOnlyFullBlack(rescale(grey, s.SW, s.SH, s.DW, s.DH), s.DW, s.DH));
    }
  }
}

// Random pages as labels have them, to hold the one-bit rescale to the grey
// one wherever its word-wise rules could slip.
Grey labelLikeImage(int kind, int width, int height, std::mt19937& random) {
  Grey image(std::size_t(width) * height, 0);
  auto fill = [&](int r0, int c0, int r1, int c1, std::uint8_t value) {
    for (int r = std::max(r0, 0); r < std::min(r1, height); ++r)
      for (int c = std::max(c0, 0); c < std::min(c1, width); ++c) image[std::size_t(r) * width + c] = value;
  };
  auto below = [&](int n) { return int(random() % unsigned(std::max(n, 1))); };
  switch (kind) {
    case 0:  // bars of a barcode, running across the turned rows or along them
      for (int c = 0, along = below(2); along ? c < height : c < width; c += 1 + below(5)) {
        const int bar = 1 + below(4);
        if (along) fill(c, 0, c + bar, width, 0xFF);
        else fill(0, c, height, c + bar, 0xFF);
        c += bar;
      }
      break;
    case 1:  // text: small strokes and blocks
      for (int n = width * height / 40; n > 0; --n) {
        const int r = below(height), c = below(width);
        fill(r, c, r + 1 + below(3), c + 1 + below(6), 0xFF);
      }
      break;
    case 2:  // solid black areas with white specks
      for (int n = 0; n < 3; ++n) {
        const int r = below(height), c = below(width);
        fill(r, c, r + 1 + below(height), c + 1 + below(width), 0xFF);
      }
      for (auto& dot : image)
        if (random() % 37 == 0) dot = std::uint8_t(~dot);
      break;
    default:  // noise of any density
      for (int density = 1 + below(7); auto& dot : image) dot = below(8) < density ? 0xFF : 0;
  }
  return image;
}

TEST(Rescale, OneBitRowsMatchTheGreyRescaleOnRandomLabels) {
  struct Size {
    int SW, SH, DW, DH;
  };
  std::mt19937 random(20261218);
  std::vector<Size> sizes;
  // As a quarter turn asks: the turned rows kept, the row cut down to whole
  // 32-dot units.
  for (int n = 0; n < 160; ++n) {
    int SW = 32 + int(random() % 900);
    if (SW % 32 == 0) ++SW;
    const int SH = 1 + int(random() % 40);
    sizes.push_back({SW, SH, SW - SW % 32, SH});
  }
  // Other directions, which take the estimate and the exact sum.
  for (int n = 0; n < 24; ++n)
    sizes.push_back({1 + int(random() % 90), 1 + int(random() % 20), 1 + int(random() % 90), 1 + int(random() % 20)});
  page::OneBitRescaler rescaler;  // kept throughout, as a job keeps it
  for (const Size& s : sizes) {
    for (int kind = 0; kind < 4; ++kind) {
      SCOPED_TRACE(std::to_string(s.SW) + "x" + std::to_string(s.SH) + " to " + std::to_string(s.DW) + "x" +
                   std::to_string(s.DH) + ", image kind " + std::to_string(kind));
      const Grey grey = labelLikeImage(kind, s.SW, s.SH, random);
      // Rows may be padded past their dots, with any bits there.
      const std::size_t packedBytes = std::size_t(s.SW + 7) / 8, rowBytes = packedBytes + random() % 10;
      const std::vector<std::uint8_t> packed = packOnlyFullBlack(grey, s.SW, s.SH);
      std::vector<std::uint8_t> bits(rowBytes * s.SH);
      for (auto& byte : bits) byte = std::uint8_t(random());
      for (int r = 0; r < s.SH; ++r) {
        std::uint8_t* row = bits.data() + std::size_t(r) * rowBytes;
        std::copy_n(packed.data() + std::size_t(r) * packedBytes, packedBytes, row);
        if (s.SW % 8 != 0) row[packedBytes - 1] |= std::uint8_t(random()) & (0xFF >> (s.SW % 8));
      }
      rescaler.prepare(page::BitImage{bits.data(), rowBytes, s.SW, s.SH}, s.DW, s.DH);
      const std::size_t outBytes = std::size_t(s.DW + 7) / 8;
      std::vector<std::uint8_t> rows(outBytes * s.DH, 0xA5);
      for (int i = 0; i < s.DH; ++i) rescaler.rescaleRow(i, rows.data() + std::size_t(i) * outBytes);
      ASSERT_EQ(rows, packOnlyFullBlack(rescale(grey, s.SW, s.SH, s.DW, s.DH), s.DW, s.DH));
    }
  }
}

// ---- Through the filter ----

std::vector<std::uint8_t> runFilter(const test::RasterPage& page, const std::string& options) {
  test::FilterRun run;
  run.options = options;
  test::FilterResult result = test::runFilter(test::makeRaster({page}), run);
  EXPECT_EQ(result.exitStatus, 0) << result.messages;
  return result.output;
}

std::vector<std::uint8_t> firstPage(std::size_t widthBytes, std::size_t rows, const std::vector<std::uint8_t>& data) {
  test::ExpectedStream expected;
  expected.initialize().settings(test::PrinterSettings::testPpdDefaults()).topFeed().block(widthBytes, rows, data).cut();
  return expected.bytes();
}

TEST(RescaleFilter, CropAgainstRescale) {
  // One byte across, 40 rows, rows 0, 36 and 39 black: no blank rows to
  // drop. The crop turns rows 0 to 31 clockwise: row 0 is dot 31, rows 36
  // and 39 are cut off. The rescale turns all 40 rows, row 39 is dot 0 and
  // row 36 dot 3, and squeezes them into 32 dots: dot 0 stays black, dot 3
  // comes out 221 (234 in the first turned row) and row 0 ends up as 51
  // (55) in dot 31: neither prints.
  test::RasterPage page = test::RasterPage::blank(8, 40);
  for (unsigned r : {0u, 36u, 39u}) page.fillRow(r, 0xFF);

  std::vector<std::uint8_t> cropped, rescaled;
  for (int x = 0; x < 8; ++x) {
    cropped.insert(cropped.end(), {0, 0, 0, 0x01});
    rescaled.insert(rescaled.end(), {0x80, 0, 0, 0});
  }
  EXPECT_TRUE(test::sameStream(firstPage(4, 8, cropped), runFilter(page, "RotateDegrees=90")));
  EXPECT_TRUE(test::sameStream(firstPage(4, 8, rescaled), runFilter(page, "RotateDegrees=90 UserResize=1")));
}

// The page turned to one byte per dot, every row turned.
Grey turnedGrey(const test::RasterPage& page, bool clockwise) {
  const int W = int(page.width), H = int(page.height);
  Grey turned(std::size_t(W) * H);
  for (int x = 0; x < W; ++x)
    for (int j = 0; j < H; ++j)
      turned[std::size_t(x) * H + j] =
          (clockwise ? page.dot(unsigned(x), unsigned(H - 1 - j)) : page.dot(unsigned(W - 1 - x), unsigned(j))) ? 0xFF : 0;
  return turned;
}

std::vector<std::uint8_t> packFullBlack(const Grey& image, int width, int height) {
  std::vector<std::uint8_t> packed(std::size_t(width / 8) * height, 0);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      if (image[std::size_t(r) * width + c] == 0xFF) packed[std::size_t(r) * (width / 8) + c / 8] |= 0x80 >> (c % 8);
  return packed;
}

TEST(RescaleFilter, QuarterTurnRescalesEveryTurnedRow) {
  // 104 dots across (13 bytes); 100 or 127 inked rows become turned rows of 96 dots.
  for (unsigned height : {100u, 127u}) {
    for (int kind : {0, 2}) {
      test::RasterPage page = test::RasterPage::blank(104, height);
      const Grey dots = testImage(kind, 104, int(height), height + unsigned(kind));
      for (unsigned r = 0; r < height; ++r)
        for (unsigned c = 0; c < 104; ++c)
          if (dots[r * 104 + c] != 0 || r == 0 || r + 1 == height) page.setDot(c, r);  // no blank rows at the ends
      for (bool clockwise : {true, false}) {
        SCOPED_TRACE(std::to_string(height) + " rows, image kind " + std::to_string(kind) +
                     (clockwise ? ", clockwise" : ", counter-clockwise"));
        const Grey squeezed = literalRescale(turnedGrey(page, clockwise), int(height), 104, 96, 104);
        EXPECT_TRUE(test::sameStream(firstPage(12, 104, packFullBlack(squeezed, 96, 104)),
                                     runFilter(page, std::string("UserResize=1 RotateDegrees=") +
                                                         (clockwise ? "90" : "270"))));
      }
    }
  }
}

}  // namespace
