// The web interface: every page answers with what it is for, our page draws
// the last printed page, and a headless Chromium keeps a screenshot of it
// for people to look at (build/printer_app/tests/artifacts/).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "app_server.hpp"
#include "support/filter_runner.hpp"

namespace veltra::apptest {
namespace {

// One server and one printed PDF serve both tests. The suite's set-up prints the sample and waits
// until the job completes; the tests then read the resulting pages over HTTP, through curl for
// their content and through Chromium for their look. The expected texts describe that job, so they
// depend on it being the server's first.
const std::string kSamplePdf = std::string(VELTRA_SOURCE_DIR) + "/samples/shipping-label.pdf";

struct Fetched {
  std::string status;
  std::string body;
};

// Curl writes the body to a file and only the status code to its output, so run.output is the
// status by itself, "200" for a page found. Each call reuses the same file, so calls must not
// overlap.
Fetched fetch(const AppServer& server, const std::string& path) {
  const std::string body = server.directory() + "/page";
  CommandResult run = runProgram({"/usr/bin/curl", "-s", "-o", body, "-w", "%{http_code}", server.webUrl(path)});
  // Built from a byte range, the string keeps the zero bytes a PNG contains.
  return {run.output, test::readFile(body).empty() ? std::string() : [&] {
            const std::vector<std::uint8_t> bytes = test::readFile(body);
            return std::string(bytes.begin(), bytes.end());
          }()};
}

class Web : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new AppServer;
    server_->addFilePrinter();
    const int job = server_->printFile(kSamplePdf, "application/pdf", [](ipp_t* request) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "shipping-label");
    });
    // The last-page checks need a finished job, so no test may start before this wait ends.
    ASSERT_GT(job, 0);
    ASSERT_EQ(server_->waitForJob(job).state, IPP_JSTATE_COMPLETED);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static AppServer* server_;
};

AppServer* Web::server_ = nullptr;

TEST_F(Web, EveryPageAnswersWithItsContent) {
  struct Page {
    const char* path;
    const char* content;
  };
  const Page pages[] = {
      {"/", "label"},
      {"/label", "Veltra Thermal Label Printer"},
      {"/label/jobs", "shipping-label"},
      {"/label/media", "Main roll"},
      // The top offset, in millimetres, on the medium the roll holds.
      {"/label/media", "-top-offset\" min=\"-5.0\" max=\"5.0\""},
      // The print speed, PAPPL's choices in inches per second, one a level.
      {"/label/printing", "<select name=\"print-speed\">"},
      {"/label/printing", "5 inches/sec"},
      {"/label/printing", "Margin length"},
      {"/label/printing", "Fit a quarter-turned page by"},
      {"/label/supplies", "Label or receipt roll"},
      {"/logs", "Logs"},
      {"/label/last-page", "Job 1, page 1:"},
      {"/label/last-page", "mm at 203 dpi"},
      {"/label/last-page", "Print speed 3"},
      {"/label/last-page.png", "\x89PNG"},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.path);
    const Fetched fetched = fetch(*server_, page.path);
    EXPECT_EQ(fetched.status, "200");
    EXPECT_NE(fetched.body.find(page.content), std::string::npos);
  }
  // Every page ends in the footer (PAPPL's pages crash without one).
  EXPECT_NE(fetch(*server_, "/label/printing").body.find("printer application"), std::string::npos);
}

TEST_F(Web, AScreenshotOfTheLastPrintedPage) {
  mkdir(VELTRA_APP_ARTIFACTS_DIR, 0755);
  const std::string screenshot = std::string(VELTRA_APP_ARTIFACTS_DIR) + "/last-printed-page.png";
  // A picture left by an earlier run would otherwise pass the checks below even if Chromium wrote
  // nothing.
  std::remove(screenshot.c_str());
  CommandResult run = runProgram({"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                                  "--disable-dev-shm-usage", "--user-data-dir=" + server_->directory() + "/chromium",
                                  "--hide-scrollbars", "--window-size=1000,1500", "--screenshot=" + screenshot,
                                  server_->webUrl("/label/last-page")});
  const std::vector<std::uint8_t> png = test::readFile(screenshot);
  // This must stop the test on a short file, before the next line reads bytes 1 to 3.
  ASSERT_GT(png.size(), 10000u) << run.output;
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
}

}  // namespace
}  // namespace veltra::apptest
