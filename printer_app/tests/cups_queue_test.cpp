// The application behind a driverless CUPS queue, as `lpadmin -m
// everywhere` makes one: a private CUPS scheduler asks the running
// application for its attributes, writes the queue's PPD, and sends its jobs
// through CUPS's ipp backend. What CUPS 2.4 lets such a queue's jobs ask for
// is what the README says of it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app_server.hpp"
#include "e2e/private_cups.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::apptest {
namespace {

using namespace std::chrono_literals;

// A label of flat 40 % grey: a threshold leaves it white, a dither spreads
// dots over it, so the bytes tell which the printer was asked for.
std::string greyLabelPdf(const test::TempDir& files) {
  const std::string path = files.file("grey.pdf");
  const CommandResult made = runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                         "-sOutputFile=" + path, "-c",
                                         "<</PageSize [288 432]>> setpagedevice 0.6 setgray 0 0 288 432 rectfill "
                                         "showpage"});
  EXPECT_EQ(made.exitStatus, 0) << made.output;
  return path;
}

// The printer's settings commands of a stream's first page, "1a33=03 ...".
std::string settingsOf(const std::vector<std::uint8_t>& printed) {
  const stream::Decoded decoded = stream::decode(printed);
  EXPECT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
  std::string text;
  for (const stream::Command& command : decoded.commands) {
    if (command.op == stream::Op::RasterBlock) break;
    if (command.op != stream::Op::Setting) continue;
    char one[16];
    std::snprintf(one, sizeof one, "1a%02x=%02x ", command.code, command.value);
    text += one;
  }
  return text;
}

class CupsQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.addFilePrinter();
    cups_.addDriverlessQueue("label", server_.printerUri());
    pdf_ = greyLabelPdf(files_);
  }

  // A job through the queue, titled `title` (the application's job-name);
  // the bytes the printer got.
  std::vector<std::uint8_t> printThroughCups(const std::string& title, std::vector<std::string> options) {
    options.insert(options.end(), {"-t", title});
    const int job = cups_.print("label", pdf_, options);
    const e2e::JobEnd end = cups_.waitForEnd("label", job, 120s);
    EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << e2e::describe(end) << "\n" << cups_.jobLog(job);
    return printedBytes(server_, title);
  }

  // The same document sent to the application itself.
  std::vector<std::uint8_t> printDirectly(const std::string& name, const char* colorMode) {
    const int job = server_.printFile(pdf_, "application/pdf", [&](ipp_t* request) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
      ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, colorMode);
    });
    EXPECT_GT(job, 0);
    EXPECT_EQ(server_.waitForJob(job).state, IPP_JSTATE_COMPLETED);
    return printedBytes(server_, name);
  }

  AppServer server_;
  e2e::PrivateCups cups_;
  test::TempDir files_;
  std::string pdf_;
};

// CUPS 2.4 makes the queue's ColorModel of urf-supported when the printer
// has it (PAPPL always does), and Apple raster has no one-bit mode: the
// queue offers grey alone, no "FastGray". Its print quality it takes from
// print-quality-supported, and Draft travels as print-quality=draft, which
// the printer thresholds as it does bi-level.
TEST_F(CupsQueue, ItsPpdOffersNoBiLevelButDraft) {
  const std::string ppd = cups_.queuePpd("label");
  EXPECT_NE(ppd.find("*ColorModel Gray:"), std::string::npos) << ppd;
  EXPECT_EQ(ppd.find("*ColorModel FastGray"), std::string::npos)
      << "CUPS now offers bi-level: the README's driverless queue section is out of date\n"
      << ppd;
  EXPECT_NE(ppd.find("*cupsPrintQuality Draft:"), std::string::npos) << ppd;
}

TEST_F(CupsQueue, DraftThroughTheQueuePrintsWhatBiLevelPrints) {
  const std::vector<std::uint8_t> biLevel = printDirectly("bi-level", "bi-level");
  const std::vector<std::uint8_t> dithered = printDirectly("monochrome", "monochrome");
  ASSERT_FALSE(biLevel.empty());
  ASSERT_NE(biLevel, dithered) << "the grey label does not tell a threshold from a dither";

  EXPECT_EQ(printThroughCups("draft", {"-o", "print-quality=3"}), biLevel);
  EXPECT_EQ(printThroughCups("draft-choice", {"-o", "cupsPrintQuality=Draft"}), biLevel);
  // Draft as the queue's default (the PPD's cupsPrintQuality default is
  // not enough: the jobs arrive as normal).
  cups_.setQueueOption("label", "print-quality-default=3");
  EXPECT_EQ(printThroughCups("draft-by-default", {}), biLevel);
  cups_.setQueueOption("label", "print-quality-default=4");
  // A job's own print-color-mode=bi-level goes to the printer as the
  // queue's ColorModel says, monochrome: CUPS 2.4 has no word for bi-level.
  EXPECT_NE(printThroughCups("bi-level-asked", {"-o", "print-color-mode=bi-level"}), biLevel);
  // Normal quality is dithered (CUPS's copy of the PDF may move a dot of it).
  EXPECT_NE(printThroughCups("normal", {}), biLevel);
}

// A job's own print-speed, print-darkness, media-top-offset and vendor
// values are not passed on by CUPS 2.4's ipp backend (it sends what the
// queue's PPD has, and print-color-mode as the PPD's ColorModel says): the
// printer's defaults apply. They are set on the printer instead.
TEST_F(CupsQueue, TheQueuePassesNoneOfThePrintersSettings) {
  const std::string defaults = settingsOf(printDirectly("defaults", "monochrome"));
  EXPECT_EQ(settingsOf(printThroughCups("settings", {"-o", "print-speed=12700", "-o", "print-darkness=100", "-o",
                                                     "media-top-offset=500", "-o", "veltra-print-heating=15"})),
            defaults);
}

}  // namespace
}  // namespace veltra::apptest
