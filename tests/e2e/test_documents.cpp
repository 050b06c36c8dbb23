#include "e2e/test_documents.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "support/raster_writer.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::e2e {

namespace {

constexpr double kPointsPerInch = 72;
constexpr double kMillimetresPerInch = 25.4;

double pointsForDots(int dots) { return dots * kPointsPerInch / stream::kDotsPerInch; }

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// A PDF of one page whose content stream draws `content`.
std::string onePagePdf(double widthPoints, double heightPoints, const std::string& content) {
  const std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(widthPoints) + " " + number(heightPoints) +
          "] /Resources << >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int dotsForInches(double inches) { return static_cast<int>(std::lround(inches * stream::kDotsPerInch)); }
int dotsForMillimetres(double millimetres) { return dotsForInches(millimetres / kMillimetresPerInch); }

void writeLabelPdf(const std::string& path) {
  const double pageHeight = kLabelHeightInches * kPointsPerInch;
  // PDF measures from the bottom of the page, the printer from the top.
  const std::string bar = "0 g\n" + number(pointsForDots(kLabelBar.left)) + " " +
                          number(pageHeight - pointsForDots(kLabelBar.bottom)) + " " +
                          number(pointsForDots(kLabelBar.width())) + " " +
                          number(pointsForDots(kLabelBar.height())) + " re f";
  writeBytes(path, onePagePdf(kLabelWidthInches * kPointsPerInch, pageHeight, bar));
}

void writeImagePng(const std::string& path) {
  stream::Picture picture;
  picture.widthDots = picture.heightDots = dotsForInches(kImageSideInches);
  picture.dots.assign(static_cast<std::size_t>(picture.widthDots) * picture.heightDots, 0);
  for (int y = kImageBar.top; y < kImageBar.bottom; ++y)
    for (int x = kImageBar.left; x < kImageBar.right; ++x) picture.dots[std::size_t(y) * picture.widthDots + x] = 1;
  std::string error;
  if (!stream::writePng(picture, path, &error)) throw std::runtime_error("cannot write " + path + ": " + error);
}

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
