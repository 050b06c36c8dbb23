// PWG and Apple raster documents that lie, through the real server: pages
// wider than the medium or the head, of 4294967295 rows or none, lines that
// do not fit their rows, 16-bit and colour pages, documents that end inside
// a page or go on with garbage, rows that look like anything at all. Each
// ends as it should with a reason a person can read, the server goes on
// answering, and the next good job prints the filter's bytes. Then raster
// jobs all at once, and clients that hang up inside their document.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app_server.hpp"
#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::apptest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::RasterPage;

constexpr const char* kReceipt80 = "om_80x297mm_80x297mm";
constexpr int kJobSeconds = 30;  // far more than any of these documents takes

// One page as a client writes it: a PWG raster type, and what its header
// claims, which need not be what it carries.
struct RasterPageDescription {
  const char* type = "black_1";
  unsigned width = 0;
  unsigned height = 0;
  unsigned bytesPerLine = 0;  // 0: as the width and type make it
  Bytes rows;                 // what is sent after the header
};

ssize_t appendTo(void* context, unsigned char* bytes, size_t length) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), bytes, bytes + length);
  return static_cast<ssize_t>(length);
}

Bytes writeRaster(const std::vector<RasterPageDescription>& pages, cups_mode_t mode = CUPS_RASTER_WRITE_PWG) {
  Bytes out;
  cups_raster_t* raster = cupsRasterOpenIO(appendTo, &out, mode);
  for (const RasterPageDescription& page : pages) {
    cups_page_header2_t header;
    cupsRasterInitPWGHeader(&header, pwgMediaForPWG(kReceipt80), page.type, 203, 203, "one-sided", nullptr);
    header.cupsWidth = page.width;
    header.cupsHeight = page.height;
    header.cupsBytesPerLine =
        page.bytesPerLine != 0 ? page.bytesPerLine : (page.width * header.cupsBitsPerPixel + 7) / 8;
    header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pages.size());
    cupsRasterWriteHeader2(raster, &header);
    // Whole lines only: libcups's writer keeps a partial line to itself.
    const std::size_t whole = page.rows.size() - page.rows.size() % std::max(1u, header.cupsBytesPerLine);
    if (whole > 0) cupsRasterWritePixels(raster, const_cast<std::uint8_t*>(page.rows.data()), static_cast<unsigned>(whole));
  }
  cupsRasterClose(raster);
  return out;
}

// Rows of `lineBytes` bytes, each byte telling its row and column apart.
Bytes patterned(unsigned lineBytes, unsigned rows, unsigned salt = 0) {
  Bytes bytes(std::size_t{lineBytes} * rows);
  for (unsigned y = 0; y < rows; ++y)
    for (unsigned x = 0; x < lineBytes; ++x)
      bytes[std::size_t{y} * lineBytes + x] = static_cast<std::uint8_t>((x * 13 + y * 7 + salt) ^ (y / 9));
  return bytes;
}

// The same rows, each cut or padded (with `pad`) to `toBytes`.
Bytes relaid(const Bytes& rows, unsigned fromBytes, unsigned toBytes, std::uint8_t pad) {
  Bytes out;
  for (std::size_t at = 0; at + fromBytes <= rows.size(); at += fromBytes) {
    const unsigned kept = std::min(fromBytes, toBytes);
    out.insert(out.end(), rows.begin() + static_cast<long>(at), rows.begin() + static_cast<long>(at + kept));
    out.insert(out.end(), toBytes - kept, pad);
  }
  return out;
}

// The printer stream the filter makes of a PWG raster document.
Bytes filterBytes(const Bytes& raster) {
  test::FilterRun run;
  run.ppd = VELTRA_PPD_PATH;
  const test::FilterResult result = test::runFilter(raster, run);
  EXPECT_EQ(result.exitStatus, 0) << result.messages;
  return result.output;
}

Attributes named(const std::string& name) {
  return [name](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, kReceipt80);
  };
}

bool printerAnswers(const AppServer& server) {
  ipp_t* response = server.request(IPP_OP_GET_PRINTER_ATTRIBUTES, server.printerUri(), [](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state");
  });
  const bool answered = response != nullptr && ippGetStatusCode(response) == IPP_STATUS_OK &&
                        ippFindAttribute(response, "printer-state", IPP_TAG_ENUM) != nullptr;
  ippDelete(response);
  return answered;
}

// Prints `raster` as job `name` and waits for its end.
JobOutcome printAndWait(const AppServer& server, const test::TempDir& files, const std::string& name,
                        const Bytes& raster, const char* format = "image/pwg-raster") {
  const std::string path = files.file(name + ".raster");
  test::writeFile(path, raster);
  ipp_status_t status = IPP_STATUS_OK;
  const int job = server.printFile(path, format, named(name), &status);
  EXPECT_GT(job, 0) << ippErrorString(status);
  if (job <= 0) return {};
  return server.waitForJob(job, "label", kJobSeconds);
}

enum class Printed { Nothing, AsTheCleanPage, ThePagesBefore };

struct Case {
  std::string name;
  Bytes document;
  const char* format;
  ipp_jstate_t state;
  const char* reason;   // in job-state-reasons, or null
  const char* message;  // in job-state-message, or null
  Printed printed;
  // A PWG raster that prints as this document should: one bit a dot, the
  // filter's bytes; grey, the application's for the same page at the
  // medium's width.
  Bytes clean;
  bool cleanIsGrey = false;
};

std::vector<Case> cases() {
  const unsigned medium = mediaWidthDots(kReceipt80);
  const unsigned mediumBytes = (medium + 7) / 8;
  const unsigned wide = mediaWidthDots("na_index-4x6_4x6in");  // wider than the medium, within the head
  const unsigned wideBytes = (wide + 7) / 8;
  const unsigned narrow = 400;
  constexpr unsigned kRows = 160;

  const Bytes wideBits = patterned(wideBytes, kRows);
  const Bytes wideGrey = patterned(wide, kRows, 5);
  const Bytes narrowBits = patterned(narrow / 8, kRows, 9);
  const Bytes narrowGrey = patterned(narrow, kRows, 11);
  const Bytes mediumBits = patterned(mediumBytes, kRows, 3);
  // Past the medium's edge nothing prints; short of it, white.
  const Bytes wideCropped = writeRaster({{"black_1", medium, kRows, 0, relaid(wideBits, wideBytes, mediumBytes, 0)}});
  const Bytes wideGreyCropped = writeRaster({{"sgray_8", medium, kRows, 0, relaid(wideGrey, wide, medium, 0)}});
  const Bytes narrowPadded = writeRaster({{"black_1", medium, kRows, 0, relaid(narrowBits, narrow / 8, mediumBytes, 0)}});
  const Bytes narrowGreyPadded = writeRaster({{"sgray_8", medium, kRows, 0, relaid(narrowGrey, narrow, medium, 255)}});
  const Bytes good = writeRaster({{"black_1", medium, kRows, 0, mediumBits}});

  // Rows that are the eight bytes the application once took for PAPPL's
  // padding, over and over, and a page that ends in them.
  const std::uint8_t mark[8] = {0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69, 0x0F, 0xF0};
  Bytes markRows(std::size_t{mediumBytes} * kRows);
  for (std::size_t i = 0; i < markRows.size(); ++i) markRows[i] = mark[(i % mediumBytes) % 8];
  Bytes endsInMarks = mediumBits;
  std::copy(markRows.begin(), markRows.begin() + mediumBytes * 40, endsInMarks.end() - mediumBytes * 40);
  const Bytes marks = writeRaster({{"black_1", medium, kRows, 0, markRows}});
  const Bytes endingInMarks = writeRaster({{"black_1", medium, kRows, 0, endsInMarks}});

  // One-bit grey: 1 is white, so the dots are the bits turned over, and no
  // more of them than the page is wide.
  Bytes turnedOver = mediumBits;
  for (std::size_t i = 0; i < turnedOver.size(); ++i) {
    turnedOver[i] = static_cast<std::uint8_t>(~turnedOver[i]);
    if (i % mediumBytes == mediumBytes - 1 && medium % 8 != 0) turnedOver[i] &= static_cast<std::uint8_t>(0xFF00u >> (medium % 8));
  }

  Bytes garbage = good;
  garbage.insert(garbage.end(), 200 * 1024, 0xA5);

  const Bytes twoPagesThenWide = writeRaster({{"black_1", medium, kRows, 0, mediumBits},
                                              {"black_1", medium, kRows, 0, mediumBits},
                                              {"sgray_8", 2000, 10, 0, Bytes(20000, 128)}});
  const char* pwg = "image/pwg-raster";
  const char* urf = "image/urf";
  const auto failed = IPP_JSTATE_ABORTED;
  const char* format = "document-format-error";
  const char* unprintable = "document-unprintable-error";
  return {
      {"grey-wider-than-the-medium", writeRaster({{"sgray_8", wide, kRows, 0, wideGrey}}), pwg, IPP_JSTATE_COMPLETED,
       nullptr, nullptr, Printed::AsTheCleanPage, wideGreyCropped, true},
      {"apple-grey-wider-than-the-medium", writeRaster({{"sgray_8", wide, kRows, 0, wideGrey}}, CUPS_RASTER_WRITE_APPLE),
       urf, IPP_JSTATE_COMPLETED, nullptr, nullptr, Printed::AsTheCleanPage, wideGreyCropped, true},
      {"bits-wider-than-the-medium", writeRaster({{"black_1", wide, kRows, 0, wideBits}}), pwg, IPP_JSTATE_COMPLETED,
       nullptr, nullptr, Printed::AsTheCleanPage, wideCropped},
      {"one-bit-grey", writeRaster({{"sgray_1", medium, kRows, 0, mediumBits}}), pwg, IPP_JSTATE_COMPLETED, nullptr,
       nullptr, Printed::AsTheCleanPage, writeRaster({{"black_1", medium, kRows, 0, turnedOver}})},
      {"bits-narrower-than-the-medium", writeRaster({{"black_1", narrow, kRows, 0, narrowBits}}), pwg,
       IPP_JSTATE_COMPLETED, nullptr, nullptr, Printed::AsTheCleanPage, narrowPadded},
      {"grey-narrower-than-the-medium", writeRaster({{"sgray_8", narrow, kRows, 0, narrowGrey}}), pwg,
       IPP_JSTATE_COMPLETED, nullptr, nullptr, Printed::AsTheCleanPage, narrowGreyPadded, true},
      {"grey-wider-than-the-head", writeRaster({{"sgray_8", 4000, 10, 0, Bytes(40000, 0)}}), pwg, failed, unprintable,
       "4000 dots wide", Printed::Nothing, {}},
      {"apple-grey-wider-than-the-head", writeRaster({{"sgray_8", 4000, 10, 0, Bytes(40000, 0)}}, CUPS_RASTER_WRITE_APPLE),
       urf, failed, unprintable, "4000 dots wide", Printed::Nothing, {}},
      {"4294967295-rows", writeRaster({{"black_1", medium, UINT_MAX, 0, mediumBits}}), pwg, failed, unprintable,
       "4294967295 rows", Printed::Nothing, {}},
      {"apple-4294967295-rows", writeRaster({{"sgray_8", medium, UINT_MAX, 0, Bytes(medium * 10, 0)}},
                                            CUPS_RASTER_WRITE_APPLE),
       urf, failed, unprintable, "4294967295 rows", Printed::Nothing, {}},
      {"no-width", writeRaster({{"black_1", 0, kRows, mediumBytes, mediumBits}}), pwg, failed, format, "no width",
       Printed::Nothing, {}},
      {"no-rows", writeRaster({{"black_1", medium, 0, 0, {}}}), pwg, failed, format, "no page", Printed::Nothing, {}},
      {"lines-shorter-than-rows", writeRaster({{"black_1", medium, kRows, mediumBytes / 2, mediumBits}}), pwg, failed,
       format, "do not fit", Printed::Nothing, {}},
      {"grey-lines-that-lie", writeRaster({{"sgray_8", medium, kRows, mediumBytes, Bytes(medium * kRows, 0)}}), pwg,
       failed, format, "do not fit", Printed::Nothing, {}},
      {"16-bit", writeRaster({{"black_16", medium, 20, 0, Bytes(medium * 2 * 20, 0)}}), pwg, failed, unprintable,
       "16 bits", Printed::Nothing, {}},
      {"colour", writeRaster({{"srgb_8", medium, 20, 0, Bytes(medium * 3 * 20, 0)}}), pwg, failed, unprintable,
       "not black or grey", Printed::Nothing, {}},
      {"apple-colour", writeRaster({{"srgb_8", medium, 20, 0, Bytes(medium * 3 * 20, 0)}}, CUPS_RASTER_WRITE_APPLE),
       urf, failed, unprintable, "not black or grey", Printed::Nothing, {}},
      {"ends-inside-a-page", writeRaster({{"black_1", medium, kRows * 2, 0, mediumBits}}), pwg, failed, format,
       "Page 1 broke off after ", Printed::Nothing, {}},
      {"garbage-after-a-good-page", garbage, pwg, failed, format, "broke off after page 1", Printed::ThePagesBefore,
       good},
      {"refused-after-two-pages", twoPagesThenWide, pwg, failed, unprintable, "Page 3 is not printed",
       Printed::ThePagesBefore, writeRaster({{"black_1", medium, kRows, 0, mediumBits},
                                             {"black_1", medium, kRows, 0, mediumBits}})},
      {"rows-of-the-old-padding-mark", marks, pwg, IPP_JSTATE_COMPLETED, nullptr, nullptr, Printed::AsTheCleanPage,
       marks},
      {"a-page-ending-in-the-old-padding-mark", endingInMarks, pwg, IPP_JSTATE_COMPLETED, nullptr, nullptr,
       Printed::AsTheCleanPage, endingInMarks},
  };
}

// The encoder's stream with no raster in it: a page that broke off still
// gets its settings and its cut, never a block of rows.
bool hasRasterBlock(const Bytes& stream) {
  const stream::Decoded decoded = stream::decode(stream);
  for (const stream::Command& command : decoded.commands)
    if (command.op == stream::Op::RasterBlock) return true;
  return false;
}

TEST(HostileRaster, EachDocumentEndsAsItShouldAndTheServerGoesOn) {
  AppServer server;
  server.addFilePrinter();
  test::TempDir files;
  const unsigned medium = mediaWidthDots(kReceipt80);
  const Bytes good = writeRaster({{"black_1", medium, 120, 0, patterned((medium + 7) / 8, 120, 42)}});
  const Bytes goodBytes = filterBytes(good);
  int after = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const JobOutcome outcome = printAndWait(server, files, c.name, c.document, c.format);
    EXPECT_EQ(outcome.state, c.state) << outcome.message;
    if (c.reason != nullptr) {
      EXPECT_NE(outcome.reasons.find(c.reason), std::string::npos) << outcome.reasons;
    }
    if (c.message != nullptr) {
      EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
    }
    const Bytes printed = printedBytes(server, c.name);
    switch (c.printed) {
      case Printed::Nothing:
        EXPECT_FALSE(hasRasterBlock(printed)) << stream::summary(stream::decode(printed));
        if (c.message != nullptr && std::string(c.message).find("broke off") == std::string::npos) {
          EXPECT_TRUE(printed.empty()) << stream::summary(stream::decode(printed));
        }
        break;
      case Printed::AsTheCleanPage:
      case Printed::ThePagesBefore: {
        Bytes expected;
        if (c.cleanIsGrey) {
          EXPECT_EQ(printAndWait(server, files, c.name + "-clean", c.clean).state, IPP_JSTATE_COMPLETED);
          expected = printedBytes(server, c.name + "-clean");
          EXPECT_TRUE(hasRasterBlock(expected));
        } else {
          expected = filterBytes(c.clean);
        }
        EXPECT_EQ(stream::describeDifference(expected, printed), "");
        break;
      }
    }
    EXPECT_TRUE(printerAnswers(server));
    const std::string next = "good-after-" + std::to_string(++after);
    EXPECT_EQ(printAndWait(server, files, next, good).state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(stream::describeDifference(goodBytes, printedBytes(server, next)), "");
  }
}

// Many clients at once, each with a raster job for the same printer: every
// job is queued and printed, and the server answers all the while.
TEST(HostileRaster, TwentyRasterJobsAtOnceAllPrint) {
  AppServer server;
  server.addFilePrinter();
  test::TempDir files;
  const unsigned medium = mediaWidthDots(kReceipt80);
  const Bytes page = writeRaster({{"black_1", medium, 300, 0, patterned((medium + 7) / 8, 300, 17)}});
  const Bytes expected = filterBytes(page);
  const std::string path = files.file("burst.pwg");
  test::writeFile(path, page);
  constexpr int kJobs = 20;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::future<int>> sent;
    for (int i = 0; i < kJobs; ++i) {
      const std::string name = "burst-" + std::to_string(round) + "-" + std::to_string(i);
      sent.push_back(std::async(std::launch::async, [&server, &path, name] {
        return server.printFile(path, "image/pwg-raster", named(name));
      }));
    }
    // The server answers while the jobs arrive and print.
    for (int poll = 0; poll < 5; ++poll) {
      std::future<bool> answer = std::async(std::launch::async, [&server] { return printerAnswers(server); });
      if (answer.wait_for(std::chrono::seconds(kJobSeconds)) != std::future_status::ready) {
        ADD_FAILURE() << "the server stopped answering";
        server.stop();  // ends every client still waiting
        return;
      }
      EXPECT_TRUE(answer.get());
    }
    std::vector<int> jobs;
    for (std::future<int>& job : sent) {
      if (job.wait_for(std::chrono::seconds(kJobSeconds)) != std::future_status::ready) {
        ADD_FAILURE() << "a client was never answered";
        server.stop();
        return;
      }
      jobs.push_back(job.get());
    }
    for (int i = 0; i < kJobs; ++i) {
      ASSERT_GT(jobs[static_cast<std::size_t>(i)], 0) << "job " << i << " was refused";
      EXPECT_EQ(server.waitForJob(jobs[static_cast<std::size_t>(i)], "label", kJobSeconds).state,
                IPP_JSTATE_COMPLETED);
      const std::string name = "burst-" + std::to_string(round) + "-" + std::to_string(i);
      EXPECT_EQ(stream::describeDifference(expected, printedBytes(server, name)), "");
    }
  }
}

// Jobs of the printer that have not ended: none once every client is done.
std::string unfinishedJobs(const AppServer& server) {
  ipp_t* response = server.request(IPP_OP_GET_JOBS, server.printerUri(), [](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
  });
  if (response == nullptr) return "no answer";
  std::string ids = ippGetStatusCode(response) == IPP_STATUS_OK ? "" : ippErrorString(ippGetStatusCode(response));
  for (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER); id != nullptr;
       id = ippFindNextAttribute(response, "job-id", IPP_TAG_INTEGER))
    ids += std::to_string(ippGetInteger(id, 0)) + " ";
  ippDelete(response);
  return ids;
}

// A Print-Job whose connection is reset once part of its document is in:
// the server aborts that job while its others finish and save its state.
void resetInsideTheDocument(int port, const Bytes& document) {
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  const std::string uri = "ipp://localhost:" + std::to_string(port) + "/ipp/print/label";
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/pwg-raster");
  Bytes body;
  ippSetState(request, IPP_STATE_IDLE);
  ippWriteIO(&body, appendTo, 1, nullptr, request);
  ippDelete(request);
  const std::size_t length = body.size() + document.size();
  body.insert(body.end(), document.begin(), document.begin() + static_cast<long>(document.size() / 2));
  const std::string head = "POST /ipp/print/label HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                           "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(length) +
                           "\r\n\r\n";
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    (void)!write(fd, head.data(), head.size());
    (void)!write(fd, body.data(), body.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  close(fd);
}

TEST(HostileRaster, ClientsThatResetInsideADocumentWhileOtherJobsFinish) {
  AppServer server;
  server.addFilePrinter();
  test::TempDir files;
  const unsigned medium = mediaWidthDots(kReceipt80);
  const Bytes page = writeRaster({{"black_1", medium, 2000, 0, patterned((medium + 7) / 8, 2000, 23)}});
  const std::string path = files.file("page.pwg");
  test::writeFile(path, page);
  const Bytes expected = filterBytes(page);
  constexpr int kRounds = 3;
  constexpr int kClients = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::future<int>> good;
    std::vector<std::future<void>> hangUps;
    for (int i = 0; i < kClients; ++i) {
      const std::string name = "kept-" + std::to_string(round) + "-" + std::to_string(i);
      good.push_back(std::async(std::launch::async, [&server, &path, name] {
        return server.printFile(path, "image/pwg-raster", named(name));
      }));
      hangUps.push_back(std::async(std::launch::async, [&server, &page] { resetInsideTheDocument(server.port(), page); }));
    }
    for (std::future<void>& hangUp : hangUps) hangUp.wait();
    for (int i = 0; i < kClients; ++i) {
      std::future<int>& job = good[static_cast<std::size_t>(i)];
      if (job.wait_for(std::chrono::seconds(kJobSeconds)) != std::future_status::ready) {
        ADD_FAILURE() << "a client was never answered";
        server.stop();
        return;
      }
      const int id = job.get();
      ASSERT_GT(id, 0);
      EXPECT_EQ(server.waitForJob(id, "label", kJobSeconds).state, IPP_JSTATE_COMPLETED);
      const std::string name = "kept-" + std::to_string(round) + "-" + std::to_string(i);
      EXPECT_EQ(stream::describeDifference(expected, printedBytes(server, name)), "");
    }
    std::future<bool> answer = std::async(std::launch::async, [&server] { return printerAnswers(server); });
    if (answer.wait_for(std::chrono::seconds(kJobSeconds)) != std::future_status::ready) {
      ADD_FAILURE() << "the server stopped answering";
      server.stop();
      return;
    }
    EXPECT_TRUE(answer.get());
    // The jobs whose clients hung up were aborted, not left waiting.
    EXPECT_EQ(unfinishedJobs(server), "");
  }
}

}  // namespace
}  // namespace veltra::apptest
