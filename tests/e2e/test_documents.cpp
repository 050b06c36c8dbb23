#include "e2e/test_documents.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "support/pdf_writer.hpp"
#include "support/raster_writer.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::e2e {

namespace {

constexpr double kPointsPerInch = 72;
constexpr double kMillimetresPerInch = 25.4;

double pointsForDots(int dots) { return dots * kPointsPerInch / stream::kDotsPerInch; }

// Three decimals keep the rounding error far below one dot, which is about 0.355 points.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// A PDF of pages of one size, each drawn by its own content stream.
std::string pdfOfPages(double widthPoints, double heightPoints, const std::vector<std::string>& contents) {
  // Objects 1 and 2 are the catalog and the page tree; page i is object
  // 3 + 2i and its content stream the object after it.
  std::string kids;
  for (std::size_t i = 0; i < contents.size(); ++i) kids += (i == 0 ? "" : " ") + std::to_string(3 + 2 * i) + " 0 R";
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>",
  };
  for (std::size_t i = 0; i < contents.size(); ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(widthPoints) + " " +
                      number(heightPoints) + "] /Resources << >> /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" + contents[i] +
                      "\nendstream");
  }
  return test::pdfOfObjects(objects);
}

// A PDF path filling `box` of a page `pageHeight` points tall: PDF measures
// from the bottom of the page, the printer from the top.
std::string filledBox(const DotBox& box, double pageHeight) {
  // The rectangle's origin is its lower left corner, hence box.bottom. On a 432 point page,
  // kLabelBar becomes "35.468 343.330 141.872 35.468 re f".
  return number(pointsForDots(box.left)) + " " + number(pageHeight - pointsForDots(box.bottom)) + " " +
         number(pointsForDots(box.width())) + " " + number(pointsForDots(box.height())) + " re f\n";
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Rounds to the nearest dot instead of cutting off: 58 mm is 463.54 dots and gives 464.
int dotsForInches(double inches) { return static_cast<int>(std::lround(inches * stream::kDotsPerInch)); }
int dotsForMillimetres(double millimetres) { return dotsForInches(millimetres / kMillimetresPerInch); }

void writeLabelPdf(const std::string& path) {
  const double pageHeight = kLabelHeightInches * kPointsPerInch;
  writeBytes(path,
             pdfOfPages(kLabelWidthInches * kPointsPerInch, pageHeight, {"0 g\n" + filledBox(kLabelBar, pageHeight)}));
}

// Stripes start every 130 rows, so the ninth covers rows 1100 to 1189 of 1218. The page mark moves
// 16 dots a page, modulo 716 to stay within the stripes' width: page 44 has it at column 744, page
// 45 wraps to 44, and positions first repeat at page 179.
std::vector<DotBox> stripedLabelMarks(int page) {
  std::vector<DotBox> marks;
  for (int stripe = 0; stripe < kStripes; ++stripe) {
    const int top = kFirstStripeRow + stripe * (kStripeRows + kStripeGapRows);
    marks.push_back({kStripeLeft, top, kStripeRight, top + kStripeRows});
  }
  // The page's own mark in the first gap: a square further right on every page.
  const int left = kStripeLeft + page * kPageMarkDots % (kStripeRight - kStripeLeft - kPageMarkDots);
  // Centres the mark in the gap: rows 162 to 177 of the blank rows 150 to 189, touching neither
  // stripe.
  const int top = kFirstStripeRow + kStripeRows + (kStripeGapRows - kPageMarkDots) / 2;
  marks.push_back({left, top, left + kPageMarkDots, top + kPageMarkDots});
  return marks;
}

void writeStripedLabelsPdf(const std::string& path, int pages) {
  const double pageHeight = kLabelHeightInches * kPointsPerInch;
  std::vector<std::string> contents;
  for (int page = 0; page < pages; ++page) {
    std::string content = "0 g\n";
    for (const DotBox& mark : stripedLabelMarks(page)) content += filledBox(mark, pageHeight);
    contents.push_back(content);
  }
  writeBytes(path, pdfOfPages(kLabelWidthInches * kPointsPerInch, pageHeight, contents));
}

void writeStripedLabelsRaster(const std::string& path, int pages) {
  std::vector<test::RasterPage> raster;
  for (int page = 0; page < pages; ++page) {
    test::RasterPage label =
        test::RasterPage::blank(dotsForInches(kLabelWidthInches), dotsForInches(kLabelHeightInches));
    for (const DotBox& mark : stripedLabelMarks(page))
      for (int y = mark.top; y < mark.bottom; ++y)
        for (int x = mark.left; x < mark.right; ++x) label.setDot(x, y);
    raster.push_back(std::move(label));
  }
  test::writeFile(path, test::makeRaster(raster));
}

void writeImagePng(const std::string& path) {
  stream::Picture picture;
  picture.widthDots = picture.heightDots = dotsForInches(kImageSideInches);
  // The dots are stored row by row, so dot (x, y) is at y * widthDots + x.
  picture.dots.assign(static_cast<std::size_t>(picture.widthDots) * picture.heightDots, 0);
  for (int y = kImageBar.top; y < kImageBar.bottom; ++y)
    for (int x = kImageBar.left; x < kImageBar.right; ++x) picture.dots[std::size_t(y) * picture.widthDots + x] = 1;
  std::string error;
  if (!stream::writePng(picture, path, &error)) throw std::runtime_error("cannot write " + path + ": " + error);
}

// The list is static, so the returned reference stays valid. The empty entry takes a line of the
// file but counts as no printed line, leaving five of six.
const std::vector<std::string>& receiptLines() {
  static const std::vector<std::string> lines{
      "VELTRA MARKET", "2 X COFFEE     7.00", "1 X BAGEL      3.50", "TOTAL         10.50", "", "THANK YOU",
  };
  return lines;
}

int printedReceiptLines() {
  int count = 0;
  for (const std::string& line : receiptLines()) count += line.empty() ? 0 : 1;
  return count;
}

void writeReceipt(const std::string& path) {
  std::string text;
  for (const std::string& line : receiptLines()) text += line + "\n";
  writeBytes(path, text);
}

void writeLongRaster(const std::string& path) {
  test::RasterPage page = test::RasterPage::blank(kLongPageWidthDots, kLongPageRows);
  page.fillRandom(5);
  // Uncompressed, so that half the file is half the page.
  test::writeFile(path, test::makeRaster({page}, test::Compression::Uncompressed));
}

}  // namespace veltra::e2e
