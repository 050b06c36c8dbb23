#include "app_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace veltra::apptest {

namespace {

using Clock = std::chrono::steady_clock;

// The write callback for cupsRasterOpenIO: `context` is the vector that collects the stream.
// Returning the full length tells CUPS that nothing is left to write.
ssize_t appendTo(void* context, unsigned char* bytes, size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  out->insert(out->end(), bytes, bytes + length);
  return static_cast<ssize_t>(length);
}

// Tells only that something listens on the port: the connection is closed at once, with no request
// sent.
bool portAnswers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return answered;
}

// Waits up to `seconds` for the child to end; its status, or -1.
int waitFor(pid_t pid, double seconds) {
  // Polls with WNOHANG, as waitpid has no time limit of its own. A child that has ended is reaped
  // here, so its pid must not be signalled or waited for afterwards. A wait that fails gives -1
  // too, just like a timeout.
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (Clock::now() < end) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// Starts arguments[0] as a path, without a search in PATH, and with `environment` as the child's
// whole environment. A failed start throws, so the pid returned is that of a real child, which the
// caller has to reap.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv, envp;
  // The pointers lead into the caller's strings, which outlive the call; the casts only satisfy
  // posix_spawn's signature. Both arrays must end in a null pointer.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, arguments[0].c_str(), actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " + arguments[0]);
  return pid;
}

// A file that cannot be opened reads as an empty string, so a log that does not exist yet is no
// error.
std::string readWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string resourceOf(const std::string& uri) {
  char scheme[32], user[64], host[256], resource[1024];
  int port = 0;
  httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof(scheme), user, sizeof(user), host, sizeof(host),
                  &port, resource, sizeof(resource));
  return resource;
}

// Under LeakSanitizer the application also has PAPPL's own leaks to
// ignore: its suppressions are the run's and pappl_leaks.txt together.
void addLeakSuppressions(std::vector<std::string>& variables, const test::TempDir& dir) {
  // Makes sure there is an LSAN_OPTIONS entry, so that the loop below has one to extend.
  bool present = false;
  for (const std::string& variable : variables) present = present || variable.rfind("LSAN_OPTIONS=", 0) == 0;
  if (!present) variables.push_back("LSAN_OPTIONS=");
  for (std::string& variable : variables) {
    if (variable.rfind("LSAN_OPTIONS=", 0) != 0) continue;
    // The character before the name must be "=" or ":", so that only an option called exactly
    // "suppressions" matches; its value ends at the next colon.
    const std::regex given("([=:])suppressions=([^:]*)");
    std::smatch match;
    const std::string combined = dir.file("leak_suppressions.txt");
    std::ofstream out(combined);
    if (std::regex_search(variable, match, given)) out << readWhole(match[2].str());
    out << "\n" << readWhole(std::string(VELTRA_APP_TESTS_DIR) + "/pappl_leaks.txt");
    // A suppressions option already given is pointed at the combined file, otherwise one is
    // appended: "LSAN_OPTIONS=a=1" becomes "LSAN_OPTIONS=a=1:suppressions=FILE", while a bare
    // "LSAN_OPTIONS=" needs no colon. This has to follow the copying above, which still reads the
    // old path from the variable.
    variable = std::regex_search(variable, match, given)
                   ? std::regex_replace(variable, given, "$1suppressions=" + combined)
                   : variable + (variable.back() == '=' ? "" : ":") + "suppressions=" + combined;
  }
}

}  // namespace

// Binds to port 0, for which the kernel picks a free port, and asks getsockname which one it was.
// The socket is closed again so that the server can bind the port itself.
int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// The port is chosen once and kept, so a server started again after stop() or crash() has the same
// URIs.
AppServer::AppServer(std::vector<std::string> serverOptions) : serverOptions_(std::move(serverOptions)) {
  mkdir(outputDirectory().c_str(), 0755);
  port_ = freeLoopbackPort();
  start();
}

AppServer::~AppServer() { stop(); }

std::vector<std::string> appEnvironment(const test::TempDir& dir) {
  std::vector<std::string> variables;
  std::string preload = VELTRA_FAKE_USB_PATH;
  std::string asanOptions = "verify_asan_link_order=0";
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "SNAP_COMMON=", 12) == 0 || std::strncmp(*variable, "TMPDIR=", 7) == 0) continue;
    if (std::strncmp(*variable, "LD_PRELOAD=", 11) == 0) {
      preload = std::string(*variable + 11) + ":" + preload;
      continue;
    }
    if (std::strncmp(*variable, "ASAN_OPTIONS=", 13) == 0) {
      asanOptions = std::string(*variable + 13) + ":" + asanOptions;
      continue;
    }
    variables.emplace_back(*variable);
  }
  // The local socket, the state and the spool of this server alone.
  variables.push_back("SNAP_COMMON=" + dir.path());
  variables.push_back("TMPDIR=" + dir.path());
  // And its USB bus: the printers a test plugs in, none of the machine's.
  // GCC's AddressSanitizer, which asks to be loaded first, is told not to
  // mind the stand-in loaded ahead of it.
  variables.push_back("LD_PRELOAD=" + preload);
  variables.push_back("VELTRA_USB_PRINTERS=" + dir.file("usb-printers"));
  variables.push_back("ASAN_OPTIONS=" + asanOptions);
  addLeakSuppressions(variables, dir);
  return variables;
}

std::vector<std::string> AppServer::environment() const { return appEnvironment(dir_); }

void AppServer::start() {
  // A second server would find the first on the local socket and end, and
  // the first would be left running unseen.
  if (running()) return;
  std::vector<std::string> arguments{VELTRA_APP_PATH, "server", "-o", "server-port=" + std::to_string(port_),
                                     "-o", "log-level=debug", "-o", "log-file=" + dir_.file("log")};
  for (const std::string& option : serverOptions_) {
    arguments.push_back("-o");
    arguments.push_back(option);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, dir_.file("server.out").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_ = spawn(arguments, environment(), &actions);
  posix_spawn_file_actions_destroy(&actions);

  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end) {
    if (portAnswers(port_)) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the server ended at its start: " + readWhole(dir_.file("server.out")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  throw std::runtime_error("the server does not answer on its port");
}

// True if no server was running or it ended within 30 seconds of SIGTERM; its exit status is not
// looked at. One that had to be killed gives false.
bool AppServer::stop() {
  if (pid_ <= 0) return true;
  // PAPPL shuts down cleanly on SIGTERM and saves its state.
  kill(pid_, SIGTERM);
  const bool stopped = waitFor(pid_, 30) != -1;
  if (!stopped) {
    kill(pid_, SIGKILL);
    waitFor(pid_, 10);
  }
  pid_ = -1;
  return stopped;
}

// SIGKILL cannot be caught, so the server gets no chance to save anything. The directory and port
// stay, and start() can then run on what was left on disk.
void AppServer::crash() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitFor(pid_, 10);
  pid_ = -1;
}

std::string AppServer::printerUri(const std::string& printer) const {
  return "ipp://localhost:" + std::to_string(port_) + "/ipp/print/" + printer;
}

std::string AppServer::webUrl(const std::string& path) const {
  return "http://localhost:" + std::to_string(port_) + path;
}

std::string AppServer::log() const { return readWhole(dir_.file("log")); }

std::string AppServer::usbPrintersFile() const { return dir_.file("usb-printers"); }

// An empty `environment` stands for the caller's own. Standard output and standard error come back
// together in the order written, and exitStatus is set only if the program exited by itself.
CommandResult runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  std::vector<std::string> variables = environment;
  if (variables.empty())
    for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
  int output[2];
  // O_CLOEXEC keeps the pipe's own two descriptors out of the child, while the copies made by
  // adddup2 stay open there.
  if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  pid_t pid = spawn(arguments, variables, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before the loop, or read would never see the end of the
  // output. Reading comes before waiting because a child that fills the pipe would otherwise block
  // and never exit.
  close(output[1]);
  CommandResult result;
  char chunk[4096];
  ssize_t n;
  while ((n = read(output[0], chunk, sizeof(chunk))) > 0) result.output.append(chunk, static_cast<std::size_t>(n));
  close(output[0]);
  int status = waitFor(pid, 240);
  if (status == -1) {
    kill(pid, SIGKILL);
    waitFor(pid, 10);
  } else if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  }
  return result;
}

// Runs with the server's environment, so the sub-command uses the same SNAP_COMMON and TMPDIR as
// the server.
CommandResult AppServer::command(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{VELTRA_APP_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, environment());
}

void AppServer::addFilePrinter(const std::string& printer) {
  CommandResult added = command({"add", "-d", printer, "-m", "veltra_203dpi", "-v", "file://" + outputDirectory()});
  if (added.exitStatus != 0) throw std::runtime_error("add failed: " + added.output);
}

// Sends one operation over a connection of its own. Null means no connection or no response;
// otherwise the caller frees the result with ippDelete. The request itself is freed by
// cupsDoFileRequest.
ipp_t* AppServer::request(ipp_op_t operation, const std::string& uri, const Attributes& attributes,
                          const std::string& document) const {
  http_t* http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
  if (http == nullptr) return nullptr;
  ipp_t* request = ippNewRequest(operation);
  const bool system = uri.find("/ipp/system") != std::string::npos;
  // IPP wants the target URI right after the charset and language that ippNewRequest adds, so the
  // caller's attributes come last.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, system ? "system-uri" : "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
  if (attributes) attributes(request);
  ipp_t* response =
      cupsDoFileRequest(http, request, resourceOf(uri).c_str(), document.empty() ? nullptr : document.c_str());
  httpClose(http);
  return response;
}

// Returns the job's id, or 0 if the job was refused or no response came; `status`, if given, tells
// more, with IPP_STATUS_ERROR_INTERNAL standing for no response.
int AppServer::printFile(const std::string& path, const std::string& format, const Attributes& attributes,
                         ipp_status_t* status, const std::string& printer) const {
  ipp_t* response = request(
      IPP_OP_PRINT_JOB, printerUri(printer),
      [&](ipp_t* request) {
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format.c_str());
        if (attributes) attributes(request);
      },
      path);
  if (status != nullptr) *status = response != nullptr ? ippGetStatusCode(response) : IPP_STATUS_ERROR_INTERNAL;
  int id = 0;
  // The successful status codes are the lowest ones, up to this constant.
  if (response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE)
    if (ipp_attribute_t* jobId = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) id = ippGetInteger(jobId, 0);
  ippDelete(response);
  return id;
}

// Asks every 50 ms until the job has ended. On a timeout it returns the last state seen, so the
// caller must check the state. A request without a response is simply tried again.
JobOutcome AppServer::waitForJob(int jobId, const std::string& printer, int timeoutSeconds) const {
  JobOutcome outcome;
  const auto end = Clock::now() + std::chrono::seconds(timeoutSeconds);
  while (Clock::now() < end) {
    ipp_t* response = request(IPP_OP_GET_JOB_ATTRIBUTES, printerUri(printer), [&](ipp_t* request) {
      ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    });
    if (response != nullptr) {
      char text[1024];
      if (ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        outcome.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
      if (ipp_attribute_t* message = ippFindAttribute(response, "job-state-message", IPP_TAG_TEXT))
        outcome.message = ippGetString(message, 0, nullptr);
      if (ipp_attribute_t* reasons = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
        ippAttributeString(reasons, text, sizeof(text));
        outcome.reasons = text;
      }
      ippDelete(response);
      // Canceled, aborted and completed are the highest job states (7, 8 and 9), and a job does
      // not leave them.
      if (outcome.state >= IPP_JSTATE_CANCELED) return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return outcome;
}

// Reads from the directory that addFilePrinter() gave the printer as its device.
std::vector<std::uint8_t> printedBytes(const AppServer& server, const std::string& jobName) {
  return test::readFile(server.outputDirectory() + "/" + jobName + ".prn");
}

namespace {

// Hundredths of a millimetre in dots at 203 dpi, to the nearest dot.
unsigned dots(int hundredths) { return static_cast<unsigned>((hundredths * 203 + 1270) / 2540); }

}  // namespace

// 0 for a size name CUPS does not know. A width of 58 mm is 5800 hundredths: (5800 * 203 + 1270) /
// 2540 gives 464 dots, from 463.5.
unsigned mediaWidthDots(const std::string& media) {
  pwg_media_t* size = pwgMediaForPWG(media.c_str());
  return size != nullptr ? dots(size->width) : 0;
}

unsigned mediaLengthDots(const std::string& media) {
  pwg_media_t* size = pwgMediaForPWG(media.c_str());
  return size != nullptr ? dots(size->length) : 0;
}

namespace {

// `Page` needs a width and a height in dots and its packed rows, top down. `rows` must hold height
// times cupsBytesPerLine bytes to match the header.
template <typename Page>
std::vector<std::uint8_t> writePwg(const std::vector<Page>& pages, const std::string& media, const char* type,
                                   unsigned bitsPerDot, cups_mode_t mode = CUPS_RASTER_WRITE_PWG) {
  std::vector<std::uint8_t> out;
  cups_raster_t* raster = cupsRasterOpenIO(appendTo, &out, mode);
  for (const Page& page : pages) {
    cups_page_header2_t header;
    cupsRasterInitPWGHeader(&header, pwgMediaForPWG(media.c_str()), type, 203, 203, "one-sided", nullptr);
    // The header was filled in for the medium's full size; the page's own size replaces it, so a
    // test can send a page that differs from its medium. Rows are padded to whole bytes: 812 dots
    // take 102 bytes at one bit and 812 at eight.
    header.cupsWidth = page.width;
    header.cupsHeight = page.height;
    header.cupsBytesPerLine = (page.width * bitsPerDot + 7) / 8;
    header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pages.size());
    cupsRasterWriteHeader2(raster, &header);
    // A copy, because cupsRasterWritePixels takes a pointer to bytes it may change.
    std::vector<std::uint8_t> rows(page.rows);
    if (!rows.empty()) cupsRasterWritePixels(raster, rows.data(), static_cast<unsigned>(rows.size()));
  }
  cupsRasterClose(raster);
  return out;
}

}  // namespace

std::vector<std::uint8_t> makePwgRaster(const std::vector<test::RasterPage>& pages, const std::string& media) {
  return writePwg(pages, media, "black_1", 1);
}

std::vector<std::uint8_t> makeGreyPwgRaster(const std::vector<GreyPage>& pages, const std::string& media) {
  return writePwg(pages, media, "sgray_8", 8);
}

std::vector<std::uint8_t> makeGreyAppleRaster(const std::vector<GreyPage>& pages, const std::string& media) {
  return writePwg(pages, media, "sgray_8", 8, CUPS_RASTER_WRITE_APPLE);
}

}  // namespace veltra::apptest
