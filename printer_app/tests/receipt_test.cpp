// Receipts on the receipt rolls come out as long as what they print, with a
// few millimetres of blank before and after: a PDF at its own length,
// fitted to the roll's width, and raster pages without their blank ends.
// Labels are still filled to their edges.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app_server.hpp"
#include "tools/stream_decoder.hpp"
#include "support/filter_runner.hpp"
#include "support/pdf_writer.hpp"
#include "support/raster_writer.hpp"

namespace veltra::apptest {
namespace {

constexpr const char* kRoll80 = "om_80mm-roll_80x2540mm";
constexpr const char* kRoll58 = "om_58mm-roll_58x2540mm";
// Blank rows kept before and after the print (media.hpp), and the
// printer's top feed ahead of every page.
constexpr int kKeptRows = 24;
constexpr int kTopFeedRows = 24;
constexpr int kDotsPerMm = 8;  // 203 dpi, near enough for a receipt's length

// A one-page PDF of `width` x `length` mm, black from `inkFrom` to `inkTo`
// mm below its top edge, 5 mm in from its sides.
std::string receiptPdf(double width, double length, double inkFrom, double inkTo) {
  const auto points = [](double mm) { return std::to_string(mm * 72 / 25.4); };
  const std::string content = "0 g " + points(5) + " " + points(length - inkTo) + " " + points(width - 10) + " " +
                              points(inkTo - inkFrom) + " re f\n";
  const std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + points(width) + " " + points(length) +
          "] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"};
  return test::pdfOfObjects(objects);
}

// An 80 mm raster page of 297 mm, inked from row `inkFrom` to `inkTo`.
std::vector<std::uint8_t> receiptRaster(unsigned inkFrom, unsigned inkTo) {
  const unsigned width = mediaWidthDots("om_80x297mm_80x297mm");
  test::RasterPage page = test::RasterPage::blank(width, mediaLengthDots("om_80x297mm_80x297mm"));
  for (unsigned y = inkFrom; y <= inkTo; ++y) page.fillRow(y, 0xff);
  return makePwgRaster({page}, "om_80x297mm_80x297mm");
}

// The PDF as a grey PNG at the printer's resolution, from Ghostscript.
std::string asPng(const std::string& pdf, const test::TempDir& files) {
  test::writeFile(files.file("picture.pdf"), std::vector<std::uint8_t>(pdf.begin(), pdf.end()));
  const CommandResult rendered = runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pnggray",
                                             "-r203", "-sOutputFile=" + files.file("picture.png"),
                                             files.file("picture.pdf")});
  EXPECT_EQ(rendered.exitStatus, 0) << rendered.output;
  const std::vector<std::uint8_t> png = test::readFile(files.file("picture.png"));
  return std::string(png.begin(), png.end());
}

struct Printed {
  int height = 0;       // rows of paper
  int firstInked = -1;  // rows of paper above the print
  int lastInked = -1;
};

Printed measure(const std::vector<std::uint8_t>& stream) {
  const stream::Decoded decoded = stream::decode(stream);
  EXPECT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
  const std::vector<stream::Picture> pages = stream::render(decoded);
  Printed printed;
  if (pages.size() != 1) {
    ADD_FAILURE() << pages.size() << " pages";
    return printed;
  }
  const stream::Picture& page = pages[0];
  printed.height = page.heightDots;
  for (int y = 0; y < page.heightDots; ++y)
    for (int x = 0; x < page.widthDots; ++x)
      if (page.black(x, y)) {
        if (printed.firstInked < 0) printed.firstInked = y;
        printed.lastInked = y;
        break;
      }
  return printed;
}

TEST(Receipts, AReceiptIsAsLongAsItsPrintAndAFewMillimetres) {
  test::TempDir files;
  const auto onRoll80 = [](ipp_t* request) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, kRoll80);
  };
  const struct {
    const char* name;
    const char* loaded;
    std::string document;
    const char* format;
    Attributes medium;
    int inkedRows;
  } cases[] = {
      {"a PDF of 100 mm on the 80 mm roll", kRoll80, receiptPdf(80, 100, 5, 95), "application/pdf", onRoll80,
       90 * kDotsPerMm},
      {"a PDF wider than long on the 58 mm roll, as a custom continuous size", kRoll58, receiptPdf(58, 30, 5, 25),
       "application/pdf",
       [](ipp_t* request) {
         ipp_t* col = ippNew();
         ipp_t* size = ippNew();
         ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 5800);
         ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 3000);
         ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
         ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, "continuous");
         ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
         ippDelete(size);
         ippDelete(col);
       },
       20 * kDotsPerMm},
      {"a raster page on the 80 mm roll loaded, naming no medium", kRoll80, "", "image/pwg-raster", nullptr, 600},
      // Twice as wide as the roll: fitted to its width, not filling its length.
      {"a picture wider than the roll on the 80 mm roll", kRoll80, asPng(receiptPdf(160, 60, 10, 50), files),
       "image/png", onRoll80, 20 * kDotsPerMm},
  };
  AppServer server;
  server.addFilePrinter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ipp_t* set = server.request(IPP_OP_SET_PRINTER_ATTRIBUTES, server.printerUri(), [&](ipp_t* request) {
      ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-ready", nullptr, c.loaded);
    });
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(ippGetStatusCode(set), IPP_STATUS_OK) << cupsLastErrorString();
    ippDelete(set);
    const std::string path = files.file("document");
    if (c.document.empty())
      test::writeFile(path, receiptRaster(1000, 1000 + 600 - 1));
    else
      test::writeFile(path, std::vector<std::uint8_t>(c.document.begin(), c.document.end()));
    const std::string name = "receipt-" + std::to_string(&c - cases);
    const int job = server.printFile(path, c.format, [&](ipp_t* request) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
      if (c.medium) c.medium(request);
    });
    ASSERT_GT(job, 0);
    ASSERT_EQ(server.waitForJob(job).state, IPP_JSTATE_COMPLETED) << server.log();
    const Printed printed = measure(printedBytes(server, name));
    // Antialiased and dithered edges may gain or lose a row or two.
    EXPECT_NEAR(printed.lastInked - printed.firstInked + 1, c.inkedRows, 4);
    EXPECT_NEAR(printed.firstInked, kTopFeedRows + kKeptRows, 3);
    EXPECT_NEAR(printed.height - 1 - printed.lastInked, kKeptRows, 3);
  }
}

// A client that sends a label's size as the printer describes it, with its
// hundredth of a millimetre at the top and bottom, still has a picture
// filled edge to edge, as with no margins at all.
TEST(Receipts, ALabelOfTheDescribedMarginsIsStillFilledEdgeToEdge) {
  test::TempDir files;
  const std::string picture = asPng(receiptPdf(160, 60, 10, 50), files);
  test::writeFile(files.file("picture"), std::vector<std::uint8_t>(picture.begin(), picture.end()));
  AppServer server;
  server.addFilePrinter();
  const int job = server.printFile(files.file("picture"), "image/png", [](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "label");
    ipp_t* col = ippNew();
    ipp_t* size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 10160);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 15240);
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    for (const char* margin : {"media-bottom-margin", "media-top-margin"})
      ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, margin, 1);
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, "labels");
    ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
    ippDelete(size);
    ippDelete(col);
  });
  ASSERT_GT(job, 0);
  ASSERT_EQ(server.waitForJob(job).state, IPP_JSTATE_COMPLETED) << server.log();
  const Printed printed = measure(printedBytes(server, "label"));
  // Filled, the picture's 40 mm of ink of 60 take two thirds of the 6 in.
  EXPECT_NEAR(printed.lastInked - printed.firstInked + 1, mediaLengthDots("na_index-4x6_4x6in") * 2 / 3, 4);
}

}  // namespace
}  // namespace veltra::apptest
