// What a job says of itself through IPP while it is held and once it is
// cancelled: the hold is named while it holds, and a cancelled job says it
// was cancelled, whatever held it before. A job for a roll that is not in
// the printer waits for it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app_server.hpp"

namespace veltra::apptest {
namespace {

std::string reasonsOf(const AppServer& server, int jobId) {
  ipp_t* response = server.request(IPP_OP_GET_JOB_ATTRIBUTES, server.printerUri(), [&](ipp_t* request) {
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  });
  std::string reasons;
  if (response != nullptr) {
    if (ipp_attribute_t* attribute = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
      char text[1024];
      ippAttributeString(attribute, text, sizeof(text));
      reasons = text;
    }
    ippDelete(response);
  }
  return reasons;
}

TEST(JobStates, AHeldJobNamesItsHoldAndACancelledOneItsCancel) {
  AppServer server;
  server.start();
  server.addFilePrinter();
  const int job = server.printFile(VELTRA_SOURCE_DIR "/samples/shipping-label.pdf", "application/pdf",
                                   [](ipp_t* request) {
                                     ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr,
                                                  "indefinite");
                                   });
  ASSERT_GT(job, 0);
  EXPECT_EQ(reasonsOf(server, job), "job-hold-until-specified");

  ipp_t* cancelled = server.request(IPP_OP_CANCEL_JOB, server.printerUri(), [&](ipp_t* request) {
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  });
  ASSERT_NE(cancelled, nullptr);
  EXPECT_EQ(ippGetStatusCode(cancelled), IPP_STATUS_OK) << cupsLastErrorString();
  ippDelete(cancelled);
  const JobOutcome outcome = server.waitForJob(job);
  EXPECT_EQ(outcome.state, IPP_JSTATE_CANCELED);
  EXPECT_EQ(outcome.reasons, "job-canceled-by-user");
}

std::string printerReasonsOf(const AppServer& server) {
  ipp_t* response = server.request(IPP_OP_GET_PRINTER_ATTRIBUTES, server.printerUri(), [](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state-reasons");
  });
  std::string reasons;
  if (response != nullptr) {
    char text[1024];
    ippAttributeString(ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD), text, sizeof(text));
    reasons = text;
    ippDelete(response);
  }
  return reasons;
}

// True once `holds` does, within 10 s: the server settles a job's hold and
// the printer's reasons on its own thread, after the request that caused
// them was answered.
bool eventually(const std::function<bool()>& holds) {
  for (int tries = 0; tries < 200; ++tries) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return holds();
}

bool printerSays(const AppServer& server, const char* reason) {
  return printerReasonsOf(server).find(reason) != std::string::npos;
}

void loadRoll(const AppServer& server, const char* media) {
  ipp_t* set = server.request(IPP_OP_SET_PRINTER_ATTRIBUTES, server.printerUri(), [&](ipp_t* request) {
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-ready", nullptr, media);
  });
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(ippGetStatusCode(set), IPP_STATUS_OK) << cupsLastErrorString();
  ippDelete(set);
}

// A receipt sent while labels are loaded, or for the other receipt roll,
// waits held with media-needed, and prints once its roll is loaded (or is
// cancelled); a label sent while a receipt roll is loaded waits too.
TEST(JobStates, AJobForARollThatIsNotLoadedWaitsForIt) {
  constexpr const char* kReceipt80 = "om_80mm-roll_80x2540mm";
  constexpr const char* kReceipt58 = "om_58mm-roll_58x2540mm";
  constexpr const char* kLabel = "na_index-4x6_4x6in";
  const struct {
    const char* loaded;
    const char* wanted;
    const char* loadedAfter;  // null: the job is cancelled instead
  } cases[] = {
      {kLabel, kReceipt80, kReceipt80},
      {kReceipt58, kReceipt80, nullptr},
      {kReceipt80, kLabel, kLabel},
  };
  AppServer server;
  server.addFilePrinter();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.wanted) + " with " + c.loaded + " loaded");
    ASSERT_NO_FATAL_FAILURE(loadRoll(server, c.loaded));
    const int job = server.printFile(VELTRA_SOURCE_DIR "/samples/shipping-label.pdf", "application/pdf",
                                     [&](ipp_t* request) {
                                       ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, c.wanted);
                                     });
    ASSERT_GT(job, 0);
    EXPECT_TRUE(eventually([&] { return reasonsOf(server, job) == "media-needed"; })) << reasonsOf(server, job);
    EXPECT_EQ(server.waitForJob(job, "label", 1).state, IPP_JSTATE_HELD);
    EXPECT_TRUE(eventually([&] { return printerSays(server, "media-needed"); })) << printerReasonsOf(server);
    if (c.loadedAfter != nullptr) {
      ASSERT_NO_FATAL_FAILURE(loadRoll(server, c.loadedAfter));
      EXPECT_EQ(server.waitForJob(job).state, IPP_JSTATE_COMPLETED);
    } else {
      ipp_t* cancelled = server.request(IPP_OP_CANCEL_JOB, server.printerUri(), [&](ipp_t* request) {
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
      });
      ASSERT_NE(cancelled, nullptr);
      ippDelete(cancelled);
      const JobOutcome outcome = server.waitForJob(job);
      EXPECT_EQ(outcome.state, IPP_JSTATE_CANCELED);
      EXPECT_EQ(outcome.reasons, "job-canceled-by-user");
    }
    EXPECT_TRUE(eventually([&] { return !printerSays(server, "media-needed"); })) << printerReasonsOf(server);
  }
}

// A job whose medium is of the loaded kind prints at once: any label size on
// labels, a receipt size on its roll, and the receipt sheets, also when a
// CUPS queue names them by their size alone.
TEST(JobStates, AJobForTheLoadedRollPrintsAtOnce) {
  const struct {
    const char* loaded;
    int width, length;  // hundredths of a millimetre
    const char* type;
  } cases[] = {
      {"na_index-4x6_4x6in", 6000, 4000, "labels"},
      {"na_index-4x6_4x6in", 8000, 29700, "labels"},
      {"om_80mm-roll_80x2540mm", 8000, 12000, "continuous"},
      {"om_58mm-roll_58x2540mm", 5800, 3000, "labels"},
  };
  AppServer server;
  server.addFilePrinter();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.length) + " " + c.type + " with " + c.loaded);
    ASSERT_NO_FATAL_FAILURE(loadRoll(server, c.loaded));
    const int job = server.printFile(VELTRA_SOURCE_DIR "/samples/shipping-label.pdf", "application/pdf",
                                     [&](ipp_t* request) {
                                       ipp_t* col = ippNew();
                                       ipp_t* size = ippNew();
                                       ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", c.width);
                                       ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", c.length);
                                       ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
                                       ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, c.type);
                                       ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
                                       ippDelete(size);
                                       ippDelete(col);
                                     });
    ASSERT_GT(job, 0);
    EXPECT_EQ(server.waitForJob(job).state, IPP_JSTATE_COMPLETED);
  }
}

// A file: device: a directory that is not there is refused in plain words,
// and two jobs of one name each get a file of their own.
TEST(FileDevices, AMissingDirectoryIsNamedAndJobsOfOneNameKeepTheirFiles) {
  AppServer server;
  server.start();
  const CommandResult missing =
      server.command({"add", "-d", "nowhere", "-m", "veltra_203dpi", "-v", "file:///nonexistent/label-jobs"});
  EXPECT_NE(missing.exitStatus, 0);
  EXPECT_NE(missing.output.find("does not exist or cannot be written"), std::string::npos) << missing.output;

  server.addFilePrinter();
  const auto printNamed = [&](const std::string& media) {
    const int job = server.printFile(VELTRA_SOURCE_DIR "/samples/shipping-label.pdf", "application/pdf",
                                     [&](ipp_t* request) {
                                       ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                                                    "same-name");
                                       ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr,
                                                    media.c_str());
                                     });
    EXPECT_GT(job, 0);
    EXPECT_EQ(server.waitForJob(job).state, IPP_JSTATE_COMPLETED);
  };
  printNamed("na_index-4x6_4x6in");
  printNamed("om_small-photo_100x150mm");
  const std::vector<std::uint8_t> first = printedBytes(server, "same-name");
  const std::vector<std::uint8_t> second = printedBytes(server, "same-name-2");
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(second.empty());
  EXPECT_NE(first, second) << "each job kept its own stream";
}

}  // namespace
}  // namespace veltra::apptest
