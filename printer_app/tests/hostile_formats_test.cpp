// Documents made to hurt the server, through the real server on loopback:
// pictures whose headers lie or whose data is cut short or damaged, text
// and garbage the printer does not take, and streams in the printer's own
// format that are broken. Each ends as it should within a bound (refused
// at once, or its job aborted with a reason), the server still answers,
// and a good job after it prints the filter's bytes.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
// libjpeg's header needs <cstdio> before it.
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_server.hpp"
#include "socket_printer.hpp"
#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::apptest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::RasterPage;

constexpr const char* kLabel = "na_index-4x6_4x6in";
constexpr const char* kPrinterFormat = "application/vnd.veltra-thermal";
// A job that used to loop for ever must end well within this.
constexpr int kJobSeconds = 30;

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void appendBigEndian(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendChunk(Bytes& out, const char* type, const Bytes& data) {
  appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  appendBigEndian(out, crc32(out.data() + start, out.size() - start));
}

// A PNG whose header claims `width` x `height` grey dots, with a few
// bytes of image data: what an attacker sends, some 70 bytes.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  appendBigEndian(header, width);
  appendBigEndian(header, height);
  header.insert(header.end(), {8, 0, 0, 0, 0});
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  appendChunk(png, "IEND", {});
  return png;
}

// A whole PNG of `width` x `height` with rows from `row(y)`, each given
// as the bytes of one row; its image data in stored (uncompressed) deflate
// blocks.
template <typename Row>
Bytes pngOf(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colorType, Row row) {
  Bytes raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    const Bytes bytes = row(y);
    raw.insert(raw.end(), bytes.begin(), bytes.end());
  }
  Bytes zlib{0x78, 0x01};
  for (std::size_t at = 0; at < raw.size() || at == 0;) {
    const std::size_t length = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + length == raw.size();
    zlib.insert(zlib.end(), {static_cast<std::uint8_t>(last ? 1 : 0), static_cast<std::uint8_t>(length),
                             static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(~length),
                             static_cast<std::uint8_t>(~length >> 8)});
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                raw.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    if (last) break;
  }
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  appendBigEndian(zlib, b << 16 | a);
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  appendBigEndian(header, width);
  appendBigEndian(header, height);
  header.insert(header.end(), {depth, colorType, 0, 0, 0});
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", zlib);
  appendChunk(png, "IEND", {});
  return png;
}

// The same, interlaced (Adam7): seven passes, each a smaller picture of
// every so many dots. `grey(y)` is the grey of row y, one byte a dot.
Bytes interlacedPngOf(std::uint32_t width, std::uint32_t height, std::uint8_t (*grey)(std::uint32_t)) {
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  constexpr Pass kPasses[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::vector<std::pair<std::uint32_t, Bytes>> rows;  // every pass's rows, in order: their image row and bytes
  for (const Pass& pass : kPasses) {
    if (pass.x0 >= width || pass.y0 >= height) continue;
    const std::uint32_t columns = (width - pass.x0 + pass.dx - 1) / pass.dx;
    for (std::uint32_t y = pass.y0; y < height; y += pass.dy) rows.push_back({y, Bytes(columns, grey(y))});
  }
  std::size_t next = 0;
  Bytes png = pngOf(width, static_cast<std::uint32_t>(rows.size()), 8, 0, [&](std::uint32_t) { return rows[next++].second; });
  // pngOf wrote the header for a plain picture of that many rows: the
  // picture's own height and the interlace method go in, with the CRC.
  png[20] = static_cast<std::uint8_t>(height >> 24);
  png[21] = static_cast<std::uint8_t>(height >> 16);
  png[22] = static_cast<std::uint8_t>(height >> 8);
  png[23] = static_cast<std::uint8_t>(height);
  png[28] = 1;
  const std::uint32_t crc = crc32(png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// A JPEG of `width` x `height` made by libjpeg: grey, colour (sRGB) or
// CMYK, baseline or progressive. Black above, white below.
Bytes jpegOf(int width, int height, J_COLOR_SPACE space, bool progressive) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width * info.input_components));
  while (info.next_scanline < info.image_height) {
    std::fill(row.begin(), row.end(), info.next_scanline < info.image_height / 2 ? 0x00 : 0xFF);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes jpeg(buffer, buffer + size);
  std::free(buffer);
  return jpeg;
}

// A JPEG with its frame header's size changed.
Bytes jpegClaiming(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  ADD_FAILURE() << "no frame header in the JPEG";
  return jpeg;
}

Bytes firstHalf(const Bytes& bytes) { return Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2); }

// The PNG with its first image data chunk's CRC changed: the data itself
// decodes, only the check tells.
Bytes withBadCrc(Bytes png) {
  for (std::size_t i = 12; i + 8 < png.size(); ++i)
    if (std::memcmp(png.data() + i, "IDAT", 4) == 0) {
      const std::size_t length = std::size_t{png[i - 4]} << 24 | std::size_t{png[i - 3]} << 16 |
                                 std::size_t{png[i - 2]} << 8 | png[i - 1];
      png.at(i + 4 + length) ^= 0x55;
      return png;
    }
  ADD_FAILURE() << "no image data in the PNG";
  return png;
}

RasterPage labelPage(unsigned width, unsigned height) {
  RasterPage page = RasterPage::blank(width, height);
  for (unsigned y = height / 8; y < height - height / 8; ++y)
    for (unsigned x = (y * 5) % 24; x < width - width / 8; x += 7) page.setDot(x, y);
  return page;
}

// Everything the cases need, made once: pictures from the sample label,
// the filter's stream of a label, and a good job to print after each case.
class HostileFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new test::TempDir;
    const std::string pdf = std::string(VELTRA_SOURCE_DIR) + "/samples/shipping-label.pdf";
    for (const char* device : {"pnggray", "jpeggray"}) {
      const std::string path = files_->file(device);
      CommandResult made = runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                       std::string("-sDEVICE=") + device, "-r100", "-sOutputFile=" + path, pdf});
      ASSERT_EQ(made.exitStatus, 0) << made.output;
    }
    png_ = new Bytes(test::readFile(files_->file("pnggray")));
    jpeg_ = new Bytes(test::readFile(files_->file("jpeggray")));

    const unsigned width = mediaWidthDots(kLabel);
    good_ = new Bytes(makePwgRaster({labelPage(width, 300)}, kLabel));
    test::FilterRun run;
    run.ppd = VELTRA_PPD_PATH;
    const test::FilterResult filtered = test::runFilter(*good_, run);
    ASSERT_EQ(filtered.exitStatus, 0) << filtered.messages;
    goodStream_ = new Bytes(filtered.output);
    const test::FilterResult two = test::runFilter(makePwgRaster({labelPage(width, 200), labelPage(width, 90)}, kLabel), run);
    ASSERT_EQ(two.exitStatus, 0) << two.messages;
    twoPageStream_ = new Bytes(two.output);
  }
  static void TearDownTestSuite() {
    delete png_;
    delete jpeg_;
    delete good_;
    delete goodStream_;
    delete twoPageStream_;
    delete files_;
  }

  void SetUp() override {
    server_ = std::make_unique<AppServer>();
    server_->addFilePrinter();
  }

  std::string write(const std::string& name, const Bytes& bytes) const {
    const std::string path = files_->file(name);
    test::writeFile(path, bytes);
    return path;
  }

  // Print-Job; the response is the caller's.
  ipp_t* printJob(const std::string& name, const Bytes& document, const char* format, bool fidelity = false) const {
    return server_->request(
        IPP_OP_PRINT_JOB, server_->printerUri(),
        [&](ipp_t* request) {
          if (format != nullptr)
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
          ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
          if (fidelity) ippAddBoolean(request, IPP_TAG_OPERATION, "ipp-attribute-fidelity", 1);
        },
        write(name, document));
  }

  int jobCount() const {
    ipp_t* response = server_->request(IPP_OP_GET_JOBS, server_->printerUri(), [](ipp_t* request) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    });
    int count = 0;
    for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response))
      if (ippGetName(a) != nullptr && std::strcmp(ippGetName(a), "job-id") == 0) ++count;
    ippDelete(response);
    return count;
  }

  // The server answers, and a good job prints the filter's bytes.
  void expectServerStillPrints(const std::string& after) const {
    ipp_t* response = server_->request(IPP_OP_GET_PRINTER_ATTRIBUTES, server_->printerUri(), {});
    ASSERT_NE(response, nullptr) << "the server does not answer";
    EXPECT_EQ(ippGetStatusCode(response), IPP_STATUS_OK);
    ippDelete(response);
    const std::string name = "good-after-" + after;
    const int job = server_->printFile(write(name, *good_), "image/pwg-raster", [&](ipp_t* request) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    });
    ASSERT_GT(job, 0);
    const JobOutcome outcome = server_->waitForJob(job, "label", kJobSeconds);
    ASSERT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << outcome.message;
    EXPECT_EQ(stream::describeDifference(*goodStream_, printedBytes(*server_, name)), "");
  }

  static test::TempDir* files_;
  static Bytes* png_;
  static Bytes* jpeg_;
  static Bytes* good_;
  static Bytes* goodStream_;
  static Bytes* twoPageStream_;
  std::unique_ptr<AppServer> server_;
};

test::TempDir* HostileFormats::files_ = nullptr;
Bytes* HostileFormats::png_ = nullptr;
Bytes* HostileFormats::jpeg_ = nullptr;
Bytes* HostileFormats::good_ = nullptr;
Bytes* HostileFormats::goodStream_ = nullptr;
Bytes* HostileFormats::twoPageStream_ = nullptr;

// The printer's own stream, broken in the ways a hand-made one is.
Bytes truncatedBlock(const Bytes& stream) {
  // Cut inside the first raster block's rows.
  for (std::size_t i = 0; i + 8 < stream.size(); ++i)
    if (stream[i] == 0x1D && stream[i + 1] == 0x76 && stream[i + 2] == 0x30) return Bytes(stream.begin(), stream.begin() + i + 40);
  return {};
}
Bytes withUnknownCommand(Bytes stream) {
  stream.insert(stream.begin() + 2, {0x1B, 0x69});  // behind the first initialize
  return stream;
}
Bytes oversizedBlock() {
  // Initialize, a block of one row of 4,096 bytes, a cut: complete, but
  // wider than any page of the printer.
  Bytes stream{0x1B, 0x40, 0x1D, 0x76, 0x30, 0x00, 0x00, 0x10, 0x01, 0x00};
  stream.resize(stream.size() + 4096, 0xFF);
  stream.insert(stream.end(), {0x1D, 0x56, 0x42, 0x00});
  return stream;
}
Bytes withBadSetting(Bytes stream) {
  for (std::size_t i = 0; i + 2 < stream.size(); ++i)
    if (stream[i] == 0x1A && stream[i + 1] == 0x35) {  // print density, 1..15
      stream[i + 2] = 0x63;
      return stream;
    }
  return {};
}

struct JobCase {
  const char* name;
  const char* format;  // null: none given
  Bytes document;
  const char* reason;   // the job-state-reasons keyword it ends with
  const char* message;  // in its job-state-message
};

// Documents PAPPL takes in (their format is one the printer prints), whose
// jobs must end aborted with a reason, none sent to the printer.
TEST_F(HostileFormats, DamagedDocumentsEndTheirJobsWithAReason) {
  const JobCase cases[] = {
      {"png-65535x65535", "image/png", pngClaiming(65535, 65535), "document-unprintable-error", "65535 x 65535"},
      {"png-0x0", "image/png", pngClaiming(0, 0), "document-unprintable-error", "0 x 0"},
      {"png-65535x65535-untyped", "application/octet-stream", pngClaiming(65535, 65535),
       "document-unprintable-error", "65535 x 65535"},
      {"png-65535x65535-no-format", nullptr, pngClaiming(65535, 65535), "document-unprintable-error",
       "65535 x 65535"},
      {"png-truncated", "image/png", firstHalf(*png_), "document-format-error", "could not be read"},
      {"png-bad-crc", "image/png", withBadCrc(*png_), "document-format-error", "CRC"},
      {"png-sent-as-jpeg", "image/jpeg", *png_, "document-format-error", "not a JPEG"},
      {"jpeg-65500x65500", "image/jpeg", jpegClaiming(*jpeg_, 65500, 65500), "document-unprintable-error",
       "65500 x 65500"},
      {"jpeg-truncated", "image/jpeg", firstHalf(*jpeg_), "document-format-error", "could not be read"},
      {"jpeg-progressive-truncated", "image/jpeg", firstHalf(jpegOf(300, 200, JCS_RGB, true)),
       "document-format-error", "could not be read"},
      {"jpeg-cmyk", "image/jpeg", jpegOf(64, 64, JCS_CMYK, false), "document-unprintable-error",
       "4 colour components"},
      {"jpeg-sent-as-png", "image/png", *jpeg_, "document-format-error", "not a PNG"},
      {"stream-truncated-block", kPrinterFormat, truncatedBlock(*goodStream_), "document-format-error", "cut short"},
      {"stream-unknown-command", kPrinterFormat, withUnknownCommand(*goodStream_), "document-format-error",
       "unknown command 1B 69"},
      {"stream-oversized-block", kPrinterFormat, oversizedBlock(), "document-format-error", "wider than"},
      {"stream-bad-setting", kPrinterFormat, withBadSetting(*goodStream_), "document-format-error",
       "not a value the printer takes"},
      {"stream-without-its-last-cut", kPrinterFormat, Bytes(goodStream_->begin(), goodStream_->end() - 4),
       "document-format-error", "not ended by a cut"},
      {"stream-garbage", kPrinterFormat, Bytes(2000, 0x41), "document-format-error", "unknown byte 41"},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.document.empty());
    ipp_t* response = printJob(c.name, c.document, c.format);
    ASSERT_NE(response, nullptr);
    ASSERT_EQ(ippGetStatusCode(response), IPP_STATUS_OK) << ippGetString(ippFindAttribute(response, "status-message", IPP_TAG_TEXT), 0, nullptr);
    const int job = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(response);
    const JobOutcome outcome = server_->waitForJob(job, "label", kJobSeconds);
    EXPECT_EQ(outcome.state, IPP_JSTATE_ABORTED) << outcome.message;
    EXPECT_NE(outcome.reasons.find(c.reason), std::string::npos) << outcome.reasons;
    EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
    // Nothing reached the printer.
    EXPECT_TRUE(printedBytes(*server_, c.name).empty());
    expectServerStillPrints(c.name);
  }
  // The log is not flooded by a decoder's complaints.
  EXPECT_LT(server_->log().size(), std::size_t{4} << 20);
}

// Pictures at the edges of what is printed: far wider than tall and far
// taller than wide (PAPPL's placement divides by zero for these), one bit
// a dot (PAPPL printed it all black), and colour (PAPPL printed its red
// alone: pure red came out blank). Each prints one page, with black where
// the picture is dark and white where it is light.
TEST_F(HostileFormats, PicturesAtTheEdgesPrintTheirPicture) {
  struct Dot {
    int x, y;
    bool black;
  };
  struct Case {
    const char* name;
    Bytes png;
    std::vector<Dot> dots;  // on the printed page (below its top feed)
    int rowWithBlack = -1;  // a row of the page that has black dots in it
  };
  const Case cases[] = {
      {"png-65535x1", pngOf(65535, 1, 8, 0, [](std::uint32_t) { return Bytes(65535, 0x00); }), {{400, 600, true}}},
      {"png-1x65535", pngOf(1, 65535, 8, 0, [](std::uint32_t) { return Bytes(1, 0x00); }), {{400, 600, true}}},
      // Black above, white below, one bit a dot: fitted to the label.
      {"png-one-bit",
       pngOf(64, 64, 1, 0, [](std::uint32_t y) { return Bytes(8, y < 32 ? 0x00 : 0xFF); }),
       {{400, 200, true}, {100, 300, true}, {400, 1000, false}, {700, 1100, false}}},
      // Pure red above, white below.
      {"png-colour",
       pngOf(64, 64, 8, 2,
             [](std::uint32_t y) {
               Bytes row;
               for (int x = 0; x < 64; ++x) row.insert(row.end(), {0xFF, std::uint8_t(y < 32 ? 0 : 0xFF), std::uint8_t(y < 32 ? 0 : 0xFF)});
               return row;
             }),
       {{400, 1000, false}},
       300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipp_t* response = printJob(c.name, c.png, "image/png");
    ASSERT_EQ(ippGetStatusCode(response), IPP_STATUS_OK);
    const int job = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(response);
    const JobOutcome outcome = server_->waitForJob(job, "label", kJobSeconds);
    ASSERT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << outcome.message;
    const Bytes printed = printedBytes(*server_, c.name);
    const stream::Decoded decoded = stream::decode(printed);
    ASSERT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
    const std::vector<stream::Picture> pages = stream::render(decoded);
    ASSERT_EQ(pages.size(), 1u);
    for (const Dot& dot : c.dots)
      EXPECT_EQ(pages[0].black(dot.x, dot.y), dot.black) << "at " << dot.x << ", " << dot.y;
    if (c.rowWithBlack >= 0) {
      // A mid grey, dithered.
      bool anyBlack = false;
      for (int x = 0; x < pages[0].widthDots && !anyBlack; ++x) anyBlack = pages[0].black(x, c.rowWithBlack);
      EXPECT_TRUE(anyBlack) << "row " << c.rowWithBlack << " is blank";
    }
  }
  expectServerStillPrints("edges");
}

// Every kind of PNG there is prints: grey, palette and colour at each
// depth, with transparency or without. A dark spot and a light one of each
// picture are looked at on the page, as fractions of its size.
TEST_F(HostileFormats, EveryKindOfPngPrints) {
  struct Case {
    std::string name;
    Bytes png;
    double darkX, darkY, lightX, lightY;
  };
  std::vector<Case> cases;
  const std::string pdf = std::string(VELTRA_SOURCE_DIR) + "/samples/shipping-label.pdf";
  for (const char* device : {"pngmono", "png16", "png256", "pnggray", "png16m", "png48", "pngalpha"}) {
    const std::string path = files_->file(std::string("kind-") + device);
    CommandResult made = runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                     std::string("-sDEVICE=") + device, "-r60", "-sOutputFile=" + path, pdf});
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    // The sample label fills the page: its banner is black, the paper under
    // the address white.
    cases.push_back({device, test::readFile(path), 0.5, 0.08, 0.75, 0.56});
  }
  // Grey with transparency, and sixteen-bit grey: black above, white below.
  cases.push_back({"grey-alpha",
                   pngOf(40, 40, 8, 4,
                         [](std::uint32_t y) {
                           Bytes row;
                           for (int x = 0; x < 40; ++x) row.insert(row.end(), {0x00, std::uint8_t(y < 20 ? 0xFF : 0x00)});
                           return row;
                         }),
                   0.5, 0.25, 0.5, 0.75});
  cases.push_back({"grey-16", pngOf(40, 40, 16, 0, [](std::uint32_t y) { return Bytes(80, y < 20 ? 0x00 : 0xFF); }),
                   0.5, 0.25, 0.5, 0.75});
  cases.push_back({"interlaced",
                   interlacedPngOf(37, 41, [](std::uint32_t y) { return std::uint8_t(y < 20 ? 0x00 : 0xFF); }), 0.5,
                   0.25, 0.5, 0.75});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipp_t* response = printJob(c.name, c.png, "image/png");
    ASSERT_EQ(ippGetStatusCode(response), IPP_STATUS_OK);
    const int job = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(response);
    const JobOutcome outcome = server_->waitForJob(job, "label", kJobSeconds);
    ASSERT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << outcome.message;
    const Bytes printed = printedBytes(*server_, c.name);
    const std::vector<stream::Picture> pages = stream::render(stream::decode(printed));
    ASSERT_EQ(pages.size(), 1u);
    const stream::Picture& page = pages[0];
    auto at = [&](double x, double y) {
      return page.black(static_cast<int>(page.widthDots * x), static_cast<int>(page.heightDots * y));
    };
    EXPECT_TRUE(at(c.darkX, c.darkY));
    EXPECT_FALSE(at(c.lightX, c.lightY));
  }
}

// Grey and colour JPEGs, baseline and progressive, print their dark and
// light halves.
TEST_F(HostileFormats, EveryKindOfJpegPrints) {
  struct Case {
    const char* name;
    Bytes jpeg;
  };
  const Case cases[] = {
      {"grey", jpegOf(64, 64, JCS_GRAYSCALE, false)},
      {"grey-progressive", jpegOf(64, 64, JCS_GRAYSCALE, true)},
      {"colour", jpegOf(64, 64, JCS_RGB, false)},
      {"colour-progressive", jpegOf(300, 200, JCS_RGB, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipp_t* response = printJob(c.name, c.jpeg, "image/jpeg");
    ASSERT_EQ(ippGetStatusCode(response), IPP_STATUS_OK);
    const int job = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(response);
    const JobOutcome outcome = server_->waitForJob(job, "label", kJobSeconds);
    ASSERT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << outcome.message;
    const Bytes printed = printedBytes(*server_, c.name);
    const std::vector<stream::Picture> pages = stream::render(stream::decode(printed));
    ASSERT_EQ(pages.size(), 1u);
    const stream::Picture& page = pages[0];
    EXPECT_TRUE(page.black(page.widthDots / 2, page.heightDots / 4));
    EXPECT_FALSE(page.black(page.widthDots / 2, page.heightDots * 3 / 4));
  }
}

struct RefusalCase {
  const char* name;
  ipp_op_t operation;
  const char* format;
  bool fidelity;
  ipp_status_t status;
};

// A format the printer does not take is refused at the request, before
// any job is made, and says so; application/octet-stream passes where
// there is no document yet to tell it by.
TEST_F(HostileFormats, FormatsThePrinterDoesNotTakeAreRefusedAtOnce) {
  const Bytes text = {'H', 'e', 'l', 'l', 'o', '\n'};
  const Bytes garbage(3000, 0x5A);
  const RefusalCase cases[] = {
      {"validate-text", IPP_OP_VALIDATE_JOB, "text/plain", false, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED},
      {"validate-text-fidelity", IPP_OP_VALIDATE_JOB, "text/plain", true,
       IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED},
      {"validate-postscript", IPP_OP_VALIDATE_JOB, "application/postscript", false,
       IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED},
      {"validate-untyped", IPP_OP_VALIDATE_JOB, "application/octet-stream", false, IPP_STATUS_OK},
      {"validate-own-format", IPP_OP_VALIDATE_JOB, kPrinterFormat, false, IPP_STATUS_OK},
      {"print-text", IPP_OP_PRINT_JOB, "text/plain", false, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED},
      {"print-text-fidelity", IPP_OP_PRINT_JOB, "text/plain", true, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED},
      {"print-untyped-garbage", IPP_OP_PRINT_JOB, "application/octet-stream", false,
       IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED},
      {"print-no-format-garbage", IPP_OP_PRINT_JOB, nullptr, false, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED},
      {"create-text", IPP_OP_CREATE_JOB, "text/plain", false, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED},
      // The printer fetches no documents from elsewhere.
      {"print-uri-text", IPP_OP_PRINT_URI, "text/plain", false, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int jobsBefore = jobCount();
    const bool text_ = c.format != nullptr && std::strcmp(c.format, "text/plain") == 0;
    const std::string document = c.operation == IPP_OP_PRINT_JOB ? write(c.name, text_ ? text : garbage) : "";
    ipp_t* response = server_->request(
        c.operation, server_->printerUri(),
        [&](ipp_t* request) {
          if (c.format != nullptr)
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, c.format);
          if (c.fidelity) ippAddBoolean(request, IPP_TAG_OPERATION, "ipp-attribute-fidelity", 1);
          if (c.operation == IPP_OP_PRINT_URI)
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "document-uri", nullptr, "file:///etc/passwd");
        },
        document);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(ippGetStatusCode(response), c.status) << ippErrorString(ippGetStatusCode(response));
    if (c.status != IPP_STATUS_OK) {
      EXPECT_EQ(jobCount(), jobsBefore) << "a job was made";
    }
    if (c.status == IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED) {
      const char* message = ippGetString(ippFindAttribute(response, "status-message", IPP_TAG_TEXT), 0, nullptr);
      ASSERT_NE(message, nullptr);
      // It names the format, or says there is none the printer knows.
      EXPECT_NE(std::string(message).find(c.format != nullptr && std::strcmp(c.format, "application/octet-stream") != 0
                                              ? c.format
                                              : "no format"),
                std::string::npos)
          << message;
    }
    ippDelete(response);
  }
  expectServerStillPrints("refusals");
}

// Create-Job without a format, then Send-Document with one the printer
// does not take, or with garbage to be typed: the document is refused and
// nothing is printed; the job is the client's to cancel.
TEST_F(HostileFormats, SendDocumentRefusesFormatsThePrinterDoesNotTake) {
  struct Case {
    const char* name;
    const char* format;
    Bytes document;
  };
  const Case cases[] = {
      {"send-text", "text/plain", {'H', 'i', '\n'}},
      {"send-untyped-garbage", "application/octet-stream", Bytes(3000, 0x5A)},
      {"send-no-format-garbage", nullptr, Bytes(3000, 0x5A)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipp_t* created = server_->request(IPP_OP_CREATE_JOB, server_->printerUri(), [&](ipp_t* request) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, c.name);
    });
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(ippGetStatusCode(created), IPP_STATUS_OK);
    const int job = ippGetInteger(ippFindAttribute(created, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(created);
    ipp_t* sent = server_->request(
        IPP_OP_SEND_DOCUMENT, server_->printerUri(),
        [&](ipp_t* request) {
          ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
          if (c.format != nullptr)
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, c.format);
          ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
        },
        write(c.name, c.document));
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(ippGetStatusCode(sent), IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED)
        << ippErrorString(ippGetStatusCode(sent));
    ippDelete(sent);
    ipp_t* cancelled = server_->request(IPP_OP_CANCEL_JOB, server_->printerUri(), [&](ipp_t* request) {
      ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    });
    EXPECT_EQ(ippGetStatusCode(cancelled), IPP_STATUS_OK);
    ippDelete(cancelled);
    EXPECT_EQ(server_->waitForJob(job, "label", kJobSeconds).state, IPP_JSTATE_CANCELED);
    EXPECT_TRUE(printedBytes(*server_, c.name).empty());
  }
  expectServerStillPrints("send-document");
}

// A stream the filter made reaches the printer byte for byte, however it
// is sent; its last page is the web page's picture.
TEST_F(HostileFormats, ThePrintersOwnStreamPassesUnchanged) {
  struct Case {
    const char* name;
    ipp_op_t operation;
    const char* format;
    const Bytes* stream;
  };
  const Case cases[] = {
      {"own-format", IPP_OP_PRINT_JOB, kPrinterFormat, twoPageStream_},
      {"own-format-untyped", IPP_OP_PRINT_JOB, "application/octet-stream", goodStream_},
      {"own-format-send-document", IPP_OP_SEND_DOCUMENT, kPrinterFormat, twoPageStream_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int job = 0;
    if (c.operation == IPP_OP_PRINT_JOB) {
      ipp_t* response = printJob(c.name, *c.stream, c.format);
      ASSERT_EQ(ippGetStatusCode(response), IPP_STATUS_OK);
      job = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
      ippDelete(response);
    } else {
      ipp_t* created = server_->request(IPP_OP_CREATE_JOB, server_->printerUri(), [&](ipp_t* request) {
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, c.name);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, c.format);
      });
      ASSERT_EQ(ippGetStatusCode(created), IPP_STATUS_OK);
      job = ippGetInteger(ippFindAttribute(created, "job-id", IPP_TAG_INTEGER), 0);
      ippDelete(created);
      ipp_t* sent = server_->request(
          IPP_OP_SEND_DOCUMENT, server_->printerUri(),
          [&](ipp_t* request) {
            ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, c.format);
            ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
          },
          write(c.name, *c.stream));
      ASSERT_EQ(ippGetStatusCode(sent), IPP_STATUS_OK);
      ippDelete(sent);
    }
    const JobOutcome outcome = server_->waitForJob(job, "label", kJobSeconds);
    ASSERT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << outcome.message;
    EXPECT_EQ(stream::describeDifference(*c.stream, printedBytes(*server_, c.name)), "");
  }
  // The last page of the last job: the second page of the two.
  CommandResult page = runProgram({"/usr/bin/curl", "-s", server_->webUrl("/label/last-page")});
  EXPECT_NE(page.output.find("page 2"), std::string::npos) << page.output.substr(0, 2000);
  EXPECT_NE(page.output.find("print density 8"), std::string::npos) << page.output.substr(0, 2000);
  CommandResult picture = runProgram({"/usr/bin/curl", "-s", server_->webUrl("/label/last-page.png")});
  EXPECT_EQ(picture.output.substr(1, 3), "PNG");
  expectServerStillPrints("own-format");
}

// Cancel-Job while the printer's own stream is being sent: what reached
// the printer is the stream up to a command's end, then the cancel
// sequence, as the encoder ends a cancelled job.
TEST_F(HostileFormats, ACancelledOwnStreamEndsWithTheCancelSequence) {
  std::vector<RasterPage> receipts;
  const unsigned width = mediaWidthDots("om_80x297mm_80x297mm");
  for (unsigned i = 0; i < 6; ++i) {
    RasterPage page = RasterPage::blank(width, 20000);
    for (unsigned y = 0; y < page.height; ++y) page.fillRow(y, static_cast<std::uint8_t>(y % 5 == 0 ? 0xA5 : 0x18));
    receipts.push_back(std::move(page));
  }
  test::FilterRun run;
  run.ppd = VELTRA_PPD_PATH;
  const test::FilterResult filtered = test::runFilter(makePwgRaster(receipts, "om_80x297mm_80x297mm"), run);
  ASSERT_EQ(filtered.exitStatus, 0) << filtered.messages;
  const Bytes& whole = filtered.output;

  // Stops reading after 64 KiB until it is told to go on.
  SocketPrinter printer(SocketPrinter::After::Pause, 64 * 1024);
  CommandResult added = server_->command({"add", "-d", "socket", "-m", "veltra_203dpi", "-v", printer.uri()});
  ASSERT_EQ(added.exitStatus, 0) << added.output;
  ipp_t* response = server_->request(
      IPP_OP_PRINT_JOB, server_->printerUri("socket"),
      [&](ipp_t* request) {
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, kPrinterFormat);
      },
      write("receipts", whole));
  ASSERT_EQ(ippGetStatusCode(response), IPP_STATUS_OK);
  const int job = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
  ippDelete(response);
  ASSERT_TRUE(printer.waitUntilPaused(kJobSeconds)) << "the printer was never sent enough to stop reading";
  ipp_t* cancelled = server_->request(IPP_OP_CANCEL_JOB, server_->printerUri("socket"), [&](ipp_t* request) {
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  });
  EXPECT_EQ(ippGetStatusCode(cancelled), IPP_STATUS_OK);
  ippDelete(cancelled);
  printer.resume();
  EXPECT_EQ(server_->waitForJob(job, "socket", kJobSeconds).state, IPP_JSTATE_CANCELED);
  server_->stop();  // closes the connection, so the printer reads to its end
  const Bytes got = printer.received();
  constexpr std::size_t kCancelBytes = 602;
  ASSERT_GT(got.size(), kCancelBytes);
  ASSERT_LT(got.size(), whole.size()) << "the whole stream was sent";
  const Bytes tail(got.end() - kCancelBytes, got.end());
  Bytes cancel(600, 0x00);
  cancel.insert(cancel.end(), {0x1B, 0x40});
  EXPECT_EQ(tail, cancel);
  EXPECT_TRUE(std::equal(got.begin(), got.end() - kCancelBytes, whole.begin()));
  const stream::Decoded decoded = stream::decode(got);
  EXPECT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
}

}  // namespace
}  // namespace veltra::apptest
