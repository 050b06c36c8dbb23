// Where the server listens, and whether it says so over DNS-SD: on
// loopback only it is not advertised; shared with a fixed port it answers
// on IPv4 and on IPv6. Every connection here is to this host's loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "app_server.hpp"

namespace veltra::apptest {
namespace {

bool ipv6LoopbackWorks() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return bound;
}

// Get-Printer-Attributes over `host`, the way a client on this host that
// has only that address reaches the server.
ipp_status_t printerStateOver(const char* host, int family, int port) {
  http_t* http = httpConnect2(host, port, nullptr, family, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
  if (http == nullptr) return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  const std::string uri = "ipp://localhost:" + std::to_string(port) + "/ipp/print/label";
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state");
  ipp_t* response = cupsDoRequest(http, request, "/ipp/print/label");
  const ipp_status_t status = response != nullptr ? ippGetStatusCode(response) : cupsLastError();
  ippDelete(response);
  httpClose(http);
  return status;
}

TEST(Listening, OnLoopbackOnlyTheServerIsNotAdvertised) {
  AppServer server;
  server.start();
  server.addFilePrinter();
  EXPECT_NE(server.log().find("Not advertised with DNS-SD: the server listens on this host only."),
            std::string::npos)
      << server.log();
}

TEST(Listening, SharedWithAFixedPortItAnswersOnIpv4AndIpv6) {
  if (!ipv6LoopbackWorks()) GTEST_SKIP() << "this host has no IPv6 loopback";
  AppServer server({"listen-hostname=*"});
  server.start();
  server.addFilePrinter();
  EXPECT_EQ(printerStateOver("127.0.0.1", AF_INET, server.port()), IPP_STATUS_OK) << cupsLastErrorString();
  EXPECT_EQ(printerStateOver("::1", AF_INET6, server.port()), IPP_STATUS_OK) << cupsLastErrorString();
  EXPECT_EQ(server.log().find("Not advertised with DNS-SD"), std::string::npos);
}

// A request about job `jobId` as `user`, over loopback, without a login.
ipp_status_t jobRequestAs(const AppServer& server, ipp_op_t operation, int jobId, const char* user,
                          ipp_jstate_t* state = nullptr) {
  http_t* http = httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000,
                              nullptr);
  if (http == nullptr) return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  ipp_t* request = ippNewRequest(operation);
  const std::string uri = "ipp://localhost:" + std::to_string(server.port()) + "/ipp/print/label";
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user);
  ipp_t* response = cupsDoRequest(http, request, "/ipp/print/label");
  const ipp_status_t status = response != nullptr ? ippGetStatusCode(response) : cupsLastError();
  if (state != nullptr && response != nullptr)
    if (ipp_attribute_t* attribute = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
      *state = static_cast<ipp_jstate_t>(ippGetInteger(attribute, 0));
  ippDelete(response);
  httpClose(http);
  return status;
}

// Shared, the printer takes jobs without a login, as a driverless printer
// does; whoever sent a job follows and cancels it by the name it gave, and
// a job of someone else's still needs the administrator.
TEST(Listening, SharedItPrintsWithoutALoginAndEachClientMindsItsOwnJobs) {
  AppServer server({"listen-hostname=*"});
  server.start();
  server.addFilePrinter();
  const int job = server.printFile(VELTRA_SOURCE_DIR "/samples/shipping-label.pdf", "application/pdf",
                                   [](ipp_t* request) {
                                     ippDeleteAttribute(request, ippFindAttribute(request, "requesting-user-name",
                                                                                  IPP_TAG_ZERO));
                                     ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                                                  nullptr, "alice");
                                     ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr,
                                                  "indefinite");
                                   });
  ASSERT_GT(job, 0) << cupsLastErrorString();
  EXPECT_EQ(jobRequestAs(server, IPP_OP_GET_JOB_ATTRIBUTES, job, "alice"), IPP_STATUS_OK);
  EXPECT_NE(jobRequestAs(server, IPP_OP_CANCEL_JOB, job, "mallory"), IPP_STATUS_OK);
  EXPECT_EQ(jobRequestAs(server, IPP_OP_CANCEL_JOB, job, "alice"), IPP_STATUS_OK);
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  for (int poll = 0; poll < 100 && state != IPP_JSTATE_CANCELED; ++poll) {
    jobRequestAs(server, IPP_OP_GET_JOB_ATTRIBUTES, job, "alice", &state);
    if (state != IPP_JSTATE_CANCELED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(state, IPP_JSTATE_CANCELED);
}

}  // namespace
}  // namespace veltra::apptest
