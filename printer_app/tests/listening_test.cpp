// Where the server listens, and whether it says so over DNS-SD: on
// loopback only it is not advertised; shared with a fixed port it answers
// on IPv4 and on IPv6. Every connection here is to this host's loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace veltra::apptest
