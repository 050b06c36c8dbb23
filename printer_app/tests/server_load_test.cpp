// Nothing stalls the printer or the server: hostile printers (one that
// never reads, one that refuses the connection, a file: directory the job
// cannot be written to), hostile clients (a Create-Job whose document never
// comes, a client that stops in the middle of its document, one that sends
// a byte a second), every web page without avahi-daemon, and a hundred
// jobs sent at once beside two hundred idle connections. Throughout, the
// server answers Get-Printer-Attributes within 2 s; every job ends, each
// that did not print with its reason; and a job afterwards prints the same
// bytes as on a quiet server. The server's bounds are set short here.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_server.hpp"
#include "socket_printer.hpp"
#include "support/filter_runner.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::apptest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kLabelPdf = std::string(VELTRA_SOURCE_DIR) + "/samples/shipping-label.pdf";

// The server's bounds, short enough for a test and long enough for a busy
// machine: a printer that takes nothing for 2 s, 3 s of tries to open a
// device, a client that sends nothing (or under 1 KiB a second) for 2 s,
// a Create-Job's document that has not come in 3 s.
const std::vector<std::string> kShortBounds{"device-write-timeout=2", "device-open-timeout=3", "client-timeout=2",
                                            "document-timeout=3"};

// Asks the server for its printer's attributes every 100 ms from its own
// thread, as long as it lives, and keeps the slowest answer.
class AnswerWatch {
 public:
  explicit AnswerWatch(const AppServer& server, std::string printer = "label")
      : server_(server), printer_(std::move(printer)), thread_([this] { run(); }) {}
  ~AnswerWatch() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double slowestSeconds() const { return slowest_; }
  int unanswered() const { return unanswered_; }
  int asked() const { return asked_; }

 private:
  // Get-Printer-Attributes, given up after 10 s without an answer (a
  // server that never answers must fail the test, not hang it).
  ipp_t* ask() const {
    http_t* http = httpConnect2("127.0.0.1", server_.port(), nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 10000,
                                nullptr);
    if (http == nullptr) return nullptr;
    httpSetTimeout(http, 10.0, nullptr, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server_.printerUri(printer_).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state");
    ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + printer_).c_str());
    httpClose(http);
    return response;
  }
  void run() {
    while (!done_) {
      const auto start = Clock::now();
      ipp_t* response = ask();
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      ++asked_;
      if (response == nullptr || ippGetStatusCode(response) != IPP_STATUS_OK) ++unanswered_;
      ippDelete(response);
      slowest_ = std::max(slowest_.load(), took);
      std::this_thread::sleep_for(milliseconds(100));
    }
  }

  const AppServer& server_;
  std::string printer_;
  std::atomic<bool> done_{false};
  std::atomic<double> slowest_{0};
  std::atomic<int> unanswered_{0};
  std::atomic<int> asked_{0};
  std::thread thread_;
};

void expectAnsweredThroughout(AnswerWatch& watch) {
  watch.stop();
  EXPECT_GT(watch.asked(), 0);
  EXPECT_EQ(watch.unanswered(), 0);
  EXPECT_LT(watch.slowestSeconds(), 2.0) << "Get-Printer-Attributes took that long";
}

Attributes named(const std::string& name) {
  return [name](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
  };
}

void addPrinter(const AppServer& server, const std::string& name, const std::string& uri) {
  CommandResult added = server.command({"add", "-d", name, "-m", "veltra_203dpi", "-v", uri});
  ASSERT_EQ(added.exitStatus, 0) << added.output;
}

std::string printerAttribute(const AppServer& server, const std::string& printer, const char* name) {
  ipp_t* response = server.request(IPP_OP_GET_PRINTER_ATTRIBUTES, server.printerUri(printer), [&](ipp_t* r) {
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
  });
  char text[1024] = "";
  if (ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO))
    ippAttributeString(attribute, text, sizeof(text));
  ippDelete(response);
  return text;
}

// Waits up to `secondsLeft` for the printer's attribute to contain `part`.
bool waitForPrinterAttribute(const AppServer& server, const std::string& printer, const char* name,
                             const std::string& part, int secondsLeft) {
  const auto end = Clock::now() + seconds(secondsLeft);
  while (Clock::now() < end) {
    if (printerAttribute(server, printer, name).find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return false;
}

// The id of the printer's job of that name (its last one), or 0.
int jobNamed(const AppServer& server, const std::string& printer, const std::string& name) {
  ipp_t* response = server.request(IPP_OP_GET_JOBS, server.printerUri(printer), [](ipp_t* r) {
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    const char* wanted[] = {"job-id", "job-name"};
    ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
  });
  // Each job's attributes are a group of their own, in no set order.
  int id = 0, groupId = 0;
  bool groupNamed = false;
  const auto endGroup = [&] {
    if (groupNamed) id = std::max(id, groupId);
    groupId = 0;
    groupNamed = false;
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response)) {
    const char* attributeName = ippGetName(a);
    if (attributeName == nullptr) {
      endGroup();
    } else if (std::string(attributeName) == "job-id") {
      groupId = ippGetInteger(a, 0);
    } else if (std::string(attributeName) == "job-name") {
      groupNamed = name == ippGetString(a, 0, nullptr);
    }
  }
  endGroup();
  ippDelete(response);
  return id;
}

int waitForJobNamed(const AppServer& server, const std::string& printer, const std::string& name, int secondsLeft) {
  const auto end = Clock::now() + seconds(secondsLeft);
  while (Clock::now() < end) {
    if (int id = jobNamed(server, printer, name)) return id;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return 0;
}

// Forty-eight labels as a PDF, megabytes of the printer's stream: more than
// every buffer between the job and a printer that does not read.
std::string writeManyLabels(const AppServer& server) {
  const std::string program = server.directory() + "/labels.ps";
  std::ofstream(program) << "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
                            "/Helvetica findfont 48 scalefont setfont\n"
                            "1 1 48 { 20 200 moveto 3 string cvs show 10 10 268 412 rectfill showpage } for\n";
  const std::string pdf = server.directory() + "/labels.pdf";
  CommandResult made = runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                   "-sOutputFile=" + pdf, program});
  EXPECT_EQ(made.exitStatus, 0) << made.output;
  return pdf;
}

// The stream of the sample label printed on a quiet server's file printer:
// what every later print of it must be, byte for byte.
std::vector<std::uint8_t> quietLabelBytes(const AppServer& server) {
  const int job = server.printFile(kLabelPdf, "application/pdf", named("quiet"));
  EXPECT_GT(job, 0);
  EXPECT_EQ(server.waitForJob(job, "label", 60).state, IPP_JSTATE_COMPLETED);
  std::vector<std::uint8_t> bytes = printedBytes(server, "quiet");
  EXPECT_TRUE(stream::decode(bytes).ok());
  return bytes;
}

int portOf(const std::string& uri) { return std::stoi(uri.substr(uri.rfind(':') + 1)); }

// After a hostile printer: the queue is idle (not stopped) and its next
// job, to a printer that now works, prints the quiet server's bytes.
void expectNextJobPrints(const AppServer& server, const std::string& printer, const std::vector<std::uint8_t>& quiet,
                         const std::function<std::vector<std::uint8_t>(int job)>& printed) {
  EXPECT_EQ(printerAttribute(server, printer, "printer-state"), "idle");
  const int next = server.printFile(kLabelPdf, "application/pdf", named("next"), nullptr, printer);
  ASSERT_GT(next, 0);
  const JobOutcome outcome = server.waitForJob(next, printer, 60);
  EXPECT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << outcome.message;
  EXPECT_EQ(printed(next), quiet);
}

TEST(ServerLoad, HostilePrinters) {
  AppServer server(kShortBounds);
  server.addFilePrinter();
  const std::vector<std::uint8_t> quiet = quietLabelBytes(server);
  const std::string labels = writeManyLabels(server);

  // A file: directory that is gone once the printer is added (a link to
  // nowhere in its place), so that the job's file cannot be made in it,
  // whoever the server runs as.
  const std::string blocked = server.directory() + "/blocked";
  mkdir(blocked.c_str(), 0755);

  struct Case {
    const char* name;
    enum Kind { NeverReadsCancelled, NeverReads, Refused, UnopenableFile } kind;
    ipp_jstate_t ends;
    const char* reason;        // in job-state-message
    int boundSeconds;          // from the job's start to its end
  };
  const Case cases[] = {
      {"never-reads-cancelled", Case::NeverReadsCancelled, IPP_JSTATE_CANCELED, "", 5},
      {"never-reads", Case::NeverReads, IPP_JSTATE_ABORTED, "The printer stopped taking data for 2 s.", 20},
      {"refused", Case::Refused, IPP_JSTATE_ABORTED, "The printer could not be reached for 3 s.", 20},
      {"unopenable-file", Case::UnopenableFile, IPP_JSTATE_ABORTED, "The printer could not be reached for 3 s.", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SocketPrinter> deaf;
    std::string uri;
    if (c.kind == Case::NeverReads || c.kind == Case::NeverReadsCancelled) {
      deaf = std::make_unique<SocketPrinter>(SocketPrinter::After::Pause, 0);
      uri = deaf->uri();
    } else if (c.kind == Case::Refused) {
      uri = "socket://127.0.0.1:" + std::to_string(freeLoopbackPort());
    } else {
      uri = "file://" + blocked;
    }
    addPrinter(server, c.name, uri);
    if (c.kind == Case::UnopenableFile) {
      rmdir(blocked.c_str());
      ASSERT_EQ(symlink((server.directory() + "/nowhere/at-all").c_str(), blocked.c_str()), 0);
    }
    AnswerWatch watch(server, c.name);

    const int job = server.printFile(labels, "application/pdf", named("stuck"), nullptr, c.name);
    ASSERT_GT(job, 0);
    if (c.kind == Case::NeverReadsCancelled) {
      ASSERT_TRUE(deaf->waitUntilPaused(30));
      // Printing, the printer's window full within moments, and well
      // before the write timeout.
      std::this_thread::sleep_for(milliseconds(500));
      ipp_t* cancelled = server.request(IPP_OP_CANCEL_JOB, server.printerUri(c.name), [&](ipp_t* request) {
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
      });
      EXPECT_EQ(cancelled != nullptr ? ippGetStatusCode(cancelled) : IPP_STATUS_ERROR_INTERNAL, IPP_STATUS_OK);
      ippDelete(cancelled);
    }
    if (c.kind == Case::Refused || c.kind == Case::UnopenableFile) {
      // While it tries, the printer says why.
      EXPECT_TRUE(waitForPrinterAttribute(server, c.name, "printer-state-reasons", "offline", 10));
    }
    const auto start = Clock::now();
    const JobOutcome outcome = server.waitForJob(job, c.name, c.boundSeconds);
    EXPECT_EQ(outcome.state, c.ends) << outcome.message;
    EXPECT_LT(Clock::now() - start, seconds(c.boundSeconds));
    EXPECT_NE(outcome.message.find(c.reason), std::string::npos) << outcome.message;
    if (c.ends == IPP_JSTATE_ABORTED) {
      EXPECT_NE(outcome.reasons.find("aborted-by-system"), std::string::npos) << outcome.reasons;
    }
    EXPECT_EQ(printerAttribute(server, c.name, "printer-state-reasons"), "none");

    if (c.kind == Case::UnopenableFile) {
      unlink(blocked.c_str());
      mkdir(blocked.c_str(), 0755);
      expectNextJobPrints(server, c.name, quiet, [&](int) { return test::readFile(blocked + "/next.prn"); });
    } else {
      const int port = portOf(uri);
      deaf.reset();
      SocketPrinter back(SocketPrinter::After::KeepReading, 0, port);
      expectNextJobPrints(server, c.name, quiet, [&](int) { return back.received(); });
    }
    expectAnsweredThroughout(watch);
  }
}

// A connection to the server that writes what it is given, as a client
// that does not play by the rules would.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawClient() { close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

ssize_t appendToString(void* context, ipp_uchar_t* bytes, size_t length) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), length);
  return static_cast<ssize_t>(length);
}

// An HTTP POST of a Print-Job whose headers say `documentBytes` of a PDF
// follow, with the request's attributes and nothing of the document yet.
std::string printJobHead(const AppServer& server, const std::string& name, std::size_t documentBytes) {
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.printerUri().c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
  std::string body;
  ippWriteIO(&body, appendToString, 1, nullptr, request);
  ippDelete(request);
  return "POST /ipp/print/label HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) +
         "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size() + documentBytes) +
         "\r\n\r\n" + body;
}

TEST(ServerLoad, HostileClients) {
  AppServer server(kShortBounds);
  server.addFilePrinter();
  const std::vector<std::uint8_t> quiet = quietLabelBytes(server);
  const std::vector<std::uint8_t> pdf = test::readFile(kLabelPdf);
  const std::string document(pdf.begin(), pdf.end());

  struct Case {
    const char* name;
    enum Kind { NoDocument, StopsMidDocument, Trickles } kind;
    const char* reason;  // in job-state-message
  };
  const Case cases[] = {
      {"no-document", Case::NoDocument, "No document arrived in time"},
      {"stops", Case::StopsMidDocument, "The client stopped sending the document before its end"},
      {"trickles", Case::Trickles, "The client sent the document too slowly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWatch watch(server);
    std::unique_ptr<RawClient> client;
    std::thread trickle;
    std::atomic<bool> over{false};
    int job = 0;
    if (c.kind == Case::NoDocument) {
      ipp_t* created = server.request(IPP_OP_CREATE_JOB, server.printerUri(), named(c.name));
      ASSERT_NE(created, nullptr);
      job = ippGetInteger(ippFindAttribute(created, "job-id", IPP_TAG_INTEGER), 0);
      ippDelete(created);
    } else {
      client = std::make_unique<RawClient>(server.port());
      ASSERT_TRUE(client->connected());
      ASSERT_TRUE(client->send(printJobHead(server, c.name, document.size()) + document.substr(0, 100)));
      if (c.kind == Case::Trickles) {
        // A byte a second, for half a minute at most, until cut off.
        trickle = std::thread([&] {
          for (std::size_t i = 100; i < 130 && !over; ++i) {
            if (!client->send(document.substr(i, 1))) break;
            std::this_thread::sleep_for(seconds(1));
          }
        });
      }
      job = waitForJobNamed(server, "label", c.name, 10);
    }
    ASSERT_GT(job, 0);
    const auto start = Clock::now();
    const JobOutcome outcome = server.waitForJob(job, "label", 20);
    over = true;
    if (trickle.joinable()) trickle.join();
    EXPECT_EQ(outcome.state, IPP_JSTATE_ABORTED) << outcome.message;
    EXPECT_LT(Clock::now() - start, seconds(20));
    EXPECT_NE(outcome.message.find(c.reason), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.reasons.find("aborted-by-system"), std::string::npos) << outcome.reasons;
    expectAnsweredThroughout(watch);
  }
  // The printer goes on as on a quiet server.
  const int next = server.printFile(kLabelPdf, "application/pdf", named("next"));
  ASSERT_GT(next, 0);
  EXPECT_EQ(server.waitForJob(next, "label", 60).state, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(printedBytes(server, "next"), quiet);
}

// PAPPL's web pages, the device search of "Add Printer" among them: each
// answers, also where no avahi-daemon runs to look for network printers.
TEST(ServerLoad, EveryWebPageAnswersWithoutAvahi) {
  AppServer server(kShortBounds);
  server.addFilePrinter();
  AnswerWatch watch(server);
  for (const char* path : {"/", "/addprinter", "/security", "/logs", "/label", "/label/config",
                           "/label/jobs", "/label/media", "/label/printing", "/label/supplies", "/label/delete",
                           "/label/last-page", "/addprinter"}) {
    SCOPED_TRACE(path);
    CommandResult fetched = runProgram(
        {"/usr/bin/curl", "-s", "-m", "30", "-o", "/dev/null", "-w", "%{http_code}", server.webUrl(path)});
    EXPECT_EQ(fetched.output, "200");
  }
  EXPECT_NE(printerAttribute(server, "label", "printer-state"), "");
  expectAnsweredThroughout(watch);
}

// A hundred Create-Job and Send-Document pairs at once, each from a thread
// of its own, and twenty clients that hang up in the middle of their
// document, beside two hundred connections that send nothing, twice over:
// every job prints the quiet server's bytes or is aborted with its reason,
// and the server answers throughout.
TEST(ServerLoad, ConcurrentJobsAndIdleConnections) {
  // Clients that play by the rules, on a machine this busy, are not cut off.
  AppServer server({"device-write-timeout=20", "client-timeout=20", "document-timeout=30"});
  server.addFilePrinter();
  const std::vector<std::uint8_t> quiet = quietLabelBytes(server);
  constexpr int kRounds = 2;
  constexpr int kJobs = 100;
  constexpr int kIdle = 200;
  constexpr int kBroken = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    AnswerWatch watch(server);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<RawClient>(server.port()));
    EXPECT_TRUE(std::all_of(idle.begin(), idle.end(), [](const auto& c) { return c->connected(); }));

    std::vector<int> jobs(kJobs, 0);
    std::vector<std::thread> senders;
    for (int i = 0; i < kJobs; ++i) {
      senders.emplace_back([&, i] {
        const std::string name = "load-" + std::to_string(round) + "-" + std::to_string(i);
        ipp_t* created = server.request(IPP_OP_CREATE_JOB, server.printerUri(), named(name));
        const int id = created != nullptr ? ippGetInteger(ippFindAttribute(created, "job-id", IPP_TAG_INTEGER), 0) : 0;
        ippDelete(created);
        if (id == 0) return;
        jobs[static_cast<std::size_t>(i)] = id;
        ipp_t* sent = server.request(
            IPP_OP_SEND_DOCUMENT, server.printerUri(),
            [id](ipp_t* r) {
              ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
              ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
              ippAddBoolean(r, IPP_TAG_OPERATION, "last-document", 1);
            },
            kLabelPdf);
        ippDelete(sent);
      });
    }
    // Among them, clients that hang up in the middle of their document:
    // their jobs are aborted while the others' changes are being saved.
    const std::string document = [] {
      const std::vector<std::uint8_t> pdf = test::readFile(kLabelPdf);
      return std::string(pdf.begin(), pdf.end());
    }();
    for (int i = 0; i < kBroken; ++i) {
      senders.emplace_back([&, i] {
        RawClient client(server.port());
        client.send(printJobHead(server, "broken-" + std::to_string(round) + "-" + std::to_string(i), document.size()) +
                    document.substr(0, 100));
      });
    }
    for (std::thread& sender : senders) sender.join();

    // Every job ends within two minutes of the last one sent.
    const auto end = Clock::now() + seconds(120);
    const auto secondsLeft = [&] {
      return std::max(1, static_cast<int>(std::chrono::duration_cast<seconds>(end - Clock::now()).count()));
    };
    for (int i = 0; i < kJobs; ++i) {
      SCOPED_TRACE("job " + std::to_string(i));
      ASSERT_GT(jobs[static_cast<std::size_t>(i)], 0);
      const JobOutcome outcome = server.waitForJob(jobs[static_cast<std::size_t>(i)], "label", secondsLeft());
      EXPECT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << outcome.message;
      EXPECT_EQ(printedBytes(server, "load-" + std::to_string(round) + "-" + std::to_string(i)), quiet);
    }
    for (int i = 0; i < kBroken; ++i) {
      SCOPED_TRACE("broken " + std::to_string(i));
      const int job =
          waitForJobNamed(server, "label", "broken-" + std::to_string(round) + "-" + std::to_string(i), secondsLeft());
      ASSERT_GT(job, 0);
      const JobOutcome outcome = server.waitForJob(job, "label", secondsLeft());
      EXPECT_EQ(outcome.state, IPP_JSTATE_ABORTED);
      EXPECT_NE(outcome.message.find("stopped sending the document"), std::string::npos) << outcome.message;
    }
    idle.clear();
    expectAnsweredThroughout(watch);
  }
  // And once more on its own.
  const int next = server.printFile(kLabelPdf, "application/pdf", named("after"));
  ASSERT_GT(next, 0);
  EXPECT_EQ(server.waitForJob(next, "label", 60).state, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(printedBytes(server, "after"), quiet);
}

}  // namespace
}  // namespace veltra::apptest
