// Hostile documents sent as PDF, and the box the renderer runs in.
//
// Through the real server, with each renderer (-o pdf-renderer=): PostScript sent as PDF, garbage, a truncated and
// a damaged PDF, one with no pages and one whose content never ends each end
// their job aborted with a reason a user can read, in bounded time, and the
// next good PDF prints the same bytes as before. The limits are the site's
// options and each ends a job with its reason. A cancelled job whose
// renderer is busy ends within two seconds. While a renderer works, it is
// looked at from outside: its user, environment, descriptors, limits and
// private directory, which is gone after the job. Bars on the printer's
// dots print exactly, on a page as large as the medium, a turned one and a
// smaller centred one.
//
// The box itself, on small helper programs: what a child in it can reach,
// and that each limit ends it.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "app_server.hpp"
#include "printer_app/renderer_box.hpp"
#include "support/pdf_writer.hpp"
#include "support/raster_writer.hpp"
#include "tools/stream_decoder.hpp"

namespace veltra::apptest {
namespace {

using Clock = std::chrono::steady_clock;
using app::Box;
using app::RendererLimits;

const std::string kSamplePdf = std::string(VELTRA_SOURCE_DIR) + "/samples/shipping-label.pdf";
constexpr uid_t kNobody = 65534;

std::string readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string stream(const std::string& dictionary, const std::string& content) {
  return "<< " + dictionary + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "\nendstream";
}

// Pages of a 4 x 6 in label; an endless page draws a form that draws the
// next one ten times, nine deep: a billion rectangles from a few kilobytes.
std::string makeLabels(const std::vector<bool>& endless) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  const std::size_t pageCount = endless.size();
  std::string kids;
  // Objects: 1 catalog, 2 pages, then per page the page and its content,
  // then the forms.
  const std::size_t firstForm = 3 + 2 * pageCount;
  constexpr int kDepth = 9;
  for (std::size_t i = 0; i < pageCount; ++i) {
    const std::size_t page = 3 + 2 * i;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] /Contents " + std::to_string(page + 1) +
                      " 0 R /Resources << /XObject << /F " + std::to_string(firstForm) + " 0 R >> >> >>");
    objects.push_back(stream("", endless[i] ? "/F Do" : "20 20 100 60 re f"));
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>";
  for (int level = 0; level < kDepth; ++level) {
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 288 432]";
    if (level + 1 < kDepth) {
      std::string content;
      for (int i = 0; i < 10; ++i) content += "q /F Do Q ";
      objects.push_back(stream(form + " /Resources << /XObject << /F " + std::to_string(firstForm + level + 1) +
                                   " 0 R >> >>",
                               content));
    } else {
      objects.push_back(stream(form, "10 10 100 100 re f"));
    }
  }
  return test::pdfOfObjects(objects);
}

std::string writeDocument(const AppServer& server, const std::string& name, const std::string& bytes) {
  const std::string path = server.directory() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

Attributes named(const std::string& name) {
  return [name](ipp_t* request) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
  };
}

// The sample label as a job of its own; its printed bytes.
std::vector<std::uint8_t> printGoodLabel(const AppServer& server, const std::string& name) {
  const int job = server.printFile(kSamplePdf, "application/pdf", named(name));
  EXPECT_GT(job, 0);
  if (job <= 0) return {};
  const JobOutcome outcome = server.waitForJob(job, "label", 30);
  EXPECT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << name << ": " << outcome.message;
  return printedBytes(server, name);
}

bool cancelJob(const AppServer& server, int job) {
  ipp_t* response = server.request(IPP_OP_CANCEL_JOB, server.printerUri(), [&](ipp_t* request) {
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  });
  const bool ok = response != nullptr && ippGetStatusCode(response) == IPP_STATUS_OK;
  ippDelete(response);
  return ok;
}

int impressionsCompleted(const AppServer& server, int job) {
  ipp_t* response = server.request(IPP_OP_GET_JOB_ATTRIBUTES, server.printerUri(), [&](ipp_t* request) {
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  });
  ipp_attribute_t* done = ippFindAttribute(response, "job-impressions-completed", IPP_TAG_INTEGER);
  const int impressions = done != nullptr ? ippGetInteger(done, 0) : -1;
  ippDelete(response);
  return impressions;
}

// A renderer the server can be told to use, and how its rendering process
// is known: its command name and an argument it has.
struct RendererCase {
  const char* name;  // the pdf-renderer value
  const char* command;
  const char* argument;
};
const RendererCase kRenderers[] = {{"mutool", "mutool", "draw"}, {"ghostscript", "gs", "-sDEVICE=pgmraw"}};
// For the tests' names and messages.
void PrintTo(const RendererCase& renderer, std::ostream* out) { *out << renderer.name; }

// The renderer the server started: `renderer`'s command, with its
// argument, whose parent has this server's directory on its command line.
pid_t findRenderer(const AppServer& server, const RendererCase& renderer, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (DIR* proc = opendir("/proc")) {
      pid_t found = -1;
      while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (readText("/proc/" + pid + "/comm") != renderer.command + std::string("\n")) continue;
        const std::string arguments = readText("/proc/" + pid + "/cmdline");
        if (arguments.find(std::string(1, '\0') + renderer.argument + '\0') == std::string::npos) continue;
        const std::string stat = readText("/proc/" + pid + "/stat");
        std::istringstream rest(stat.substr(stat.rfind(')') + 1));
        std::string state, parent;
        rest >> state >> parent;
        std::string command = readText("/proc/" + parent + "/cmdline");
        if (command.find(server.directory()) != std::string::npos) found = std::stoi(pid);
      }
      closedir(proc);
      if (found > 0) return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// "Name:" lines of /proc/PID/status, environment variables, limits.
std::string statusLine(pid_t pid, const std::string& name) {
  std::istringstream status(readText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) {
      std::string value = line.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  return {};
}

std::vector<std::string> environmentOf(pid_t pid) {
  const std::string block = readText("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> variables;
  for (std::size_t start = 0; start < block.size();) {
    const std::size_t end = block.find('\0', start);
    variables.push_back(block.substr(start, end - start));
    start = end == std::string::npos ? block.size() : end + 1;
  }
  return variables;
}

// Each open descriptor and what it leads to.
std::vector<std::pair<int, std::string>> descriptorsOf(pid_t pid) {
  std::vector<std::pair<int, std::string>> fds;
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      char target[4096];
      const ssize_t n = readlink((directory + "/" + entry->d_name).c_str(), target, sizeof(target));
      fds.emplace_back(std::stoi(entry->d_name), std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    closedir(dir);
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// ---- Through the server ---------------------------------------------------

// The server's options with the renderer's.
std::vector<std::string> withRendererOption(const RendererCase& renderer, std::vector<std::string> options = {}) {
  options.push_back(std::string("pdf-renderer=") + renderer.name);
  return options;
}

class HostileDocuments : public ::testing::TestWithParam<RendererCase> {
 protected:
  static std::vector<std::string> withRenderer(std::vector<std::string> options) {
    return withRendererOption(GetParam(), std::move(options));
  }
};

INSTANTIATE_TEST_SUITE_P(Renderers, HostileDocuments, ::testing::ValuesIn(kRenderers),
                         [](const ::testing::TestParamInfo<RendererCase>& info) { return std::string(info.param.name); });

TEST_P(HostileDocuments, EndAbortedWithAReasonAndTheNextJobPrints) {
  // The wait limit short, so the endless page ends the test quickly.
  AppServer server(withRenderer({"pdf-time-limit=3"}));
  server.addFilePrinter();
  const std::vector<std::uint8_t> reference = printGoodLabel(server, "reference");
  ASSERT_FALSE(reference.empty());
  const std::string sample = readText(kSamplePdf);

  struct Case {
    const char* name;
    std::string document;
    const char* reason;  // the end of "The PDF could not be rendered: ..."
    const char* stateReason;
  };
  const Case cases[] = {
      {"postscript-loop", "%!PS {} loop", "it is not a PDF document.", "document-format-error"},
      {"postscript-memory", "%!PS /a 1000000 array def {a 1000000 array} loop", "it is not a PDF document.",
       "document-format-error"},
      // Ghostscript would run it as PostScript: the renderer is given the PDF after it.
      {"postscript-before-a-header", "%!PS\n{} loop\n%PDF-1.4\n", "it is damaged.", "document-format-error"},
      {"garbage", std::string(3000, '\x9c'), "it is not a PDF document.", "document-format-error"},
      {"header-then-garbage", "%PDF-1.7\n" + std::string(3000, 'Z'), "it is damaged.", "document-format-error"},
      {"truncated", sample.substr(0, sample.size() / 3), "it is damaged.", "document-format-error"},
      // An unknown operator and a form that is not there in the page's content.
      {"errors-in-the-page",
       test::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] /Contents 4 0 R >>",
                stream("", "0 g 10 10 50 50 re f /Missing Do 1 2 nonsense")}),
       "it is damaged.", "document-format-error"},
      {"no-pages", test::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}),
       "it has no pages.", "document-format-error"},
      {"endless-content", makeLabels({true}), "it took longer than the time limit (3 s).",
       "document-unprintable-error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int job = server.printFile(writeDocument(server, std::string(c.name) + ".pdf", c.document),
                                     "application/pdf", named(c.name));
    ASSERT_GT(job, 0);
    const JobOutcome outcome = server.waitForJob(job, "label", 15);
    EXPECT_EQ(outcome.state, IPP_JSTATE_ABORTED) << outcome.message;
    EXPECT_EQ(outcome.message, std::string("The PDF could not be rendered: ") + c.reason);
    EXPECT_NE(outcome.reasons.find(c.stateReason), std::string::npos) << outcome.reasons;
    EXPECT_EQ(printGoodLabel(server, std::string(c.name) + "-after"), reference);
  }
  // Leading blanks and a line of garbage before the header, as readers allow.
  const int job = server.printFile(writeDocument(server, "garbage-first.pdf", "  \r\njunk line\n" + sample),
                                   "application/pdf", named("garbage-first"));
  ASSERT_GT(job, 0);
  EXPECT_EQ(server.waitForJob(job, "label", 15).state, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(printedBytes(server, "garbage-first"), reference);
}

// Each limit is the site's to set, and a renderer that goes past it ends its
// job with the limit in the reason; a value that is no limit stops the
// server at its start.
TEST_P(HostileDocuments, TheLimitsAreTheSitesToSet) {
  struct Case {
    const char* option;
    std::string document;
    const char* reason;
  };
  const std::string sample = readText(kSamplePdf);
  const Case cases[] = {
      {"pdf-memory-limit=20", sample, "it needed more memory than the limit (20 MiB)."},
      {"pdf-cpu-limit=1", makeLabels({true}), "it needed more processor time than the limit (1 s)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    AppServer server(withRenderer({c.option}));
    server.addFilePrinter();
    const int job = server.printFile(writeDocument(server, "limited.pdf", c.document), "application/pdf",
                                     named("limited"));
    ASSERT_GT(job, 0);
    const JobOutcome outcome = server.waitForJob(job, "label", 15);
    EXPECT_EQ(outcome.state, IPP_JSTATE_ABORTED);
    EXPECT_EQ(outcome.message, std::string("The PDF could not be rendered: ") + c.reason);
    EXPECT_NE(outcome.reasons.find("document-unprintable-error"), std::string::npos) << outcome.reasons;
  }
  const std::pair<const char*, const char*> noLimits[] = {
      {"pdf-time-limit", "0"}, {"pdf-cpu-limit", "-5"}, {"pdf-memory-limit", "lots"}, {"pdf-renderer", "gs"}};
  for (const auto& [name, value] : noLimits) {
    SCOPED_TRACE(name);
    try {
      AppServer server({std::string(name) + "=" + value});
      ADD_FAILURE() << "the server started";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("Bad " + std::string(name) + " value"), std::string::npos)
          << error.what();
    }
  }
}

// Cancelled while the job waits for its first page and between pages; while
// it waits, the renderer is looked at from outside.
TEST_P(HostileDocuments, CancelEndsABusyRendererAndItsBoxIsGone) {
  AppServer server(withRenderer({}));
  server.addFilePrinter();
  const std::vector<std::uint8_t> reference = printGoodLabel(server, "reference");
  ASSERT_FALSE(reference.empty());
  const bool root = geteuid() == 0;

  struct Case {
    const char* name;
    std::vector<bool> endless;
  };
  // MuPDF writes the last bytes of a page with the next one: two good pages
  // before the endless one, so that at least the first has printed whichever
  // renderer draws them.
  const Case cases[] = {{"before-the-first-page", {true}}, {"between-pages", {false, false, true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int job = server.printFile(writeDocument(server, std::string(c.name) + ".pdf", makeLabels(c.endless)),
                                     "application/pdf", named(c.name));
    ASSERT_GT(job, 0);
    const pid_t renderer = findRenderer(server, GetParam(), 15);
    ASSERT_GT(renderer, 0) << "no renderer started";
    // A page printed, the job waits for the next.
    if (c.endless.size() > 1) {
      const auto end = Clock::now() + std::chrono::seconds(15);
      while (impressionsCompleted(server, job) < 1 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int printed = impressionsCompleted(server, job);
      ASSERT_GE(printed, 1);
      ASSERT_LT(printed, static_cast<int>(c.endless.size()));
    }

    // Its user, for good: real, effective, saved and file system ids.
    const std::string uid = std::to_string(root ? kNobody : getuid());
    EXPECT_EQ(statusLine(renderer, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
    if (root) {
      EXPECT_EQ(statusLine(renderer, "Groups"), "");
    }
    EXPECT_EQ(statusLine(renderer, "NoNewPrivs"), "1");
    // Its own process group, killed as one.
    const std::string stat = readText("/proc/" + std::to_string(renderer) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state, parent, group;
    fields >> state >> parent >> group;
    EXPECT_EQ(group, std::to_string(renderer));
    // A clean environment whose temporary directory is its own.
    const std::vector<std::string> environment = environmentOf(renderer);
    std::string directory;
    for (const std::string& variable : environment)
      if (variable.rfind("TMPDIR=", 0) == 0) directory = variable.substr(7);
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(environment, (std::vector<std::string>{"PATH=/usr/bin:/bin", "TMPDIR=" + directory,
                                                     "TMP=" + directory, "TEMP=" + directory}));
    // Standard input, output and error, then only what it opened itself:
    // the document in its directory and the renderer's own files; nothing of
    // the server's. Looked at once it reads the document.
    auto descriptors = descriptorsOf(renderer);
    const auto readingBy = Clock::now() + std::chrono::seconds(10);
    const auto readsTheDocument = [&] {
      for (const auto& fd : descriptors)
        if (fd.second == directory + "/document.pdf") return true;
      return false;
    };
    while (!readsTheDocument() && Clock::now() < readingBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      descriptors = descriptorsOf(renderer);
    }
    ASSERT_TRUE(readsTheDocument());
    EXPECT_EQ(descriptors[0], std::make_pair(0, std::string("/dev/null")));
    EXPECT_EQ(descriptors[1].second.rfind("pipe:", 0), 0u) << descriptors[1].second;
    EXPECT_EQ(descriptors[2].second.rfind("pipe:", 0), 0u) << descriptors[2].second;
    for (std::size_t i = 3; i < descriptors.size(); ++i)
      EXPECT_TRUE(descriptors[i].second.rfind(directory + "/", 0) == 0 ||
                  descriptors[i].second.rfind("/usr/share/", 0) == 0)
          << descriptors[i].second;
    struct stat info{};
    ASSERT_EQ(lstat(directory.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, root ? kNobody : getuid());
    EXPECT_EQ(readText("/proc/" + std::to_string(renderer) + "/cwd/document.pdf").substr(0, 5), "%PDF-");
    const std::string limits = readText("/proc/" + std::to_string(renderer) + "/limits");
    EXPECT_NE(limits.find("Max address space         536870912"), std::string::npos) << limits;
    EXPECT_NE(limits.find("Max cpu time              60"), std::string::npos) << limits;

    ASSERT_TRUE(cancelJob(server, job));
    EXPECT_EQ(server.waitForJob(job, "label", 2).state, IPP_JSTATE_CANCELED);
    EXPECT_TRUE(gone(renderer));
    EXPECT_NE(lstat(directory.c_str(), &info), 0) << directory << " is still there";
    EXPECT_EQ(printGoodLabel(server, std::string(c.name) + "-after"), reference);
  }
}

// Bars of 1 to 8 dots, gaps as wide, on the printer's dots of a page as
// large as the medium (4 x 6 in), and drawn on other pages: one lying
// (turned a quarter counter-clockwise onto the medium, as Ghostscript's
// -dPDFFitPage turns it), the same lying page with /Rotate 90 (Ghostscript
// prints the MediaBox unturned by it), and a square page of half the
// medium's width (twice the size, centred). Printed bi-level, every bar has
// the dots of its geometry.
class PdfPictures : public ::testing::TestWithParam<RendererCase> {};
INSTANTIATE_TEST_SUITE_P(Renderers, PdfPictures, ::testing::ValuesIn(kRenderers),
                         [](const ::testing::TestParamInfo<RendererCase>& info) { return std::string(info.param.name); });

// A dot of the page's first raster block (the page as the renderer gave it).
bool blackDot(const stream::Command& block, int x, int y) {
  return ((block.data[static_cast<std::size_t>(y * block.widthBytes + x / 8)] >> (7 - x % 8)) & 1) != 0;
}

// Runs of black dots (start, length) along a line of `length` dots.
std::vector<std::pair<int, int>> blackRuns(int length, const std::function<bool(int)>& black) {
  std::vector<std::pair<int, int>> runs;
  for (int i = 0; i < length; ++i) {
    if (!black(i)) continue;
    int end = i;
    while (end < length && black(end)) ++end;
    runs.emplace_back(i, end - i);
    i = end;
  }
  return runs;
}

TEST_P(PdfPictures, BarsKeepTheirDotsOnEveryPageShape) {
  AppServer server(withRendererOption(GetParam()));
  server.addFilePrinter();
  constexpr double kDot = 72.0 / 203.0;
  constexpr int kTop = 100, kBarHeight = 300;
  // The bars' columns on the page, in dots from its left edge.
  std::vector<std::pair<int, int>> bars;
  for (int width = 1, x = 40; width <= 8; x += 2 * width, ++width) bars.emplace_back(x, width);

  struct Case {
    const char* name;
    int pageWidth, pageHeight;  // dots
    const char* extra;          // more of the page's dictionary
    bool turned;                // the page's columns become the medium's rows
    int scale;                  // medium dots per page dot
    int top;                    // medium rows above the page
  };
  const Case cases[] = {
      {"upright", 812, 1218, "", false, 1, 0},
      {"lying", 1218, 812, "", true, 1, 0},
      {"lying-rotate-90", 1218, 812, "/Rotate 90", true, 1, 0},
      {"half-square", 406, 406, "", false, 2, (1218 - 812) / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string drawing = "0 g\n";
    char rectangle[160];
    for (const auto& [x, width] : bars) {
      std::snprintf(rectangle, sizeof(rectangle), "%.6f %.6f %.6f %.6f re f\n", x * kDot,
                    (c.pageHeight - kTop - kBarHeight) * kDot, width * kDot, kBarHeight * kDot);
      drawing += rectangle;
    }
    char mediaBox[96];
    std::snprintf(mediaBox, sizeof(mediaBox), "[0 0 %.6f %.6f]", c.pageWidth * kDot, c.pageHeight * kDot);
    const std::string pdf = test::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + mediaBox + " " + c.extra +
                                         " /Contents 4 0 R >>",
                                     stream("", drawing)});
    const int job = server.printFile(writeDocument(server, std::string(c.name) + ".pdf", pdf), "application/pdf",
                                     [&](ipp_t* request) {
                                       named(c.name)(request);
                                       ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr,
                                                    "bi-level");
                                     });
    ASSERT_GT(job, 0);
    const JobOutcome outcome = server.waitForJob(job, "label", 30);
    ASSERT_EQ(outcome.state, IPP_JSTATE_COMPLETED) << outcome.message;
    const std::vector<std::uint8_t> printed = printedBytes(server, c.name);
    const stream::Decoded decoded = stream::decode(printed);
    const auto block = std::find_if(decoded.commands.begin(), decoded.commands.end(),
                                    [](const stream::Command& command) { return command.op == stream::Op::RasterBlock; });
    ASSERT_NE(block, decoded.commands.end());
    ASSERT_EQ(block->rows, 1218);
    // Across the middle of the bars, on the medium.
    std::vector<std::pair<int, int>> expected;
    std::vector<std::pair<int, int>> found;
    if (!c.turned) {
      for (const auto& [x, width] : bars) expected.emplace_back(x * c.scale, width * c.scale);
      const int row = c.top + (kTop + kBarHeight / 2) * c.scale;
      found = blackRuns(block->widthBytes * 8, [&](int x) { return blackDot(*block, x, row); });
    } else {
      // Turned counter-clockwise: the page's column x is the medium's row
      // pageWidth - 1 - x, its row y the medium's column y.
      for (auto it = bars.rbegin(); it != bars.rend(); ++it)
        expected.emplace_back(c.pageWidth - it->first - it->second, it->second);
      const int column = kTop + kBarHeight / 2;
      found = blackRuns(block->rows, [&](int y) { return blackDot(*block, column, y); });
    }
    EXPECT_EQ(found, expected);
  }
}

// ---- The box itself -------------------------------------------------------

struct BoxRun {
  std::string output;
  Box::Read read = Box::Read::Ok;
  Box::Exit exit;
  std::string errors;
  bool directoryLeft = false;  // the private directory is still there after the box
};

// Runs `arguments` in a box to its end, reading all it writes.
BoxRun runInBox(const std::vector<std::string>& arguments, const RendererLimits& limits,
                const std::function<void(Box&)>& before = {}, app::StopAsked stop = {}) {
  test::TempDir base;
  chmod(base.path().c_str(), 0755);
  BoxRun run;
  std::string directory;
  {
    Box box(limits, base.path(), std::move(stop));
    std::string error;
    if (!box.prepare(error)) {
      ADD_FAILURE() << error;
      return run;
    }
    directory = box.directory();
    if (before) before(box);
    if (!box.start(arguments, error)) {
      ADD_FAILURE() << error;
      return run;
    }
    unsigned char byte = 0;
    while ((run.read = box.readByte(byte)) == Box::Read::Ok) run.output += static_cast<char>(byte);
    run.exit = box.finish();
    run.errors = box.errors();
  }
  struct stat info{};
  run.directoryLeft = lstat(directory.c_str(), &info) == 0;
  return run;
}

TEST(RendererBox, AChildReachesOnlyWhatIsItsOwn) {
  const bool root = geteuid() == 0;
  test::TempDir outside;
  chmod(outside.path().c_str(), 0755);
  // The server's own file next to the box, readable by its owner alone.
  const std::string planted = outside.file("secret");
  std::ofstream(planted) << "root's only\n";
  chmod(planted.c_str(), 0600);

  const RendererLimits limits;
  const BoxRun id = runInBox({"/usr/bin/id", "-u"}, limits);
  EXPECT_EQ(id.output, std::to_string(root ? kNobody : getuid()) + "\n");

  std::string directory;
  const BoxRun environment = runInBox({"/usr/bin/env"}, limits, [&](Box& box) { directory = box.directory(); });
  EXPECT_EQ(environment.output,
            "PATH=/usr/bin:/bin\nTMPDIR=" + directory + "\nTMP=" + directory + "\nTEMP=" + directory + "\n");

  // The child's own directory: its working directory, and removed with all
  // it left there, links included but not what they point to.
  const BoxRun work = runInBox({"/bin/sh", "-c", "pwd; mkdir d && touch d/f && ln -s " + planted + " link && ln -s " + outside.path() +
                                " outside && echo made"},
                               limits, [&](Box& box) { directory = box.directory(); });
  EXPECT_EQ(work.output, directory + "\nmade\n") << work.errors;
  EXPECT_FALSE(work.directoryLeft) << directory;
  EXPECT_EQ(readText(planted), "root's only\n");

  if (!root) GTEST_SKIP() << "the server's files are the child's own when the server is not root";
  // A planted file, directly and through a link in its own directory; and
  // writing next to it.
  const BoxRun direct = runInBox({"/bin/cat", planted}, limits);
  EXPECT_EQ(direct.output, "");
  EXPECT_NE(direct.exit.code, 0);
  const BoxRun throughLink = runInBox({"/bin/cat", "link"}, limits, [&](Box& box) {
    ASSERT_EQ(symlink(planted.c_str(), (box.directory() + "/link").c_str()), 0);
  });
  EXPECT_EQ(throughLink.output, "");
  EXPECT_NE(throughLink.exit.code, 0);
  runInBox({"/bin/sh", "-c", "echo changed > " + planted + "; echo new > " + outside.file("new")}, limits);
  EXPECT_EQ(readText(planted), "root's only\n");
  EXPECT_NE(access(outside.file("new").c_str(), F_OK), 0);
  // No way back to root.
  const BoxRun su = runInBox({"/bin/su", "-c", "id -u"}, limits);
  EXPECT_EQ(su.output.find("0\n"), std::string::npos) << su.output;
  // No network of the host's, where this machine lets root have one of its own.
  if (runProgram({"/usr/bin/unshare", "-n", "true"}).exitStatus == 0) {
    char own[64] = {};
    ASSERT_GT(readlink("/proc/self/ns/net", own, sizeof(own) - 1), 0);
    const BoxRun network = runInBox({"/usr/bin/readlink", "/proc/self/ns/net"}, limits);
    EXPECT_FALSE(network.output.empty());
    EXPECT_NE(network.output, std::string(own) + "\n");
  }
}

TEST(RendererBox, EachLimitEndsTheChild) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    RendererLimits limits;
    bool stopAfterAMoment;
    Box::Exit::How how;
    bool cpuLimit;
    const char* saying;  // in its standard error
  };
  const Case cases[] = {
      // The memory grower that took a renderer past 977 MB, here in 128 MiB.
      {"memory",
       {"/usr/bin/gs", "-q", "-dSAFER", "-dNODISPLAY", "-dBATCH", "-sstdout=%stderr", "-c",
        "/a 1000000 array def {a 1000000 array} loop"},
       {std::uint64_t{128} << 20, 60, 30},
       false,
       Box::Exit::How::Exited,
       false,
       "VMerror"},
      {"processor time", {"/bin/sh", "-c", "while :; do :; done"}, {std::uint64_t{512} << 20, 1, 30}, false,
       Box::Exit::How::Signalled, true, ""},
      {"waiting", {"/bin/sleep", "30"}, {std::uint64_t{512} << 20, 60, 1}, false, Box::Exit::How::TimeLimit, false,
       ""},
      {"a cancelled job", {"/bin/sleep", "30"}, {}, true, Box::Exit::How::Stopped, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = Clock::now();
    app::StopAsked stop;
    if (c.stopAfterAMoment) stop = [started] { return Clock::now() - started > std::chrono::milliseconds(300); };
    const BoxRun run = runInBox(c.arguments, c.limits, {}, stop);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(run.exit.how, c.how);
    EXPECT_EQ(run.exit.cpuLimit, c.cpuLimit);
    if (c.how == Box::Exit::How::Exited) {
      EXPECT_NE(run.exit.code, 0);
    }
    EXPECT_NE(run.errors.find(c.saying), std::string::npos) << run.errors;
  }
}

// Children started one after another in one box (MuPDF's page list, then
// its pages) share the job's processor time: the next one has what the
// ones before left, and at least a second.
TEST(RendererBox, ChildrenOfOneBoxShareItsProcessorTime) {
  struct Case {
    const char* name;
    std::vector<std::string> first;
    unsigned cpuSeconds;
    bool firstAtTheLimit;
    const char* nextLimit;  // what the next child's `ulimit -t` says
  };
  const Case cases[] = {
      {"the first spent nothing", {"/bin/true"}, 60, false, "60\n"},
      {"the first spent it all", {"/bin/sh", "-c", "while :; do :; done"}, 2, true, "1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir base;
    chmod(base.path().c_str(), 0755);
    Box box({std::uint64_t{512} << 20, c.cpuSeconds, 30}, base.path(), {});
    std::string error;
    ASSERT_TRUE(box.prepare(error)) << error;
    ASSERT_TRUE(box.start(c.first, error)) << error;
    const Box::Exit first = box.finish();
    EXPECT_EQ(first.cpuLimit, c.firstAtTheLimit);
    ASSERT_TRUE(box.start({"/bin/sh", "-c", "ulimit -t"}, error)) << error;
    std::string said;
    unsigned char byte = 0;
    while (box.readByte(byte) == Box::Read::Ok) said += static_cast<char>(byte);
    const Box::Exit next = box.finish();
    EXPECT_EQ(next.how, Box::Exit::How::Exited);
    EXPECT_EQ(said, c.nextLimit);
  }
}

// What the child started goes with it, also when both ignore SIGTERM.
TEST(RendererBox, KillingTheChildEndsItsWholeGroup) {
  test::TempDir base;
  chmod(base.path().c_str(), 0755);
  Box box({}, base.path(), {});
  std::string error;
  ASSERT_TRUE(box.prepare(error)) << error;
  ASSERT_TRUE(box.start({"/bin/sh", "-c", "trap '' TERM; sleep 30 & echo $!; wait"}, error)) << error;
  std::string line;
  unsigned char byte = 0;
  while (box.readByte(byte) == Box::Read::Ok && byte != '\n') line += static_cast<char>(byte);
  ASSERT_FALSE(line.empty());
  const pid_t grandchild = std::stoi(line);
  const pid_t child = box.pid();
  box.kill();
  EXPECT_TRUE(gone(child));
  // Reparented and reaped by init: a moment.
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!gone(grandchild) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone(grandchild) || readText("/proc/" + std::to_string(grandchild) + "/stat").find(") Z") !=
                                      std::string::npos);
}

}  // namespace
}  // namespace veltra::apptest
