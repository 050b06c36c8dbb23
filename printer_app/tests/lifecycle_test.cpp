// A job's life through IPP on the real application: cancelled in the middle
// of a page, a printer connection that goes away, defaults set through IPP
// and through the web form that survive a restart, values out of range,
// grey pages thresholded or dithered, and a second server that must not
// start quietly.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <sstream>
#include <mutex>
#include <regex>
#include <thread>

#include "app_server.hpp"
#include "socket_printer.hpp"
#include "support/raster_writer.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::apptest {
namespace {

using test::RasterPage;
constexpr const char* kReceipt80 = "om_80x297mm_80x297mm";

// Receipts enough to fill every buffer between the job and the printer
// (the kernel's socket buffers take megabytes).
std::string writeLongReceipts(const AppServer& server, const std::string& name) {
  std::vector<RasterPage> pages;
  for (unsigned i = 0; i < 8; ++i) {
    RasterPage page = RasterPage::blank(mediaWidthDots(kReceipt80), 20000);
    for (unsigned y = 0; y < page.height; ++y) page.fillRow(y, static_cast<std::uint8_t>(y % 7 == 0 ? 0xAA : 0x18));
    pages.push_back(std::move(page));
  }
  const std::string path = server.directory() + "/" + name + ".pwg";
  test::writeFile(path, makePwgRaster(pages, kReceipt80));
  return path;
}

Attributes named(const std::string& name) {
  return [name](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, kReceipt80);
  };
}

void addSocketPrinter(AppServer& server, const std::string& name, const std::string& uri) {
  CommandResult added = server.command({"add", "-d", name, "-m", "veltra_203dpi", "-v", uri});
  ASSERT_EQ(added.exitStatus, 0) << added.output;
}

ipp_pstate_t printerState(const AppServer& server, const std::string& printer) {
  ipp_t* response = server.request(IPP_OP_GET_PRINTER_ATTRIBUTES, server.printerUri(printer), nullptr);
  ipp_pstate_t state = static_cast<ipp_pstate_t>(ippGetInteger(ippFindAttribute(response, "printer-state", IPP_TAG_ENUM), 0));
  ippDelete(response);
  return state;
}

// Forty labels as a PDF: rendered by Ghostscript, they reach the encoder
// row by row through the raster callbacks, where a raster document's rows
// go in bands straight from its spool file.
std::string writeManyLabels(const AppServer& server) {
  const std::string program = server.directory() + "/labels.ps";
  std::ofstream(program) << "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
                            "/Helvetica findfont 48 scalefont setfont\n"
                            "1 1 40 { 20 200 moveto 3 string cvs show 10 10 268 412 rectstroke showpage } for\n";
  const std::string pdf = server.directory() + "/labels.pdf";
  CommandResult made = runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                   "-sOutputFile=" + pdf, program});
  EXPECT_EQ(made.exitStatus, 0) << made.output;
  return pdf;
}

TEST(Lifecycle, CancelInsideAPageEndsTheStreamWithTheCancelSequence) {
  struct Case {
    const char* name;
    const char* format;
    std::string (*document)(const AppServer&);
  };
  const Case cases[] = {
      {"pwg-raster", "image/pwg-raster", [](const AppServer& s) { return writeLongReceipts(s, "cancel"); }},
      {"pdf", "application/pdf", writeManyLabels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppServer server;
    SocketPrinter printer(SocketPrinter::After::Pause, 16 * 1024);
    addSocketPrinter(server, "socket", printer.uri());
    // The job is sent from a thread of its own (its answer may wait for
    // the printer), and it is the server's first job.
    const std::string path = c.document(server);
    std::thread client([&] { server.printFile(path, c.format, named(c.name), nullptr, "socket"); });
    const int job = 1;
    if (!printer.waitUntilPaused(60)) {
      printer.resume();
      client.join();
      ADD_FAILURE() << "the printer was never sent enough to stop reading";
      continue;
    }
    ipp_t* cancelled = server.request(IPP_OP_CANCEL_JOB, server.printerUri("socket"), [&](ipp_t* request) {
      ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    });
    EXPECT_EQ(cancelled != nullptr ? ippGetStatusCode(cancelled) : IPP_STATUS_ERROR_INTERNAL, IPP_STATUS_OK);
    ippDelete(cancelled);
    printer.resume();
    client.join();
    EXPECT_EQ(server.waitForJob(job, "socket").state, IPP_JSTATE_CANCELED);

    const std::vector<std::uint8_t> stream = printer.received();
    const stream::Decoded decoded = stream::decode(stream);
    EXPECT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
    ASSERT_FALSE(decoded.commands.empty());
    EXPECT_EQ(decoded.commands.back().op, stream::Op::CancelSequence) << stream::summary(decoded);
  }
}

TEST(Lifecycle, APrinterThatGoesAwayAbortsTheJobAndLeavesThePrinterUsable) {
  // It is waited for that long before the job is given up.
  AppServer server({"device-retry-timeout=2"});
  auto gone = std::make_unique<SocketPrinter>(SocketPrinter::After::HangUp, 8 * 1024);
  const std::string uri = gone->uri();
  addSocketPrinter(server, "socket", uri);
  const int job = server.printFile(writeLongReceipts(server, "gone"), "image/pwg-raster", named("gone"), nullptr,
                                   "socket");
  ASSERT_GT(job, 0);
  // Once it has hung up, nothing listens on its port.
  gone->received();
  gone.reset();
  const JobOutcome outcome = server.waitForJob(job, "socket");
  EXPECT_EQ(outcome.state, IPP_JSTATE_ABORTED);
  EXPECT_NE(outcome.message.find("did not come back within 2 s"), std::string::npos) << outcome.message;

  // The same printer, back on the same address, prints the next job.
  EXPECT_EQ(printerState(server, "socket"), IPP_PSTATE_IDLE);
  SocketPrinter back(SocketPrinter::After::KeepReading, 0, std::stoi(uri.substr(uri.rfind(':') + 1)));
  const std::string path = server.directory() + "/short.pwg";
  test::writeFile(path, makePwgRaster({RasterPage::blank(mediaWidthDots(kReceipt80), 50)}, kReceipt80));
  const int next = server.printFile(path, "image/pwg-raster", named("next"), nullptr, "socket");
  ASSERT_GT(next, 0);
  EXPECT_EQ(server.waitForJob(next, "socket").state, IPP_JSTATE_COMPLETED);
  const std::vector<std::uint8_t> printed = back.received();
  EXPECT_TRUE(stream::decode(printed).ok());
}

// Refused in the answer to Print-Job: no job is made, nothing is printed.
TEST(Lifecycle, AJobValueOutOfRangeIsRefused) {
  AppServer server;
  server.addFilePrinter();
  const std::string path = server.directory() + "/page.pwg";
  test::writeFile(path, makePwgRaster({RasterPage::blank(mediaWidthDots(kReceipt80), 100)}, kReceipt80));
  ipp_status_t status = IPP_STATUS_OK;
  const int job = server.printFile(
      path, "image/pwg-raster",
      [](ipp_t* request) {
        named("too-hot")(request);
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "veltra-print-heating", 16);
      },
      &status);
  EXPECT_EQ(job, 0);
  EXPECT_EQ(status, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
  EXPECT_TRUE(printedBytes(server, "too-hot").empty());
  // The printer goes on with the next job.
  const int next = server.printFile(path, "image/pwg-raster", named("next"));
  ASSERT_GT(next, 0);
  EXPECT_EQ(server.waitForJob(next).state, IPP_JSTATE_COMPLETED);
}

// What the web form page shows as its CSRF token.
std::string sessionToken(const std::string& page) {
  std::smatch match;
  std::regex token(R"re(name="session" value="([^"]+)")re");
  return std::regex_search(page, match, token) ? match[1].str() : std::string();
}

CommandResult curl(const AppServer& server, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"/usr/bin/curl", "-s", "-c", server.directory() + "/cookies", "-b",
                                server.directory() + "/cookies"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv);
}

std::string defaultOf(const AppServer& server, const char* name) {
  ipp_t* response = server.request(IPP_OP_GET_PRINTER_ATTRIBUTES, server.printerUri(), [&](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
  });
  char text[256] = "";
  if (ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO))
    ippAttributeString(attribute, text, sizeof(text));
  ippDelete(response);
  return text;
}

TEST(Lifecycle, DefaultsSetThroughIppAndTheWebFormSurviveARestart) {
  AppServer server;
  server.addFilePrinter();
  ipp_t* set = server.request(IPP_OP_SET_PRINTER_ATTRIBUTES, server.printerUri(), [](ipp_t* request) {
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "print-speed-default", 12700);
    ipp_t* medium = ippNew();
    ippAddString(medium, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, "na_index-4x6_4x6in");
    ippAddString(medium, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "main-roll");
    ippAddString(medium, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, "labels");
    ippAddInteger(medium, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-offset", -300);
    ippAddCollection(request, IPP_TAG_PRINTER, "media-col-default", medium);
    ippDelete(medium);
  });
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(ippGetStatusCode(set), IPP_STATUS_OK) << cupsLastErrorString();
  ippDelete(set);

  const std::string form = server.webUrl("/label/printing");
  const std::string token = sessionToken(curl(server, {form}).output);
  ASSERT_FALSE(token.empty());
  // Out of range: refused, nothing changes.
  CommandResult refused = curl(server, {"-d", "session=" + token + "&veltra-margin-length=11", form});
  EXPECT_NE(refused.output.find("Bad printer defaults"), std::string::npos);
  EXPECT_EQ(defaultOf(server, "veltra-margin-length-default"), "5");
  CommandResult saved = curl(server, {"-d", "session=" + token + "&veltra-margin-length=2&veltra-quarter-turn-fit=scale", form});
  EXPECT_NE(saved.output.find("Changes saved"), std::string::npos) << saved.output;

  server.stop();
  server.start();
  EXPECT_EQ(defaultOf(server, "print-speed-default"), "12700");
  EXPECT_NE(defaultOf(server, "media-col-default").find("media-top-offset=-300"), std::string::npos)
      << defaultOf(server, "media-col-default");
  EXPECT_EQ(defaultOf(server, "veltra-margin-length-default"), "2");
  EXPECT_EQ(defaultOf(server, "veltra-quarter-turn-fit-default"), "scale");
}

// A grey patch: bi-level and draft ask for a hard threshold (it stays
// solid), a photograph for a dither (about its grey of dots); PWG and
// Apple raster alike, each page exactly as long as it was sent.
TEST(Lifecycle, GreyPagesAreThresholdedOrDitheredAsAsked) {
  AppServer server;
  server.addFilePrinter();
  const unsigned width = mediaWidthDots(kReceipt80);
  constexpr unsigned kRows = 200;
  GreyPage page{width, kRows, std::vector<std::uint8_t>(std::size_t{width} * kRows, 102)};  // 40 % grey
  const std::string pwg = server.directory() + "/grey.pwg";
  const std::string urf = server.directory() + "/grey.urf";
  test::writeFile(pwg, makeGreyPwgRaster({page}, kReceipt80));
  test::writeFile(urf, makeGreyAppleRaster({page}, kReceipt80));
  struct Case {
    const char* name;
    const std::string& path;
    const char* format;
    const char* colorMode;
    int quality;
    double lowest, highest;  // share of black dots in the patch
  };
  const Case cases[] = {
      {"bi-level", pwg, "image/pwg-raster", "bi-level", IPP_QUALITY_NORMAL, 0.99, 1.0},
      {"draft", pwg, "image/pwg-raster", "monochrome", IPP_QUALITY_DRAFT, 0.99, 1.0},
      {"dithered", pwg, "image/pwg-raster", "monochrome", IPP_QUALITY_NORMAL, 0.5, 0.7},
      {"apple-bi-level", urf, "image/urf", "bi-level", IPP_QUALITY_NORMAL, 0.99, 1.0},
      {"apple-dithered", urf, "image/urf", "monochrome", IPP_QUALITY_NORMAL, 0.5, 0.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int job = server.printFile(c.path, c.format, [&](ipp_t* request) {
      named(c.name)(request);
      ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, c.colorMode);
      ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", c.quality);
    });
    ASSERT_GT(job, 0);
    ASSERT_EQ(server.waitForJob(job).state, IPP_JSTATE_COMPLETED);
    const std::vector<std::uint8_t> stream = printedBytes(server, c.name);
    const stream::Decoded decoded = stream::decode(stream);
    const auto block = std::find_if(decoded.commands.begin(), decoded.commands.end(),
                                    [](const stream::Command& command) { return command.op == stream::Op::RasterBlock; });
    ASSERT_NE(block, decoded.commands.end());
    EXPECT_EQ(block->rows, static_cast<int>(kRows));
    const std::vector<stream::Picture> pictures = stream::render(decoded);
    ASSERT_EQ(pictures.size(), 1u);
    const stream::Picture& picture = pictures[0];
    std::size_t black = 0, dots = 0;
    for (int y = picture.heightDots - 150; y < picture.heightDots - 50; ++y)
      for (int x = 0; x < static_cast<int>(width); ++x, ++dots) black += picture.black(x, y) ? 1 : 0;
    const double share = static_cast<double>(black) / static_cast<double>(dots);
    EXPECT_GE(share, c.lowest);
    EXPECT_LE(share, c.highest);
  }
}

// The printer prints each page it is sent once: a PDF's copies are sent
// again, the same bytes each time.
TEST(Lifecycle, PdfCopiesArePrintedAgain) {
  AppServer server;
  server.addFilePrinter();
  const std::string pdf = std::string(VELTRA_SOURCE_DIR) + "/samples/shipping-label.pdf";
  const int job = server.printFile(pdf, "application/pdf", [](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "copies");
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
  });
  ASSERT_GT(job, 0);
  ASSERT_EQ(server.waitForJob(job).state, IPP_JSTATE_COMPLETED);
  const std::vector<std::uint8_t> stream = printedBytes(server, "copies");
  const stream::Decoded decoded = stream::decode(stream);
  EXPECT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
  const std::vector<stream::Picture> pictures = stream::render(decoded);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].dots, pictures[1].dots);
}

// Pictures as phones send them: PNG and JPEG, fitted to the medium.
TEST(Lifecycle, PngAndJpegPictures) {
  AppServer server;
  server.addFilePrinter();
  const std::string pdf = std::string(VELTRA_SOURCE_DIR) + "/samples/shipping-label.pdf";
  struct Case {
    const char* name;
    const char* device;
    const char* format;
  };
  const Case cases[] = {{"png", "pnggray", "image/png"}, {"jpeg", "jpeggray", "image/jpeg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string picture = server.directory() + "/label." + c.name;
    CommandResult made = runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                     std::string("-sDEVICE=") + c.device, "-r100", "-sOutputFile=" + picture, pdf});
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    const int job = server.printFile(picture, c.format, [&](ipp_t* request) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, c.name);
    });
    ASSERT_GT(job, 0);
    const JobOutcome outcome = server.waitForJob(job);
    ASSERT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << outcome.message;
    const std::vector<std::uint8_t> stream = printedBytes(server, c.name);
    const stream::Decoded decoded = stream::decode(stream);
    EXPECT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
    const std::vector<stream::Picture> pages = stream::render(decoded);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_GE(pages[0].widthDots, static_cast<int>(mediaWidthDots("na_index-4x6_4x6in")));
  }
}

// Unless told otherwise the server is reachable from this machine only:
// every socket it listens on is bound to a loopback address.
TEST(Lifecycle, TheServerListensOnLoopbackOnly) {
  AppServer server;
  char port[8];
  std::snprintf(port, sizeof(port), "%04X", static_cast<unsigned>(server.port()));
  int listening = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state != "0A" || local.substr(local.find(':') + 1) != port) continue;  // 0A: listening
      ++listening;
      const std::string address = local.substr(0, local.find(':'));
      EXPECT_TRUE(address == "0100007F" || address == "00000000000000000000000001000000") << table << " " << local;
    }
  }
  EXPECT_GT(listening, 0);
}

// Beyond loopback the server asks for an administrator's login before a
// setting can change; here the same is asked for on loopback, where it can
// be seen: the forms answer 401, and there is no password to guess.
TEST(Lifecycle, WithAnAuthServiceTheSettingsAskForALogin) {
  AppServer server({"auth-service=login"});
  server.addFilePrinter();
  CommandResult form = runProgram({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                   server.webUrl("/label/printing")});
  EXPECT_EQ(form.output, "401");
  CommandResult status = runProgram({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                     server.webUrl("/label")});
  EXPECT_EQ(status.output, "200");
}

TEST(Lifecycle, ASecondServerDoesNotStartQuietly) {
  AppServer server;
  // Asking for the drivers is no second server.
  CommandResult drivers = server.command({"drivers"});
  EXPECT_EQ(drivers.exitStatus, 0) << drivers.output;
  EXPECT_NE(drivers.output.find("veltra_203dpi"), std::string::npos) << drivers.output;
  // The same local socket: another server is running there.
  CommandResult second = server.command({"server", "-o", "server-port=" + std::to_string(freeLoopbackPort())});
  EXPECT_NE(second.exitStatus, 0);
  EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;
  // Another socket, the same port: the port is taken.
  test::TempDir other;
  CommandResult taken = runProgram({VELTRA_APP_PATH, "server", "-o", "server-port=" + std::to_string(server.port())},
                                   appEnvironment(other));
  EXPECT_NE(taken.exitStatus, 0);
  EXPECT_NE(taken.output.find("Unable to listen"), std::string::npos) << taken.output;
}

}  // namespace
}  // namespace veltra::apptest
