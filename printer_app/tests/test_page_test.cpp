// The test page, printed through the server on a label and on a receipt
// roll: its stream is one the printer takes, and its picture has the frame
// at the paper's edge, a ramp that darkens step by step and bars one, two
// and three dots wide (PNGs of both are kept in
// build/printer_app/tests/artifacts/ for people to look at). And
// Identify-Printer: the printer is fed paper, never while a job prints.

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <chrono>
#include <regex>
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

using Clock = std::chrono::steady_clock;

constexpr const char* kTestPageFormat = "application/vnd.veltra-test-page";
constexpr const char* kLabel = "na_index-4x6_4x6in";      // the printer's default
constexpr const char* kLoadedLabel = "oe_4x4in_4x4in";
constexpr const char* kReceipt = "om_80x297mm_80x297mm";
// The page's layout as a person finds it: content 16 dots inside the
// frame, the ramp in eight steps across it.
constexpr int kMargin = 16;
constexpr int kRampSteps = 8;
constexpr int kTopFeedRows = 24;

CommandResult curl(const AppServer& server, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"/usr/bin/curl", "-s", "--max-time", "30", "-c", server.directory() + "/cookies",
                                "-b", server.directory() + "/cookies"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv);
}

// The web page's "Print Test Page" button, as a browser presses it.
std::string pressPrintTestPage(const AppServer& server) {
  const std::string page = server.webUrl("/label");
  const CommandResult home = curl(server, {page});
  std::smatch token;
  const std::regex session(R"re(name="session" value="([^"]+)")re");
  if (home.output.find("print-test-page") == std::string::npos ||
      !std::regex_search(home.output, token, session))
    return "no Print Test Page button: " + home.output;
  return curl(server, {"-d", "session=" + token[1].str() + "&action=print-test-page", page}).output;
}

// The newest job of the printer with this name.
int newestJobNamed(const AppServer& server, const std::string& name) {
  ipp_t* response = server.request(IPP_OP_GET_JOBS, server.printerUri(), [](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    static const char* const kWanted[] = {"job-id", "job-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
  });
  int newest = 0;
  int id = 0;
  bool named = false;
  // Each job's attributes are a group of their own, in no set order.
  for (ipp_attribute_t* attribute = ippFirstAttribute(response);; attribute = ippNextAttribute(response)) {
    if (attribute == nullptr || ippGetName(attribute) == nullptr) {
      if (named) newest = std::max(newest, id);
      id = 0;
      named = false;
      if (attribute == nullptr) break;
      continue;
    }
    const std::string attributeName = ippGetName(attribute);
    if (attributeName == "job-id") id = ippGetInteger(attribute, 0);
    if (attributeName == "job-name") named = name == ippGetString(attribute, 0, nullptr);
  }
  ippDelete(response);
  return newest;
}

void keepPng(const stream::Picture& picture, const std::string& name) {
  mkdir(VELTRA_APP_ARTIFACTS_DIR, 0755);
  std::string error;
  EXPECT_TRUE(stream::writePng(picture, std::string(VELTRA_APP_ARTIFACTS_DIR) + "/" + name, &error)) << error;
}

double coverage(const stream::Picture& picture, int y, int from, int to) {
  int black = 0;
  for (int x = from; x < to; ++x) black += picture.black(x, y) ? 1 : 0;
  return static_cast<double>(black) / (to - from);
}

// The page's paper: the rows from the frame's top to its bottom.
struct Frame {
  int top = -1;
  int bottom = -1;
};

Frame frameOf(const stream::Picture& picture) {
  Frame frame;
  for (int y = 0; y < picture.heightDots; ++y)
    if (coverage(picture, y, 0, picture.widthDots) > 0) {
      if (frame.top < 0) frame.top = y;
      frame.bottom = y;
    }
  return frame;
}

// One-dot lines on the paper's four edges, and blank paper just inside them.
void expectFrameAtTheEdges(const stream::Picture& picture, unsigned width, const Frame& frame) {
  const int right = static_cast<int>(width) - 1;
  for (int x = 0; x <= right; ++x) {
    ASSERT_TRUE(picture.black(x, frame.top)) << "top edge, dot " << x;
    ASSERT_TRUE(picture.black(x, frame.bottom)) << "bottom edge, dot " << x;
  }
  for (int y = frame.top; y <= frame.bottom; ++y) {
    ASSERT_TRUE(picture.black(0, y)) << "left edge, row " << y;
    ASSERT_TRUE(picture.black(right, y)) << "right edge, row " << y;
  }
  for (int y = frame.top + 1; y < frame.bottom; ++y) {
    ASSERT_FALSE(picture.black(1, y)) << "the left edge is wider than a dot, row " << y;
    ASSERT_FALSE(picture.black(right - 1, y)) << "the right edge is wider than a dot, row " << y;
  }
  for (int x = 1; x < right; ++x) {
    ASSERT_FALSE(picture.black(x, frame.top + 1)) << "the top edge is wider than a dot, dot " << x;
    ASSERT_FALSE(picture.black(x, frame.bottom - 1)) << "the bottom edge is wider than a dot, dot " << x;
  }
  // Nothing beyond the paper's width.
  for (int y = 0; y < picture.heightDots; ++y)
    for (int x = right + 1; x < picture.widthDots; ++x) ASSERT_FALSE(picture.black(x, y)) << x << "," << y;
}

// Rows where the eight steps across the content get darker from left to
// right, the last all black; a step's grey is its dots' share over four
// rows, as the eye sees it.
int rampRows(const stream::Picture& picture, unsigned width) {
  const int step = (static_cast<int>(width) - 2 * kMargin) / kRampSteps;
  int rows = 0;
  for (int y = 0; y + 4 <= picture.heightDots; ++y) {
    double previous = 0;
    bool darker = true;
    for (int k = 0; k < kRampSteps && darker; ++k) {
      double now = 0;
      for (int row = y; row < y + 4; ++row)
        now += coverage(picture, row, kMargin + k * step, kMargin + (k + 1) * step) / 4;
      darker = now > previous + 0.05;
      previous = now;
    }
    if (darker && previous == 1.0) ++rows;
  }
  return rows;
}

// Rows holding twenty black bars `dots` wide, `dots` apart.
int barRows(const stream::Picture& picture, int dots) {
  int rows = 0;
  for (int y = 0; y < picture.heightDots; ++y) {
    int bars = 0, best = 0;
    int x = 0;
    while (x < picture.widthDots) {
      int run = 0;
      const bool black = picture.black(x, y);
      while (x + run < picture.widthDots && picture.black(x + run, y) == black) ++run;
      if (black && run == dots)
        ++bars;
      else if (black || run != dots)
        bars = 0;
      best = std::max(best, bars);
      x += run;
    }
    if (best >= 20) ++rows;
  }
  return rows;
}

// What the page must show whatever its medium; its picture is kept.
void expectATestPage(const std::vector<std::uint8_t>& printed, const std::string& media, const std::string& png,
                     stream::Picture& page) {
  ASSERT_FALSE(printed.empty());
  const stream::Decoded decoded = stream::decode(printed);
  ASSERT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
  const std::vector<stream::Picture> pages = stream::render(decoded);
  ASSERT_EQ(pages.size(), 1u) << stream::summary(decoded);
  page = pages[0];
  keepPng(page, png);
  const unsigned width = mediaWidthDots(media);
  const Frame frame = frameOf(page);
  EXPECT_EQ(frame.top, kTopFeedRows);
  expectFrameAtTheEdges(page, width, frame);
  EXPECT_GE(rampRows(page, width), 20);
  for (int dots = 1; dots <= 3; ++dots) EXPECT_GE(barRows(page, dots), 20) << dots << " dots";
}

// A job of the test page's format, on `media`; what the printer was sent.
std::vector<std::uint8_t> printTestPageOn(const AppServer& server, const std::string& media, const std::string& name) {
  const std::string document = server.directory() + "/anything";
  test::writeFile(document, std::vector<std::uint8_t>{'x', '\n'});
  const int job = server.printFile(document, kTestPageFormat, [&](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, media.c_str());
  });
  EXPECT_GT(job, 0);
  const JobOutcome outcome = server.waitForJob(job);
  EXPECT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << outcome.message;
  return printedBytes(server, name);
}

class TestPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new AppServer;
    server_->addFilePrinter();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static AppServer* server_;
};

AppServer* TestPage::server_ = nullptr;

TEST_F(TestPage, TheWebButtonPrintsALabelOfTheLoadedMedium) {
  ipp_t* set = server_->request(IPP_OP_SET_PRINTER_ATTRIBUTES, server_->printerUri(), [](ipp_t* request) {
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-ready", nullptr, kLoadedLabel);
  });
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(ippGetStatusCode(set), IPP_STATUS_OK) << cupsLastErrorString();
  ippDelete(set);

  const std::string answer = pressPrintTestPage(*server_);
  EXPECT_NE(answer.find("Test page printed."), std::string::npos) << answer;
  const int job = newestJobNamed(*server_, "Test Page");
  ASSERT_GT(job, 0) << server_->log();
  const JobOutcome outcome = server_->waitForJob(job);
  ASSERT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << outcome.message;
  stream::Picture page;
  ASSERT_NO_FATAL_FAILURE(
      expectATestPage(printedBytes(*server_, "Test Page"), kLoadedLabel, "test-page-label.png", page));
  // A label is the loaded label's length, and no longer.
  const Frame frame = frameOf(page);
  EXPECT_EQ(static_cast<unsigned>(frame.bottom - frame.top + 1), mediaLengthDots(kLoadedLabel));
  // Its job file, made in the server's spool directory, went with the job.
  const CommandResult left = runProgram(
      {"/usr/bin/find", server_->directory() + "/veltra-printer-app.d", "-name", "test-page-*"});
  EXPECT_EQ(left.exitStatus, 0) << left.output;
  EXPECT_EQ(left.output, "");
}

TEST_F(TestPage, AJobOfItsFormatPrintsAReceiptWithThePrintersSettings) {
  ipp_t* set = server_->request(IPP_OP_SET_PRINTER_ATTRIBUTES, server_->printerUri(), [](ipp_t* request) {
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "print-speed-default", 12700);
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-darkness-configured", 100);
  });
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(ippGetStatusCode(set), IPP_STATUS_OK) << cupsLastErrorString();
  ippDelete(set);

  const std::vector<std::uint8_t> printed = printTestPageOn(*server_, kReceipt, "receipt-test-page");
  stream::Picture page;
  ASSERT_NO_FATAL_FAILURE(expectATestPage(printed, kReceipt, "test-page-receipt.png", page));
  // A receipt is as long as what it shows, shorter than the 297 mm size.
  const Frame frame = frameOf(page);
  EXPECT_LT(static_cast<unsigned>(frame.bottom - frame.top + 1), mediaLengthDots(kReceipt) / 2);
  // The encoder made its bytes with the printer's settings.
  const stream::Decoded decoded = stream::decode(printed);
  int speed = 0, density = 0;
  for (const stream::Command& command : decoded.commands) {
    if (command.op != stream::Op::Setting) continue;
    if (command.code == 0x33) speed = command.value;
    if (command.code == 0x35) density = command.value;
  }
  EXPECT_EQ(speed, 5);
  EXPECT_EQ(density, 15);
}

// The ramp and the bars come first, and the frame stays whole.
TEST_F(TestPage, OnASmallLabelWhatDoesNotFitIsLeftOffAndTheFrameIsWhole) {
  for (const std::string media : {"om_40x30mm_40x30mm", "oe_2x1in_2x1in"}) {
    SCOPED_TRACE(media);
    const std::vector<std::uint8_t> printed = printTestPageOn(*server_, media, "small-" + media);
    const stream::Decoded decoded = stream::decode(printed);
    ASSERT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
    const std::vector<stream::Picture> pages = stream::render(decoded);
    ASSERT_EQ(pages.size(), 1u);
    keepPng(pages[0], "test-page-" + media + ".png");
    const Frame frame = frameOf(pages[0]);
    EXPECT_EQ(static_cast<unsigned>(frame.bottom - frame.top + 1), mediaLengthDots(media));
    expectFrameAtTheEdges(pages[0], mediaWidthDots(media), frame);
    EXPECT_GT(rampRows(pages[0], mediaWidthDots(media)), 0);
    for (int dots = 1; dots <= 3; ++dots) EXPECT_GT(barRows(pages[0], dots), 0) << dots << " dots";
  }
}

// The feeds of an identify stream, in dot rows, and whether it cut.
struct Fed {
  int rows = 0;
  bool cut = false;
};

Fed fedBy(const std::vector<std::uint8_t>& bytes) {
  const stream::Decoded decoded = stream::decode(bytes, stream::LastPage::MayBeUncut);
  EXPECT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
  Fed fed;
  for (const stream::Command& command : decoded.commands) {
    EXPECT_TRUE(command.op == stream::Op::Initialize || command.op == stream::Op::Feed ||
                command.op == stream::Op::Cut)
        << stream::summary(decoded);
    if (command.op == stream::Op::Feed) fed.rows += command.value;
    if (command.op == stream::Op::Cut) fed.cut = true;
  }
  return fed;
}

ipp_status_t identify(const AppServer& server) {
  ipp_t* response = server.request(IPP_OP_IDENTIFY_PRINTER, server.printerUri(), nullptr);
  const ipp_status_t status = response != nullptr ? ippGetStatusCode(response) : IPP_STATUS_ERROR_INTERNAL;
  ippDelete(response);
  return status;
}

ipp_status_t setPrinter(const AppServer& server, const Attributes& attributes) {
  ipp_t* response = server.request(IPP_OP_SET_PRINTER_ATTRIBUTES, server.printerUri(), attributes);
  const ipp_status_t status = response != nullptr ? ippGetStatusCode(response) : IPP_STATUS_ERROR_INTERNAL;
  ippDelete(response);
  return status;
}

TEST(IdentifyPrinter, FeedsOneLabelOnLabelsAndAShortStripOnAReceiptRoll) {
  AppServer server;
  server.addFilePrinter();
  // The file: device writes what it is sent outside a job to "printer.prn",
  // and the next time, as a file of one name is never written over, to
  // "printer-2.prn".
  const std::string device = server.outputDirectory() + "/printer.prn";
  const std::string again = server.outputDirectory() + "/printer-2.prn";

  ASSERT_EQ(identify(server), IPP_STATUS_OK);
  const Fed label = fedBy(test::readFile(device));
  EXPECT_EQ(static_cast<unsigned>(label.rows), kTopFeedRows + mediaLengthDots(kLabel));
  EXPECT_TRUE(label.cut);

  ASSERT_EQ(setPrinter(server, [](ipp_t* request) {
              ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-ready", nullptr, kReceipt);
              ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "veltra-cut-default", nullptr, "never");
            }),
            IPP_STATUS_OK);
  ASSERT_EQ(identify(server), IPP_STATUS_OK);
  const Fed receipt = fedBy(test::readFile(again));
  EXPECT_EQ(receipt.rows, 80);
  EXPECT_FALSE(receipt.cut);
}

TEST(IdentifyPrinter, FeedsNothingWhileAJobPrints) {
  AppServer server;
  server.start();
  // A printer that takes the job's first bytes and then stops reading: the
  // job holds the device, printing, until it reads on.
  SocketPrinter printer(SocketPrinter::After::Pause, 2048);
  const CommandResult added = server.command({"add", "-d", "label", "-m", "veltra_203dpi", "-v", printer.uri()});
  ASSERT_EQ(added.exitStatus, 0) << added.output;
  test::RasterPage page = test::RasterPage::blank(mediaWidthDots(kLabel), 1200);
  page.fillRandom(7);
  const std::string path = server.directory() + "/busy.pwg";
  test::writeFile(path, makePwgRaster({page}, kLabel));
  const int job = server.printFile(path, "image/pwg-raster", [](ipp_t* request) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, kLabel);
  });
  ASSERT_GT(job, 0);
  ASSERT_TRUE(printer.waitUntilPaused(30)) << server.log();

  EXPECT_EQ(identify(server), IPP_STATUS_OK);
  printer.resume();
  ASSERT_EQ(server.waitForJob(job).state, IPP_JSTATE_COMPLETED);
  // What reached the printer is the job alone: one initialize, one page.
  const std::vector<std::uint8_t> received = printer.received();
  const stream::Decoded decoded = stream::decode(received);
  ASSERT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
  EXPECT_EQ(std::count_if(decoded.commands.begin(), decoded.commands.end(),
                          [](const stream::Command& c) { return c.op == stream::Op::Initialize; }),
            1)
      << stream::summary(decoded);
  EXPECT_EQ(stream::render(decoded).size(), 1u);
}

}  // namespace
}  // namespace veltra::apptest
