// A printer that goes away in the middle of a job (unplugged, switched off)
// and comes back: the job waits, says so, and goes on at the page that was
// interrupted, sent again whole; one that stays away ends the job with the
// reason. And jobs in a row share one connection to a socket printer.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_server.hpp"
#include "socket_printer.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::apptest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::RasterPage;
using Clock = std::chrono::steady_clock;

constexpr const char* kReceipt80 = "om_80x297mm_80x297mm";
constexpr const char* kPrinterFormat = "application/vnd.veltra-thermal";
const Bytes kInitialize{0x1B, 0x40};

// A socket printer on loopback that keeps each connection's bytes apart.
// After so many bytes of its first connection it can go away (a reset, and
// nothing listens on its port any more), fall silent (switched off on the
// network: no reset, nothing read, nothing listening), either until it
// comes back on the same port, or end that connection (it closes it).
class ComingBackPrinter {
 public:
  enum class After { GoAway, FallSilent, CloseConnection };
  static constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

  explicit ComingBackPrinter(std::size_t bytes = kNever, After after = After::GoAway) : limit_(bytes), after_(after) {
    listen(0);
    server_ = std::thread([this] { serve(); });
  }
  ~ComingBackPrinter() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    server_.join();
    for (int fd : open_)
      if (fd >= 0) close(fd);
    if (listener_ >= 0) close(listener_);
  }
  ComingBackPrinter(const ComingBackPrinter&) = delete;
  ComingBackPrinter& operator=(const ComingBackPrinter&) = delete;

  std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  // Listens again on its own port.
  void comeBack() {
    std::lock_guard<std::mutex> hold(lock_);
    comeBack_ = true;
  }
  // Until the first connection has ended as the printer was told to.
  bool waitUntilDone(int seconds) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(seconds), [this] { return done_; });
  }
  // Until `total` bytes have arrived, over all connections.
  bool waitForBytes(std::size_t total, int seconds) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(seconds), [&] { return receivedNoLock() >= total; });
  }
  std::vector<Bytes> connections() {
    std::lock_guard<std::mutex> hold(lock_);
    return connections_;
  }

 private:
  // The small window makes a page be on its way as it is read.
  void listen(int port) { listener_ = listenOnLoopback(port, port_); }

  std::size_t receivedNoLock() const {
    std::size_t total = 0;
    for (const Bytes& bytes : connections_) total += bytes.size();
    return total;
  }

  void serve() {
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (stop_) return;
        if (comeBack_ && listener_ < 0) listen(port_);
      }
      std::vector<pollfd> fds;
      if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
      for (int fd : open_)
        if (fd >= 0 && fd != silent_) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (const pollfd& ready : fds) {
        if (ready.revents == 0) continue;
        if (ready.fd == listener_)
          accept();
        else
          read(ready.fd);
      }
    }
  }

  void accept() {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    open_.push_back(fd);
    connections_.emplace_back();
  }

  void read(int fd) {
    const std::size_t index = std::find(open_.begin(), open_.end(), fd) - open_.begin();
    std::uint8_t chunk[1024];
    std::size_t wanted = sizeof(chunk);
    if (index == 0 && !done_) wanted = std::min(wanted, limit_ - connections_[0].size());
    const ssize_t n = wanted > 0 ? ::read(fd, chunk, wanted) : 0;
    std::lock_guard<std::mutex> hold(lock_);
    if (n > 0) connections_[index].insert(connections_[index].end(), chunk, chunk + n);
    const bool atLimit = index == 0 && !done_ && connections_[0].size() >= limit_;
    if (atLimit && after_ == After::FallSilent) {
      close(listener_);
      listener_ = -1;
      silent_ = fd;
      done_ = true;
    } else if (n <= 0 || atLimit) {
      if (atLimit && after_ == After::GoAway) {
        // A reset, as a printer switched off leaves the connection, and
        // nothing answers on its port until it comes back.
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        close(listener_);
        listener_ = -1;
      }
      close(fd);
      open_[index] = -1;
      if (index == 0) done_ = true;
    }
    changed_.notify_all();
  }

  std::size_t limit_;
  After after_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> open_;  // by connection, -1 once closed
  int silent_ = -1;        // the connection it no longer reads
  std::thread server_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Bytes> connections_;
  bool comeBack_ = false;
  bool done_ = false;
  bool stop_ = false;
};

Attributes receiptJob(const std::string& name) {
  return [name](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, kReceipt80);
  };
}

void addPrinter(const AppServer& server, const std::string& name, const std::string& uri) {
  const CommandResult added = server.command({"add", "-d", name, "-m", "veltra_203dpi", "-v", uri});
  ASSERT_EQ(added.exitStatus, 0) << added.output;
}

// Receipts whose every page is different, long enough that a page is still
// on its way when the printer goes away.
std::string writeReceipts(const AppServer& server, int pages) {
  std::vector<RasterPage> receipts;
  for (int i = 0; i < pages; ++i) {
    RasterPage page = RasterPage::blank(mediaWidthDots(kReceipt80), mediaLengthDots(kReceipt80));
    page.fillRandom(static_cast<unsigned>(i + 1));
    receipts.push_back(std::move(page));
  }
  const std::string path = server.directory() + "/receipts-" + std::to_string(pages) + ".pwg";
  test::writeFile(path, makePwgRaster(receipts, kReceipt80));
  return path;
}

// The stream the printer gets for the document, from the server's file printer.
Bytes referenceStream(AppServer& server, const std::string& path) {
  server.addFilePrinter("reference");
  const int job = server.printFile(path, "image/pwg-raster", receiptJob("reference"), nullptr, "reference");
  EXPECT_EQ(server.waitForJob(job, "reference").state, IPP_JSTATE_COMPLETED);
  return printedBytes(server, "reference");
}

// Where each page begins: the first after the initialize command, every
// other one after the cut that ends the one before.
std::vector<std::size_t> pageStarts(const Bytes& stream) {
  const stream::Decoded decoded = stream::decode(stream);
  EXPECT_TRUE(decoded.ok()) << stream::describeProblems(decoded);
  std::vector<std::size_t> starts{kInitialize.size()};
  for (const stream::Command& command : decoded.commands)
    if (command.op == stream::Op::Cut) starts.push_back(command.offset + command.length);
  starts.pop_back();  // the end of the last page
  return starts;
}

std::string attributeOf(const AppServer& server, ipp_op_t operation, const std::string& printer, const char* name,
                        int jobId = 0) {
  ipp_t* response = server.request(operation, server.printerUri(printer), [&](ipp_t* request) {
    if (jobId > 0) ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
  });
  char text[1024] = "";
  if (ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO))
    ippAttributeString(attribute, text, sizeof(text));
  ippDelete(response);
  return text;
}

// Waits, within a bound, for the attribute to contain `part`; says what it last was.
::testing::AssertionResult becomes(const std::function<std::string()>& value, const std::string& part) {
  std::string last;
  for (const auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
    last = value();
    if (last.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ::testing::AssertionFailure() << "still \"" << last << "\", not \"" << part << "\"";
}

// The job waits while the printer is away, and says so, as does the printer.
void expectWaiting(const AppServer& server, const std::string& printer, int job) {
  EXPECT_TRUE(becomes([&] { return attributeOf(server, IPP_OP_GET_JOB_ATTRIBUTES, printer, "job-state-reasons", job); },
                      "printer-stopped"));
  EXPECT_EQ(attributeOf(server, IPP_OP_GET_JOB_ATTRIBUTES, printer, "job-state", job), "processing");
  EXPECT_EQ(attributeOf(server, IPP_OP_GET_JOB_ATTRIBUTES, printer, "job-state-message", job),
            "Waiting for the printer to come back.");
  EXPECT_NE(attributeOf(server, IPP_OP_GET_PRINTER_ATTRIBUTES, printer, "printer-state-reasons").find("offline"),
            std::string::npos);
}

// The printer goes away a quarter into the third of four pages and comes
// back. A raster job goes on at that page, sent again whole behind the
// initialize command, and no page before it is sent again, also when the
// printer fell silent instead (found by the write timeout); the printer's
// own stream, whose pages cannot be told apart, is sent again whole.
TEST(PrinterAway, TheJobGoesOnWhenThePrinterComesBack) {
  AppServer server({"device-write-timeout=2"});
  const std::string receipts = writeReceipts(server, 4);
  const Bytes reference = referenceStream(server, receipts);
  const std::vector<std::size_t> starts = pageStarts(reference);
  ASSERT_EQ(starts.size(), 4u);
  const std::size_t goneAt = starts[2] + (starts[3] - starts[2]) / 4;
  const std::string rawPath = server.directory() + "/receipts.prn";
  test::writeFile(rawPath, reference);

  struct Case {
    const char* name;
    std::string path;
    const char* format;
    ComingBackPrinter::After away;
    Bytes sentAgain;  // what the printer gets once it is back
    const char* log;  // what the job's log says of it
  };
  Bytes fromThirdPage = kInitialize;
  fromThirdPage.insert(fromThirdPage.end(), reference.begin() + static_cast<std::ptrdiff_t>(starts[2]), reference.end());
  const Case cases[] = {
      {"raster", receipts, "image/pwg-raster", ComingBackPrinter::After::GoAway, fromThirdPage,
       "page 3 is sent again whole"},
      {"raster-silent", receipts, "image/pwg-raster", ComingBackPrinter::After::FallSilent, fromThirdPage,
       "page 3 is sent again whole"},
      {"own-stream", rawPath, kPrinterFormat, ComingBackPrinter::After::GoAway, reference,
       "the job is sent again whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComingBackPrinter printer(goneAt, c.away);
    addPrinter(server, c.name, printer.uri());
    const int job = server.printFile(c.path, c.format, receiptJob(c.name), nullptr, c.name);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(printer.waitUntilDone(60)) << "the printer never got so far";
    expectWaiting(server, c.name, job);

    printer.comeBack();
    const JobOutcome outcome = server.waitForJob(job, c.name);
    EXPECT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << outcome.message;
    ASSERT_TRUE(printer.waitForBytes(goneAt + c.sentAgain.size(), 30));
    const std::vector<Bytes> connections = printer.connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_TRUE(std::equal(connections[0].begin(), connections[0].end(), reference.begin()));
    EXPECT_TRUE(stream::decode(connections[1]).ok()) << stream::describeProblems(stream::decode(connections[1]));
    EXPECT_TRUE(connections[1] == c.sentAgain) << connections[1].size() << " bytes, not " << c.sentAgain.size();
    EXPECT_NE(server.log().find(c.log), std::string::npos);
    EXPECT_EQ(attributeOf(server, IPP_OP_GET_PRINTER_ATTRIBUTES, c.name, "printer-state-reasons"), "none");
  }
}

// A printer that stays away ends the job, with the reason, once the
// server's bound has passed; a Cancel-Job while the job waits ends it
// before that.
TEST(PrinterAway, AJobEndsWhenThePrinterStaysAwayOrItIsCancelled) {
  struct Case {
    const char* name;
    std::vector<std::string> serverOptions;
    bool cancel;
    ipp_jstate_t ends;
    const char* message;
  };
  const Case cases[] = {
      {"stays-away", {"device-retry-timeout=3"}, false, IPP_JSTATE_ABORTED,
       "The printer did not come back within 3 s."},
      {"cancelled", {}, true, IPP_JSTATE_CANCELED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppServer server(c.serverOptions);
    ComingBackPrinter printer(64 * 1024);
    addPrinter(server, "away", printer.uri());
    const int job = server.printFile(writeReceipts(server, 2), "image/pwg-raster", receiptJob(c.name), nullptr, "away");
    ASSERT_GT(job, 0);
    ASSERT_TRUE(printer.waitUntilDone(60));
    if (c.cancel) {
      expectWaiting(server, "away", job);
      ipp_t* cancelled = server.request(IPP_OP_CANCEL_JOB, server.printerUri("away"), [&](ipp_t* request) {
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
      });
      EXPECT_EQ(cancelled != nullptr ? ippGetStatusCode(cancelled) : IPP_STATUS_ERROR_INTERNAL, IPP_STATUS_OK);
      ippDelete(cancelled);
    }
    // Well within the 300 s a job waits by default.
    const JobOutcome outcome = server.waitForJob(job, "away", 60);
    EXPECT_EQ(outcome.state, c.ends) << outcome.message;
    EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
    if (c.ends == IPP_JSTATE_ABORTED) {
      EXPECT_NE(outcome.reasons.find("aborted-by-system"), std::string::npos) << outcome.reasons;
    }
    EXPECT_EQ(attributeOf(server, IPP_OP_GET_PRINTER_ATTRIBUTES, "away", "printer-state-reasons"), "none");
  }
}

// Two jobs one after the other reach a socket printer over one connection;
// a printer that closed it after the first gets the second whole on a new
// one.
TEST(KeptConnection, JobsInARowShareOneConnection) {
  AppServer server;
  const std::string receipt = writeReceipts(server, 1);
  const Bytes job = referenceStream(server, receipt);
  Bytes both = job;
  both.insert(both.end(), job.begin(), job.end());

  struct Case {
    const char* name;
    std::size_t closedAfter;  // bytes after which the printer closes its first connection
    std::vector<Bytes> connections;
  };
  const Case cases[] = {
      {"kept", ComingBackPrinter::kNever, {both}},
      {"closed-by-the-printer", job.size(), {job, job}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComingBackPrinter printer(c.closedAfter, ComingBackPrinter::After::CloseConnection);
    addPrinter(server, c.name, printer.uri());
    for (const char* name : {"first", "second"}) {
      const int id = server.printFile(receipt, "image/pwg-raster", receiptJob(name), nullptr, c.name);
      ASSERT_GT(id, 0);
      EXPECT_EQ(server.waitForJob(id, c.name).state, IPP_JSTATE_COMPLETED);
      ASSERT_TRUE(printer.waitForBytes(job.size() * (name[0] == 'f' ? 1 : 2), 30));
      if (c.closedAfter != ComingBackPrinter::kNever && name[0] == 'f') {
        ASSERT_TRUE(printer.waitUntilDone(30));
      }
    }
    const std::vector<Bytes> connections = printer.connections();
    EXPECT_EQ(connections.size(), c.connections.size());
    EXPECT_TRUE(connections == c.connections) << "the bytes differ";
  }
}

}  // namespace
}  // namespace veltra::apptest
