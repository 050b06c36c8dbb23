#pragma once
// The documents the end-to-end jobs print, made at run time: each carries
// marks whose place on the paper is known, so that the printed picture shows
// whether the whole chain put them there.

#include <string>
#include <vector>

namespace veltra::e2e {

// Dots of a page: columns left to right - 1, rows top to bottom - 1.
struct DotBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// Paper of the PPD measured in the printer's dots, 203 to the inch.
int dotsForMillimetres(double millimetres);
int dotsForInches(double inches);

// The shipping label: one 4 x 6 in PDF page, the PPD's default paper, with
// one black bar. The bar sits off the centre and is wider than it is tall,
// so that every turn of the page moves it somewhere else.
inline constexpr const char* kLabelMedia = "4x6.Fullbleed";
inline constexpr double kLabelWidthInches = 4;
inline constexpr double kLabelHeightInches = 6;
inline constexpr DotBox kLabelBar{100, 150, 500, 250};
void writeLabelPdf(const std::string& path);

// A job of many labels of the same paper, each striped across nearly its
// whole width: stripes of ink a good part of an inch tall, with blank
// stretches between them that compaction sends as feeds, so that a page is
// many kB in every mode. Each page also has a small square mark of its own
// in its first gap, further right on every page, so that no two pages are
// alike.
inline constexpr int kStripes = 9;
inline constexpr int kFirstStripeRow = 60;
inline constexpr int kStripeRows = 90;
inline constexpr int kStripeGapRows = 40;
inline constexpr int kStripeLeft = 40;
inline constexpr int kStripeRight = 772;
inline constexpr int kPageMarkDots = 16;
// The marks of page `page` (from 0): the stripes, then the page's own mark.
std::vector<DotBox> stripedLabelMarks(int page);
void writeStripedLabelsPdf(const std::string& path, int pages);
// The same labels as CUPS raster, as the PDF's renderer would make them.
void writeStripedLabelsRaster(const std::string& path, int pages);

// The picture: a PNG of 4 x 4 in at the printer's resolution, printed on
// 4 x 4 in paper, dot for dot, with a black bar of its own.
inline constexpr const char* kImageMedia = "4x4.Fullbleed";
inline constexpr double kImageSideInches = 4;
inline constexpr DotBox kImageBar{150, 500, 650, 560};
void writeImagePng(const std::string& path);

// The receipt: plain text on a 58 mm roll. Its lines are capitals and
// figures, which reach below the line nowhere, so every printed line is a
// band of ink of its own.
inline constexpr const char* kReceiptMedia = "58x297mm.Fullbleed";
inline constexpr double kReceiptWidthMillimetres = 58;
inline constexpr double kReceiptLengthMillimetres = 297;
const std::vector<std::string>& receiptLines();
int printedReceiptLines();  // the lines that are not empty
void writeReceipt(const std::string& path);

// A CUPS raster page for a job that is cancelled in its middle: half of it
// is many times what a pipe and the filter's input buffer hold.
inline constexpr unsigned kLongPageWidthDots = 812;
inline constexpr unsigned kLongPageRows = 6000;
void writeLongRaster(const std::string& path);

}  // namespace veltra::e2e
