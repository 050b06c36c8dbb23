// What a job says of itself through IPP while it is held and once it is
// cancelled: the hold is named while it holds, and a cancelled job says it
// was cancelled, whatever held it before.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace veltra::apptest
