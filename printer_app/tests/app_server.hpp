#pragma once
// The built printer application, run as people run it: a server on a free
// loopback port with its state, spool, local socket and USB bus of the
// test's own, the sub-commands against it, IPP requests through libcups.
// Everything it starts is stopped by process id, also when a test fails.

#include <cups/cups.h>
#include <cups/raster.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/filter_runner.hpp"
#include "support/raster_writer.hpp"

namespace veltra::apptest {

struct CommandResult {
  int exitStatus = -1;
  std::string output;  // standard output and standard error
};

struct JobOutcome {
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::string message;  // job-state-message
  std::string reasons;  // job-state-reasons
};

// Adds attributes to a request.
using Attributes = std::function<void(ipp_t*)>;

class AppServer {
 public:
  // `serverOptions`: more "-o name=value" for the server.
  explicit AppServer(std::vector<std::string> serverOptions = {});
  ~AppServer();
  AppServer(const AppServer&) = delete;
  AppServer& operator=(const AppServer&) = delete;

  // Starts the server again after stop() or crash() (the constructor starts
  // it); a running server is left as it is.
  void start();
  // Asks the server to shut down and waits for it to exit; false when it
  // had to be killed after 30 seconds.
  bool stop();
  // Kills the server at once (SIGKILL), as a power cut would stop it.
  void crash();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  int port() const { return port_; }
  const std::string& directory() const { return dir_.path(); }
  std::string outputDirectory() const { return dir_.file("out"); }
  std::string printerUri(const std::string& printer = "label") const;
  std::string webUrl(const std::string& path) const;
  std::string log() const;
  // The printers on the server's own USB bus (fake_usb.cpp): none until a
  // test writes this file.
  std::string usbPrintersFile() const;

  // A sub-command of the application against this server.
  CommandResult command(const std::vector<std::string>& arguments) const;
  // Adds a printer of our driver on a file: device writing to outputDirectory().
  void addFilePrinter(const std::string& printer = "label");

  // One IPP request to `resource`; the response (null on a failed
  // connection) is the caller's to ippDelete. `document` may be empty.
  ipp_t* request(ipp_op_t operation, const std::string& uri, const Attributes& attributes,
                 const std::string& document = {}) const;
  // Print-Job; returns the job id, or 0 with `status` telling why not.
  int printFile(const std::string& path, const std::string& format, const Attributes& attributes,
                ipp_status_t* status = nullptr, const std::string& printer = "label") const;
  JobOutcome waitForJob(int jobId, const std::string& printer = "label", int timeoutSeconds = 60) const;

 private:
  std::vector<std::string> environment() const;

  test::TempDir dir_;
  std::vector<std::string> serverOptions_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Runs a program to its end, standard output and error together.
CommandResult runProgram(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});

// The environment the application runs in with its state in `dir`.
std::vector<std::string> appEnvironment(const test::TempDir& dir);

// A free TCP port on loopback, as the kernel hands one out.
int freeLoopbackPort();

// The file the file: device wrote for job `jobName`.
std::vector<std::uint8_t> printedBytes(const AppServer& server, const std::string& jobName);

// A PWG raster stream of one-bit black pages, as driverless clients send
// it, for the medium `media` (a PWG size name).
std::vector<std::uint8_t> makePwgRaster(const std::vector<test::RasterPage>& pages, const std::string& media);
// The same for eight-bit grey pages (sgray_8): `rows` holds width bytes per row.
struct GreyPage {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rows;
};
std::vector<std::uint8_t> makeGreyPwgRaster(const std::vector<GreyPage>& pages, const std::string& media);
// The same pages as Apple raster (image/urf), as iOS and macOS send them.
std::vector<std::uint8_t> makeGreyAppleRaster(const std::vector<GreyPage>& pages, const std::string& media);

// A PWG media size's width in dots, to the nearest dot, as the application makes its pages.
unsigned mediaWidthDots(const std::string& media);
// And its length.
unsigned mediaLengthDots(const std::string& media);

}  // namespace veltra::apptest
