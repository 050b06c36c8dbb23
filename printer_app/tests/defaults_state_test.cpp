// The printer's defaults on the real application: every value is one the
// printer supports, through IPP and the web form; the state file, damaged
// by hand, does not stop the server nor reach the printer; a server killed
// in the middle of a job comes back with the job ended; only the server's
// user and the administrators use the local socket; and the last page's
// picture is made once however many ask for it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "app_server.hpp"
#include "socket_printer.hpp"
#include "support/raster_writer.hpp"

namespace veltra::apptest {
namespace {

using test::RasterPage;
using Clock = std::chrono::steady_clock;
// Serves both as the "media" keyword of a job and as the name from which the page's width in dots
// is worked out, so page and medium agree.
constexpr const char* kReceipt80 = "om_80x297mm_80x297mm";

// The tests overwrite this file only while the server is stopped; a running server could save its
// own state over the damage.
std::string stateFile(const AppServer& server) { return server.directory() + "/veltra-printer-app.state"; }

// Binary, because damaged files and pictures are compared byte for byte. A file that cannot be
// opened gives an empty string.
std::string readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the caller starts the server.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The copies the server kept of state files it could not read whole.
std::vector<std::string> damagedCopies(const AppServer& server) {
  // The prefix must stand at the start of the name; what follows "bad-" is left open, so the tests
  // need not know how the server tells its copies apart.
  std::vector<std::string> copies;
  if (DIR* dir = opendir(server.directory().c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::string(entry->d_name).rfind("veltra-printer-app.state.bad-", 0) == 0) copies.emplace_back(entry->d_name);
    closedir(dir);
  }
  return copies;
}

// A printer attribute as text; empty when the printer has none.
std::string attributeOf(const AppServer& server, const std::string& name, const std::string& printer = "label") {
  // Asks for the one attribute by name. A failed request, an error status and an attribute the
  // printer lacks all give the empty string, so a caller comparing with a real value fails in each
  // case.
  ipp_t* response = server.request(IPP_OP_GET_PRINTER_ATTRIBUTES, server.printerUri(printer), [&](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name.c_str());
  });
  // Starts empty and is filled only on success. ippAttributeString() cuts a longer value to fit
  // the buffer.
  char text[2048] = "";
  if (response != nullptr && ippGetStatusCode(response) == IPP_STATUS_OK)
    if (ipp_attribute_t* attribute = ippFindAttribute(response, name.c_str(), IPP_TAG_ZERO))
      ippAttributeString(attribute, text, sizeof(text));
  ippDelete(response);
  return text;
}

// A server that does not answer counts as "no printer" here, which is why a true result also shows
// that the server is up.
bool printerExists(const AppServer& server, const std::string& printer) {
  ipp_t* response = server.request(IPP_OP_GET_PRINTER_ATTRIBUTES, server.printerUri(printer), nullptr);
  const bool exists = response != nullptr && ippGetStatusCode(response) == IPP_STATUS_OK;
  ippDelete(response);
  return exists;
}

// The initial status is an error, so a request that got no response cannot be taken for one that
// succeeded.
struct SetResult {
  ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
  std::vector<std::string> unsupported;  // names in the unsupported group
};

// Sends a Set-Printer-Attributes request and collects the names the server put in its unsupported
// group, in the order of the response. The tests thus learn which attribute was refused and not
// merely that one was.
SetResult setPrinterAttributes(const AppServer& server, const Attributes& attributes) {
  SetResult result;
  ipp_t* response = server.request(IPP_OP_SET_PRINTER_ATTRIBUTES, server.printerUri(), attributes);
  if (response == nullptr) return result;
  result.status = ippGetStatusCode(response);
  // ippFirstAttribute() and ippNextAttribute() move a cursor kept in the response itself.
  // Separators between groups have no name, hence the null check before a name is stored.
  for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
       attribute = ippNextAttribute(response))
    if (ippGetGroupTag(attribute) == IPP_TAG_UNSUPPORTED_GROUP && ippGetName(attribute) != nullptr)
      result.unsupported.emplace_back(ippGetName(attribute));
  ippDelete(response);
  return result;
}

void addInteger(ipp_t* request, const char* name, int value) {
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, name, value);
}
void addEnum(ipp_t* request, const char* name, int value) {
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, name, value);
}
void addKeyword(ipp_t* request, const char* name, const char* value) {
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name, nullptr, value);
}
void addMediaCol(ipp_t* request, const char* sizeName, const char* source) {
  ipp_t* col = ippNew();
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, sizeName);
  if (source != nullptr) ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, source);
  ippAddCollection(request, IPP_TAG_PRINTER, "media-col-default", col);
  ippDelete(col);
}
// The default label on the main roll, with a top offset.
void addMediaColWithTopOffset(ipp_t* request, int topOffset) {
  ipp_t* col = ippNew();
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, "na_index-4x6_4x6in");
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "main-roll");
  ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-offset", topOffset);
  ippAddCollection(request, IPP_TAG_PRINTER, "media-col-default", col);
  ippDelete(col);
}

// The defaults the cases below try to change, as the printer reports them.
const char* const kWatched[] = {
    "printer-darkness-configured", "print-darkness-default",     "orientation-requested-default",
    "media-default",               "media-col-default",          "print-color-mode-default",
    "print-quality-default",       "print-speed-default",        "veltra-rotation-default",
    "veltra-quarter-turn-fit-default", "veltra-feed-blank-rows-default", "veltra-margin-length-default",
};

// One request per name. Comparing two of these maps shows a change in any watched default, not
// just in the one a case tried to set.
std::map<std::string, std::string> watchedDefaults(const AppServer& server) {
  std::map<std::string, std::string> values;
  for (const char* name : kWatched) values[name] = attributeOf(server, name);
  return values;
}

TEST(DefaultsState, DefaultsThePrinterDoesNotSupportAreRefusedAndNothingIsStored) {
  AppServer server;
  server.addFilePrinter();
  const std::map<std::string, std::string> before = watchedDefaults(server);
  ASSERT_EQ(before.at("printer-darkness-configured"), "50");
  ASSERT_EQ(before.at("veltra-margin-length-default"), "5");

  struct Case {
    const char* refused;  // the attribute named in the unsupported group
    std::function<void(ipp_t*)> add;
  };
  const Case cases[] = {
      {"printer-darkness-configured", [](ipp_t* r) { addInteger(r, "printer-darkness-configured", 101); }},
      {"printer-darkness-configured", [](ipp_t* r) { addInteger(r, "printer-darkness-configured", -1); }},
      {"print-darkness-default", [](ipp_t* r) { addInteger(r, "print-darkness-default", 500); }},
      {"print-darkness-default", [](ipp_t* r) { addInteger(r, "print-darkness-default", INT_MAX); }},
      {"orientation-requested-default", [](ipp_t* r) { addEnum(r, "orientation-requested-default", 99); }},
      {"media-default", [](ipp_t* r) { addKeyword(r, "media-default", "na_letter_8.5x11in"); }},
      {"media-default", [](ipp_t* r) { addKeyword(r, "media-default", "no-such-medium"); }},
      {"media-col-default", [](ipp_t* r) { addMediaCol(r, "no-such-size", nullptr); }},
      {"media-col-default", [](ipp_t* r) { addMediaCol(r, "om_58x297mm_58x297mm", "tray-9"); }},
      {"print-color-mode-default", [](ipp_t* r) { addKeyword(r, "print-color-mode-default", "color"); }},
      {"print-quality-default", [](ipp_t* r) { addEnum(r, "print-quality-default", 9); }},
      {"print-speed-default", [](ipp_t* r) { addInteger(r, "print-speed-default", 12701); }},
      {"print-speed-default", [](ipp_t* r) { addInteger(r, "print-speed-default", 2539); }},
      {"media-col-default", [](ipp_t* r) { addMediaColWithTopOffset(r, 501); }},
      {"media-col-default", [](ipp_t* r) { addMediaColWithTopOffset(r, -501); }},
      {"veltra-rotation-default", [](ipp_t* r) { addInteger(r, "veltra-rotation-default", 45); }},
      {"veltra-quarter-turn-fit-default", [](ipp_t* r) { addKeyword(r, "veltra-quarter-turn-fit-default", "stretch"); }},
      {"veltra-feed-blank-rows-default", [](ipp_t* r) { addInteger(r, "veltra-feed-blank-rows-default", 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    // A good value in the same request is not stored either.
    const SetResult result = setPrinterAttributes(server, [&](ipp_t* request) {
      addInteger(request, "veltra-margin-length-default", 2);
      c.add(request);
    });
    EXPECT_EQ(result.status, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
    EXPECT_EQ(result.unsupported, std::vector<std::string>{c.refused});
    EXPECT_EQ(watchedDefaults(server), before);
  }
  // The server still answers: none of them took it down.
  ASSERT_TRUE(printerExists(server, "label"));
  server.stop();
  server.start();
  EXPECT_EQ(watchedDefaults(server), before);
}

// Sets six defaults in one request, then reads them before and after a restart, so a value that is
// accepted but saved wrongly, or refused when read back, is caught.
TEST(DefaultsState, SupportedDefaultsAreStoredAndSurviveACleanRestartWithNothingDropped) {
  AppServer server;
  server.addFilePrinter();
  const SetResult result = setPrinterAttributes(server, [](ipp_t* request) {
    addInteger(request, "printer-darkness-configured", 71);
    // Negative on purpose: -20 is a good value for this attribute, while
    // printer-darkness-configured refuses -1 in the test above.
    addInteger(request, "print-darkness-default", -20);
    addEnum(request, "orientation-requested-default", IPP_ORIENT_LANDSCAPE);
    addKeyword(request, "media-default", "om_58x297mm_58x297mm");
    addInteger(request, "veltra-rotation-default", 90);
    addKeyword(request, "veltra-quarter-turn-fit-default", "scale");
  });
  ASSERT_EQ(result.status, IPP_STATUS_OK);
  // The values in the text form ippAttributeString() gives them, so the orientation enum is
  // compared as the word "landscape".
  const std::map<std::string, std::string> expected{
      {"printer-darkness-configured", "71"}, {"print-darkness-default", "-20"},
      {"orientation-requested-default", "landscape"}, {"media-default", "om_58x297mm_58x297mm"},
      {"veltra-rotation-default", "90"}, {"veltra-quarter-turn-fit-default", "scale"}};
  // The first pass checks the values as set and then restarts the server; the second checks what
  // came back from the state file.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "as set" : "after a restart");
    for (const auto& [name, value] : expected) EXPECT_EQ(attributeOf(server, name), value) << name;
    if (run == 0) {
      ASSERT_TRUE(server.stop());
      server.start();
    }
  }
  // Equal values alone would not prove that the file was read without complaint, so there must
  // also be no copy of a damaged file and no dropped value in the log.
  EXPECT_TRUE(damagedCopies(server).empty());
  EXPECT_EQ(server.log().find("Dropping"), std::string::npos) << server.log();
}

// The web form's CSRF token.
std::string sessionToken(const std::string& page) {
  // Takes what stands between the quotes of the hidden field's value. It returns an empty string
  // when the page has no such field, which the caller asserts against.
  std::smatch match;
  std::regex token(R"re(name="session" value="([^"]+)")re");
  return std::regex_search(page, match, token) ? match[1].str() : std::string();
}

CommandResult curl(const AppServer& server, const std::vector<std::string>& arguments) {
  // The same file is read (-b) and written (-c), so a cookie set with the form's page goes back
  // with the later posts.
  std::vector<std::string> argv{"/usr/bin/curl", "-s", "--max-time", "30", "-c", server.directory() + "/cookies",
                                "-b", server.directory() + "/cookies"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv);
}

TEST(DefaultsState, TheWebFormNamesWhatItRefusesAndWhatItSaved) {
  AppServer server;
  server.addFilePrinter();
  const std::string form = server.webUrl("/label/printing");
  const std::string token = sessionToken(curl(server, {form}).output);
  ASSERT_FALSE(token.empty());
  const std::map<std::string, std::string> before = watchedDefaults(server);

  struct Case {
    const char* fields;
    const char* named;  // the refused value as the page names it
  };
  const Case cases[] = {
      {"print-darkness=101", "&quot;101&quot;"},
      {"print-darkness=-1", "&quot;-1&quot;"},
      {"orientation-requested=99", "&quot;99&quot;"},
      {"print-quality=ultra", "&quot;ultra&quot;"},
      {"print-color-mode=color", "&quot;color&quot;"},
      {"veltra-margin-length=11", "Margin length &quot;11&quot;"},
      // A good value beside a bad one is not saved either.
      {"print-darkness=71&veltra-print-heating=16", "Print heating &quot;16&quot;"},
      {"print-darkness=71&print-speed=6", "&quot;6&quot;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const CommandResult page = curl(server, {"-d", "session=" + token + "&" + c.fields, form});
    EXPECT_NE(page.output.find("Bad printer defaults"), std::string::npos) << page.output;
    EXPECT_NE(page.output.find(c.named), std::string::npos) << page.output;
    EXPECT_EQ(page.output.find("Changes saved"), std::string::npos);
    EXPECT_EQ(watchedDefaults(server), before);
  }

  const CommandResult saved = curl(server, {"-d", "session=" + token + "&print-darkness=71&veltra-margin-length=2", form});
  EXPECT_NE(saved.output.find("Changes saved:"), std::string::npos) << saved.output;
  EXPECT_NE(saved.output.find("Margin length"), std::string::npos) << saved.output;
  EXPECT_EQ(attributeOf(server, "printer-darkness-configured"), "71");
  EXPECT_EQ(attributeOf(server, "veltra-margin-length-default"), "2");
}

// The web page's Media form takes the loaded roll's top offset, in
// millimetres, within the printer's range; beyond it, nothing changes.
TEST(DefaultsState, TheMediaFormTakesATopOffsetWithinTheRangeOnly) {
  AppServer server;
  server.addFilePrinter();
  const std::string form = server.webUrl("/label/media");
  const std::string token = sessionToken(curl(server, {form}).output);
  ASSERT_FALSE(token.empty());
  const std::string fields =
      "session=" + token + "&ready0-size=na_index-4x6_4x6in&ready0-type=labels&ready0-borderless=on&ready0-top-offset=";
  for (const char* refused : {"5.01", "-6"}) {
    SCOPED_TRACE(refused);
    const CommandResult page = curl(server, {"-d", fields + refused, form});
    EXPECT_NE(page.output.find("Nothing was changed"), std::string::npos) << page.output;
    EXPECT_EQ(page.output.find("Changes saved"), std::string::npos);
    EXPECT_NE(attributeOf(server, "media-col-default").find("media-top-offset=0 "), std::string::npos)
        << attributeOf(server, "media-col-default");
  }
  const CommandResult saved = curl(server, {"-d", fields + "2.5", form});
  EXPECT_NE(saved.output.find("Changes saved"), std::string::npos) << saved.output;
  EXPECT_NE(attributeOf(server, "media-col-default").find("media-top-offset=250 "), std::string::npos)
      << attributeOf(server, "media-col-default");
}

// A server with two printers, "label" and "spare", and a print speed of 5
// inches per second on "label", stopped: its state file is ready to be
// damaged.
std::string prepareState(AppServer& server) {
  server.addFilePrinter("label");
  server.addFilePrinter("spare");
  EXPECT_EQ(setPrinterAttributes(server, [](ipp_t* r) { addInteger(r, "print-speed-default", 12700); }).status,
            IPP_STATUS_OK);
  EXPECT_TRUE(server.stop());
  return readText(stateFile(server));
}

// Changes the first match only. If the text is not there the test fails and the string comes back
// unchanged, since otherwise a case could pass without having damaged anything.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " is not in the state file:\n" << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// What a run of bytes no one wrote looks like, the same each time.
std::string garbage(std::size_t bytes) {
  std::string text;
  // The seed is a constant, so a failure can be repeated with the same bytes.
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < bytes; ++i) {
    // Unsigned arithmetic wraps at 32 bits, which this kind of generator relies on. The top byte
    // is taken because its low bits repeat after a short cycle.
    seed = seed * 1103515245u + 12345u;
    text.push_back(static_cast<char>(seed >> 24));
  }
  return text;
}

TEST(DefaultsState, AStateFileDamagedByHandDoesNotStopTheServerNorReachThePrinter) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;
    bool labelKept, spareKept;
    const char* speed;   // label's print-speed-default, when kept
    const char* logged;  // what the log says it could not read
  };
  const Case cases[] = {
      {"values out of range",
       [](const std::string& s) {
         std::string t = replaced(s, "printer-darkness-configured 50", "printer-darkness-configured 101");
         t = replaced(t, "veltra-print-heating-default 8", "veltra-print-heating-default 99");
         return replaced(t, "orientation-requested-default portrait", "orientation-requested-default 99");
       },
       true, true, "12700", "Dropping printer-darkness-configured '101'"},
      {"cut short inside a printer",
       [](const std::string& s) {
         const std::size_t speed = s.find("print-speed-default 12700\n");
         return s.substr(0, speed + std::strlen("print-speed-default 12700\n"));
       },
       true, false, "12700", "ends inside a printer definition"},
      {"cut short in the middle of a printer's first line",
       [](const std::string& s) { return s.substr(0, s.find("<Printer") + 20); }, false, false, "",
       "Bad printer definition"},
      {"a line of garbage first", [](const std::string& s) { return "\x7f\x01 not a directive\n" + s; }, true, true,
       "12700", "Unknown directive"},
      {"a bad printer before a good one",
       [](const std::string& s) { return replaced(s, " driver=\"veltra_203dpi\"", ""); }, false, true, "",
       "Bad printer definition"},
      {"nothing but garbage", [](const std::string&) { return garbage(4096); }, false, false, "", "Unknown directive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppServer server;
    const std::string state = prepareState(server);
    const std::string damaged = c.damage(state);
    writeText(stateFile(server), damaged);
    ASSERT_NO_THROW(server.start());

    EXPECT_EQ(printerExists(server, "label"), c.labelKept);
    EXPECT_EQ(printerExists(server, "spare"), c.spareKept);
    if (c.labelKept) {
      EXPECT_EQ(attributeOf(server, "print-speed-default"), c.speed);
      // Dropped values are the driver's again.
      EXPECT_EQ(attributeOf(server, "printer-darkness-configured"), "50");
      EXPECT_EQ(attributeOf(server, "veltra-print-heating-default"), "8");
      EXPECT_EQ(attributeOf(server, "orientation-requested-default"), "portrait");
    }
    EXPECT_NE(server.log().find(c.logged), std::string::npos) << server.log();
    // The file as it was is kept for people to look at.
    const std::vector<std::string> copies = damagedCopies(server);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readText(server.directory() + "/" + copies[0]), damaged);

    if (c.labelKept) {
      // Nothing dropped reaches the printer: the job prints with the driver's darkness.
      const std::string path = server.directory() + "/page.pwg";
      test::writeFile(path, makePwgRaster({RasterPage::blank(mediaWidthDots(kReceipt80), 40)}, kReceipt80));
      const int job = server.printFile(path, "image/pwg-raster", [](ipp_t* request) {
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, kReceipt80);
      });
      ASSERT_GT(job, 0);
      EXPECT_EQ(server.waitForJob(job).state, IPP_JSTATE_COMPLETED);
      EXPECT_NE(server.log().find("Printing with printer-darkness 50 (print density 8)"), std::string::npos);
    }
    // What could be read is saved anew: the next start finds nothing wrong.
    ASSERT_TRUE(server.stop());
    server.start();
    const std::string log = server.log();
    std::size_t complaints = 0;
    for (std::size_t at = log.find("could not be read whole"); at != std::string::npos;
         at = log.find("could not be read whole", at + 1))
      ++complaints;
    EXPECT_EQ(complaints, 1u) << log;
    EXPECT_EQ(printerExists(server, "label"), c.labelKept);
  }
}

// A printer at the other end of socket:// that takes the connection and
// never reads: the job stays processing, its bytes in the kernel's buffers.
class StalledPrinter {
 public:
  StalledPrinter() {
    listener_ = listenOnLoopback(0, port_);
    acceptor_ = std::thread([this] {
      for (;;) {
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        std::lock_guard<std::mutex> hold(lock_);
        connections_.push_back(connection);
      }
    });
  }
  ~StalledPrinter() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    acceptor_.join();
    for (int connection : connections_) close(connection);
  }
  std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<int> connections_;
};

// Forty labels as a PDF, more than the buffers between the job and the printer hold.
std::string writeManyLabels(const AppServer& server) {
  // A small PostScript program draws the pages and Ghostscript turns them into a PDF. 288 by 432
  // points is 4 by 6 inches, and the loop runs from 1 to 40, printing its counter on each page.
  const std::string program = server.directory() + "/labels.ps";
  std::ofstream(program) << "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
                            "/Helvetica findfont 48 scalefont setfont\n"
                            "1 1 40 { 20 200 moveto 3 string cvs show 10 10 268 412 rectstroke showpage } for\n";
  const std::string pdf = server.directory() + "/labels.pdf";
  CommandResult made = runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                   "-sOutputFile=" + pdf, program});
  EXPECT_EQ(made.exitStatus, 0) << made.output;
  return pdf;
}

// An ended job is answered at once.
JobOutcome jobNow(const AppServer& server, int job, const std::string& printer) {
  // The limit of one second keeps a job that has not ended from holding the test up for the usual
  // minute.
  return server.waitForJob(job, printer, 1);
}

// Polls every 50 ms until the job is in exactly the state asked for. A job that has already gone
// past it gives false at the deadline, so this suits states that last, such as held, or processing
// on a stalled printer.
bool waitForState(const AppServer& server, int job, const std::string& printer, ipp_jstate_t state, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    ipp_t* response = server.request(IPP_OP_GET_JOB_ATTRIBUTES, server.printerUri(printer), [&](ipp_t* request) {
      ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    });
    // With no response the search finds nothing and the loop tries again, so a single failed
    // request does not end the wait.
    ipp_attribute_t* attribute = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
    const bool reached = attribute != nullptr && ippGetInteger(attribute, 0) == state;
    ippDelete(response);
    if (reached) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// No response is reported as an internal error, which keeps it apart from IPP_STATUS_OK. The test
// below expects both a refusal and a success from this function.
ipp_status_t cancelJob(const AppServer& server, int job, const std::string& printer) {
  ipp_t* response = server.request(IPP_OP_CANCEL_JOB, server.printerUri(printer), [&](ipp_t* request) {
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  });
  const ipp_status_t status = response != nullptr ? ippGetStatusCode(response) : IPP_STATUS_ERROR_INTERNAL;
  ippDelete(response);
  return status;
}

// One job is stuck in the middle of printing and another is held when the server is killed. After
// the restart the first must be aborted with a reason, its printer idle and the second still
// cancellable; then printing, a clean stop and a further start are tried.
TEST(DefaultsState, AJobPrintingWhenTheServerWasKilledEndsWithItsReasonAtTheRestart) {
  AppServer server;
  // Declared after the server and therefore destroyed before it, so its connections are closed by
  // the time the server's own destructor runs.
  StalledPrinter stalled;
  // Added with the sub-command because addFilePrinter() makes printers that write to files, and
  // this one needs the socket device.
  ASSERT_EQ(server.command({"add", "-d", "socket", "-m", "veltra_203dpi", "-v", stalled.uri()}).exitStatus, 0);
  server.addFilePrinter("label");

  const int printing = server.printFile(writeManyLabels(server), "application/pdf", nullptr, nullptr, "socket");
  ASSERT_GT(printing, 0);
  // And one held on the other printer, which a restart must leave cancellable.
  const std::string page = server.directory() + "/page.pwg";
  // Written now but printed only after the restart, to show that the printers still work.
  test::writeFile(page, makePwgRaster({RasterPage::blank(mediaWidthDots(kReceipt80), 40)}, kReceipt80));
  // (A streamed raster job is printed as it arrives; a PDF is spooled first.)
  const int held = server.printFile(std::string(VELTRA_SOURCE_DIR) + "/samples/shipping-label.pdf", "application/pdf",
                                    [](ipp_t* request) {
                                      ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr,
                                                   "indefinite");
                                    });
  ASSERT_GT(held, 0);
  // Both states are awaited before the kill. A job still pending at that moment would not test
  // what happens to one that was printing.
  ASSERT_TRUE(waitForState(server, printing, "socket", IPP_JSTATE_PROCESSING, 60));
  ASSERT_TRUE(waitForState(server, held, "label", IPP_JSTATE_HELD, 30));
  // Long enough for the state to be saved once the job has started.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // SIGKILL leaves the server no chance to save anything, so the restart has only what was written
  // while the job ran.
  server.crash();
  server.start();
  const JobOutcome ended = server.waitForJob(printing, "socket", 30);
  EXPECT_EQ(ended.state, IPP_JSTATE_ABORTED);
  EXPECT_NE(ended.message.find("The server stopped while the job was printing"), std::string::npos) << ended.message;
  EXPECT_NE(ended.reasons.find("aborted-by-system"), std::string::npos) << ended.reasons;
  ipp_t* printer = server.request(IPP_OP_GET_PRINTER_ATTRIBUTES, server.printerUri("socket"), nullptr);
  // A printer left marked as processing would show here. With no answer the value compared is 0,
  // which is not the idle state, so the check fails as it should.
  ipp_attribute_t* printerState = ippFindAttribute(printer, "printer-state", IPP_TAG_ENUM);
  EXPECT_EQ(printerState != nullptr ? ippGetInteger(printerState, 0) : 0, IPP_PSTATE_IDLE);
  ippDelete(printer);

  // Cancel-Job answers: the ended job stays ended, the held one is cancelled.
  EXPECT_NE(cancelJob(server, printing, "socket"), IPP_STATUS_OK);
  // The refused cancel must not have turned the aborted job into a cancelled one.
  EXPECT_EQ(jobNow(server, printing, "socket").state, IPP_JSTATE_ABORTED);
  // A held job has not started, so it must survive the kill as a job that can still be acted on.
  EXPECT_EQ(cancelJob(server, held, "label"), IPP_STATUS_OK);
  EXPECT_EQ(server.waitForJob(held, "label", 30).state, IPP_JSTATE_CANCELED);

  // The printers print again and SIGTERM stops the server, and the reason
  // is still there at the next start.
  const int next = server.printFile(page, "image/pwg-raster", nullptr);
  ASSERT_GT(next, 0);
  EXPECT_EQ(server.waitForJob(next, "label", 30).state, IPP_JSTATE_COMPLETED);
  EXPECT_TRUE(server.stop());
  server.start();
  // This is the second start since the kill. The reason must have been saved with the job and not
  // merely made up at the first one.
  EXPECT_NE(jobNow(server, printing, "socket").message.find("The server stopped"), std::string::npos);
  EXPECT_TRUE(server.stop());
}

// Where the main loop puts it: the server's state directory for root, the
// temporary directory for anyone else.
std::string localSocket(const AppServer& server) {
  // As root the name is "veltra-printer-app.sock"; for user id 1000 it is
  // "veltra-printer-app1000.sock".
  return server.directory() + "/veltra-printer-app" + (geteuid() == 0 ? "" : std::to_string(geteuid())) + ".sock";
}

// Set-Printer-Attributes on the local socket from a child running as
// `user`; how it went.
enum class Reached { Changed, Refused, NoConnection, ChildFailed };

Reached setThroughSocketAs(const AppServer& server, const passwd& user) {
  const std::string path = localSocket(server);
  const std::string uri = "ipp://localhost/ipp/print/label";
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(user.pw_gid) != 0 || setuid(user.pw_uid) != 0) _exit(3);
    // Asked for a login, the child has none to give.
    cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*, void*) -> const char* { return nullptr; },
                       nullptr);
    http_t* http = httpConnect2(path.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
    if (http == nullptr) _exit(2);
    ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.pw_name);
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "print-speed-default", 2540);
    ipp_t* response = cupsDoRequest(http, request, "/ipp/print/label");
    const bool changed = response != nullptr && ippGetStatusCode(response) == IPP_STATUS_OK;
    _exit(changed ? 0 : 1);
  }
  if (child < 0) return Reached::ChildFailed;
  const auto end = Clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return Reached::ChildFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status)) return Reached::ChildFailed;
  switch (WEXITSTATUS(status)) {
    case 0: return Reached::Changed;
    case 1: return Reached::Refused;
    case 2: return Reached::NoConnection;
    default: return Reached::ChildFailed;
  }
}

TEST(DefaultsState, OnlyTheServersUserAndTheAdministratorsUseTheLocalSocket) {
  {
    // No admin group: the server's user's alone.
    AppServer server;
    struct stat info{};
    ASSERT_EQ(stat(localSocket(server).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, geteuid());
  }

  if (geteuid() != 0) GTEST_SKIP() << "giving the socket to the admin group and switching users need root";
  const group* admins = getgrnam("lpadmin");
  if (admins == nullptr) admins = getgrnam("adm");
  ASSERT_NE(admins, nullptr);
  const gid_t adminGid = admins->gr_gid;
  AppServer server({"admin-group=" + std::string(admins->gr_name), "auth-service=login"});
  server.addFilePrinter();
  struct stat info{};
  ASSERT_EQ(stat(localSocket(server).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(info.st_gid, adminGid);

  // The server's own user (the sub-commands) is served through it.
  const CommandResult printers = server.command({"printers"});
  EXPECT_EQ(printers.exitStatus, 0) << printers.output;
  EXPECT_NE(printers.output.find("label"), std::string::npos);

  // Printing over loopback needs no login.
  const std::string page = server.directory() + "/page.pwg";
  test::writeFile(page, makePwgRaster({RasterPage::blank(mediaWidthDots(kReceipt80), 40)}, kReceipt80));
  const int job = server.printFile(page, "image/pwg-raster", [](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "no-login");
  });
  ASSERT_GT(job, 0);
  EXPECT_EQ(server.waitForJob(job).state, IPP_JSTATE_COMPLETED);
  EXPECT_FALSE(printedBytes(server, "no-login").empty());

  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const passwd user = *nobody;
  chmod(server.directory().c_str(), 0755);
  // Not allowed to connect at all...
  EXPECT_EQ(setThroughSocketAs(server, user), Reached::NoConnection);
  // ...and, were the socket open to everyone, not authorised to change a thing.
  ASSERT_EQ(chmod(localSocket(server).c_str(), 0666), 0);
  EXPECT_EQ(setThroughSocketAs(server, user), Reached::Refused);
  EXPECT_EQ(attributeOf(server, "print-speed-default"), "7620");
}

// Reads the resident memory from a line such as "VmRSS:   51200 kB": the label takes six
// characters, and stol() skips the blanks and stops before the unit. It returns -1 when there is
// no such line, for example after the process has gone.
long residentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Thirty clients ask for the picture of a very long page at the same moment while another thread
// watches the server's memory. They must all get the same bytes, and the memory must not grow as
// if each request had been drawn separately.
TEST(DefaultsState, ThePictureOfALongLastPageIsMadeOnceHoweverManyAskForIt) {
  AppServer server;
  server.addFilePrinter();
  // A page as long as the longest roll (100 in), 4 inches wide.
  const std::string media = "na_index-4x6_4x6in";
  const unsigned width = mediaWidthDots(media);
  RasterPage longPage = RasterPage::blank(width, 20000);
  // Rows 0, 3, 6 and so on are filled with 0x00 and the others with 0x5A, so the picture has
  // varying content all the way down.
  for (unsigned y = 0; y < longPage.height; ++y) longPage.fillRow(y, static_cast<std::uint8_t>(y % 3 ? 0x5A : 0x00));
  const std::string path = server.directory() + "/long.pwg";
  test::writeFile(path, makePwgRaster({longPage}, media));
  const int job = server.printFile(path, "image/pwg-raster", [&](ipp_t* request) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, media.c_str());
  });
  ASSERT_GT(job, 0);
  ASSERT_EQ(server.waitForJob(job).state, IPP_JSTATE_COMPLETED);
  // Taken after the job has completed, so that memory the server gained by printing is not blamed
  // on the pictures.
  const long before = residentKilobytes(server.pid());
  ASSERT_GT(before, 0);

  // Begins at the starting value, so the rise is never negative. Only the watcher writes it, and a
  // reading of -1 loses in max().
  std::atomic<long> highest{before};
  std::atomic<bool> asking{true};
  std::thread watcher([&] {
    while (asking) {
      highest = std::max(highest.load(), residentKilobytes(server.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> clients;
  // Sized before the threads start: each writes only to its own element and the vector does not
  // move, so no lock is needed.
  std::vector<std::string> answers(30);
  for (std::size_t i = 0; i < answers.size(); ++i)
    clients.emplace_back([&, i] {
      // A file for each client, so the answers can be compared with one another afterwards.
      const std::string body = server.directory() + "/picture" + std::to_string(i) + ".png";
      // The body goes to the file and -w prints the status code, so the captured output is just
      // "200" when all went well.
      answers[i] = runProgram({"/usr/bin/curl", "-s", "--max-time", "120", "-o", body, "-w", "%{http_code}",
                               server.webUrl("/label/last-page.png")})
                       .output;
    });
  // The clients are joined before `asking` is cleared, so the watcher samples until the last
  // answer is in. Its own join comes before `highest` is used.
  for (std::thread& client : clients) client.join();
  asking = false;
  watcher.join();

  const std::string first = readText(server.directory() + "/picture0.png");
  // A PNG file starts with one byte outside ASCII, followed by the letters "PNG".
  EXPECT_EQ(first.substr(1, 3), "PNG");
  // The same bytes for everyone also show that no client was handed a picture that was only partly
  // written.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], "200") << i;
    EXPECT_EQ(readText(server.directory() + "/picture" + std::to_string(i) + ".png"), first) << i;
  }
  // One page's picture drawn at a time (a byte a dot while drawn) is
  // about 16 MB; thirty at once would be half a gigabyte.
  EXPECT_LT(highest - before, 300L * 1024) << "VmRSS rose from " << before << " kB to " << highest << " kB";
  // The page itself says how large the picture is without drawing it again.
  const CommandResult html = runProgram({"/usr/bin/curl", "-s", "--max-time", "30", server.webUrl("/label/last-page")});
  // Group 1 is the width and group 2 the length, both in dots, with the multiplication sign as the
  // HTML entity the page uses.
  std::smatch size;
  ASSERT_TRUE(std::regex_search(html.output, size, std::regex(R"re((\d+) &times; (\d+) dots)re"))) << html.output;
  // Lower bounds, not equality: the picture may be larger than the page that was sent, but it must
  // not be cut or scaled down.
  EXPECT_GE(std::stoi(size[1].str()), static_cast<int>(width));
  EXPECT_GE(std::stoi(size[2].str()), 20000);
}

}  // namespace
}  // namespace veltra::apptest
