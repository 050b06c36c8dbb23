#include "e2e/private_cups.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace veltra::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartLimit = 20s;
constexpr auto kStopLimit = 15s;
constexpr auto kPollInterval = 50ms;
constexpr int kPortAttempts = 5;

// ---------------------------------------------------------------------------
// Clean-up when the test process is killed or crashes: the handler stops
// cupsd and removes the directory with async-signal-safe calls only, then
// lets the signal take its course. cupsd also gets SIGTERM when the test
// process dies without a chance to run it (PR_SET_PDEATHSIG).

volatile std::sig_atomic_t gCupsd = -1;
char gRoot[PATH_MAX] = {};
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS};
struct sigaction gPrevious[std::size(kFatalSignals)];

bool reapWithin(pid_t pid, int tenthsOfSecond) {
  for (int i = 0; i < tenthsOfSecond; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    struct timespec tenth {0, 100'000'000};
    nanosleep(&tenth, nullptr);
  }
  return false;
}

extern "C" void cleanUpAndDie(int number) {
  const pid_t cupsd = gCupsd;
  if (cupsd > 0) {
    kill(cupsd, SIGTERM);
    if (!reapWithin(cupsd, 100)) {
      kill(cupsd, SIGKILL);
      waitpid(cupsd, nullptr, 0);
    }
  }
  if (gRoot[0] != '\0') {
    const pid_t rm = fork();
    if (rm == 0) {
      execl("/bin/rm", "rm", "-rf", gRoot, static_cast<char*>(nullptr));
      _exit(127);
    }
    if (rm > 0) waitpid(rm, nullptr, 0);
  }
  raise(number);  // the handler was installed with SA_RESETHAND
}

void armCleanUp(const std::string& root) {
  std::strncpy(gRoot, root.c_str(), sizeof gRoot - 1);
  struct sigaction action {};
  action.sa_handler = cleanUpAndDie;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &action, &gPrevious[i]);
}

void disarmCleanUp() {
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &gPrevious[i], nullptr);
  gRoot[0] = '\0';
  gCupsd = -1;
}

// ---------------------------------------------------------------------------

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A filter that a scheduler started by root runs must be a root-owned file
// that nobody else can write (a scheduler of another user runs everything
// as that user, and checks no owner). Whatever stands at `to` is replaced,
// never written through: a link there may lead to the system's own copy.
void installProgram(const std::string& from, const std::string& to) {
  fs::remove(to);
  fs::copy_file(from, to);
  if ((geteuid() == 0 && chown(to.c_str(), 0, 0) != 0) || chmod(to.c_str(), 0755) != 0)
    throw std::runtime_error("cannot make " + to + " a root-owned program");
}

// The group whose members may change the scheduler's queues: root's, or
// that of the user who started it.
std::string systemGroup() {
  if (geteuid() == 0) return "root";
  const group* own = getgrgid(getegid());
  if (own == nullptr) throw std::runtime_error("the test's group has no name");
  return own->gr_name;
}

int freeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (s >= 0) close(s);
  if (port == 0) throw std::runtime_error("no free port on 127.0.0.1");
  return port;
}

bool endState(ipp_jstate_t state) {
  return state == IPP_JSTATE_STOPPED || state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED ||
         state == IPP_JSTATE_COMPLETED;
}

std::string commandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& word : argv) line += (line.empty() ? "" : " ") + word;
  return line;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    std::vector<char*> args;
    for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  CommandResult result;
  char chunk[4096];
  ssize_t n;
  while ((n = read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) result.output.append(chunk, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

const char* jobStateName(ipp_jstate_t state) { return ippEnumString("job-state", state); }

std::string describe(const JobEnd& end) {
  std::string text = std::string("job ") + jobStateName(end.state) + ", queue " +
                     ippEnumString("printer-state", end.printerState);
  if (!end.requestError.empty()) text += "; last failed request: " + end.requestError;
  return text;
}

PrivateCups::PrivateCups() {
  if (const char* model = std::getenv(kInstalledModelVariable)) installedModel_ = model;
  makeLayout();
  armCleanUp(root_);
  try {
    startOnFreePort();
  } catch (...) {
    stop();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    disarmCleanUp();
    throw;
  }
}

void PrivateCups::startOnFreePort() {
  makeServerBin();
  // AppArmor, where it is on, confines the program at /usr/sbin/cupsd to the
  // system's directories: it would not run filters from a private ServerBin.
  // The scheduler runs as a copy of its own, which no profile names.
  installProgram(VELTRA_CUPSD, cupsd());
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    // A port that another process took in the meantime is only missing from
    // cupsd's log; it then runs without it, so try another.
    const int port = freeLoopbackPort();
    writeConfiguration(port);
    if (attempt == 0) {
      const CommandResult check = runCommand({cupsd(), "-t", "-c", fileIn("cupsd.conf"), "-s",
                                              fileIn("cups-files.conf")});
      if (check.status != 0) throw std::runtime_error("cupsd refuses the configuration:\n" + check.output);
    }
    if (start(port)) return;
  }
  throw std::runtime_error("cupsd did not come up on 127.0.0.1; its log:\n" + errorLog());
}

PrivateCups::~PrivateCups() {
  if (http_ != nullptr) httpClose(http_);
  stop();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  disarmCleanUp();
}

void PrivateCups::makeLayout() {
  char pattern[] = "/tmp/veltra-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  socket_ = root_ + "/cups.sock";
  sharedDir_ = root_ + "/shared";
  // mkdtemp makes the directory 0700; the filters run as lp and read the
  // ServerBin and the PPD below it.
  chmod(root_.c_str(), 0755);
  for (const char* dir :
       {"serverbin/filter", "serverbin/backend", "spool/tmp", "state", "cache", "log", "out", "shared"})
    fs::create_directories(root_ + "/" + dir);
  chmod(sharedDir_.c_str(), 01777);
}

void PrivateCups::makeServerBin() {
  const std::string system = VELTRA_SYSTEM_SERVERBIN;
  const std::string filters = root_ + "/serverbin/filter";
  // With the build's filter, an installed rastertoveltra stays out: the
  // jobs must not run it, and it must not be touched.
  for (const fs::directory_entry& entry : fs::directory_iterator(system + "/filter"))
    if (!installedModel_.empty() || entry.path().filename() != "rastertoveltra")
      fs::create_symlink(entry.path(), filters + "/" + entry.path().filename().string());
  // A socket: queue's jobs end in the system's socket backend. Debian keeps
  // it in backend-available and links into backend only those the
  // administrator chose.
  const std::string socketBackend =
      fs::exists(system + "/backend/socket") ? system + "/backend/socket" : system + "/backend-available/socket";
  if (fs::exists(socketBackend)) fs::create_symlink(socketBackend, root_ + "/serverbin/backend/socket");
  // A driverless queue's jobs go to the printer through the ipp backend.
  if (fs::exists(system + "/backend/ipp")) fs::create_symlink(system + "/backend/ipp", root_ + "/serverbin/backend/ipp");
  // cupsd starts every job process through daemon/cups-exec.
  fs::create_directory_symlink(system + "/daemon", root_ + "/serverbin/daemon");
  if (installedModel_.empty()) {
    installProgram(VELTRA_FILTER_PATH, filters + "/rastertoveltra");
  } else if (!fs::exists(filters + "/rastertoveltra")) {
    throw std::runtime_error("the installed driver has no rastertoveltra in " + system + "/filter");
  }
  installProgram(VELTRA_HELD_FILTER_PATH, filters + "/veltra-held-raster");
  installProgram(VELTRA_PACED_FILTER_PATH, filters + "/veltra-paced-raster");
}

void PrivateCups::writeConfiguration(int port) {
  writeText(fileIn("cupsd.conf"),
            "LogLevel debug\n"
            "MaxLogSize 0\n"
            "Listen 127.0.0.1:" + std::to_string(port) + "\n"
            "Listen " + socket_ + "\n"
            "Browsing No\n"
            "BrowseLocalProtocols none\n"
            "DefaultShared No\n"
            "WebInterface No\n"
            "PreserveJobHistory Yes\n"
            // A cancelled job whose filter stays is not killed within the
            // tests' limit for a cancel (30 s): it fails the test.
            "JobKillDelay 120\n"
            "<Location />\n"
            "  Order allow,deny\n"
            "  Allow localhost\n"
            "</Location>\n"
            "<Policy default>\n"
            "  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class "
            "CUPS-Set-Default>\n"
            "    AuthType Default\n"
            "    Require user @SYSTEM\n"
            "    Order deny,allow\n"
            "  </Limit>\n"
            "  <Limit All>\n"
            "    Order deny,allow\n"
            "  </Limit>\n"
            "</Policy>\n");
  writeText(fileIn("cups-files.conf"),
            "ServerRoot " + root_ + "\n"
            "ServerBin " + root_ + "/serverbin\n"
            "ServerKeychain " + root_ + "/ssl\n"
            "RequestRoot " + root_ + "/spool\n"
            "TempDir " + root_ + "/spool/tmp\n"
            "StateDir " + root_ + "/state\n"
            "CacheDir " + root_ + "/cache\n"
            "AccessLog " + root_ + "/log/access_log\n"
            "ErrorLog " + root_ + "/log/error_log\n"
            "PageLog " + root_ + "/log/page_log\n"
            "Printcap " + root_ + "/printcap\n"
            "SystemGroup " + systemGroup() + "\n"
            "FileDevice Yes\n"
            "SetEnv VELTRA_HELD_MARK " + heldMark() + "\n"
            "SetEnv VELTRA_PAGE_PAUSE_MS " + std::to_string(kPagePause.count()) + "\n"
            // A sanitizer build's filter reports under cupsd as it does in
            // the other tests.
            "PassEnv ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS\n");
  // cupsd reads extra types and conversions from its ServerRoot: the held
  // and the paced raster go to CUPS raster through the test's pre-filters.
  writeText(fileIn("local.types"), std::string(kHeldRasterType) + "\n" + kPacedRasterType + "\n");
  writeText(fileIn("local.convs"),
            std::string(kHeldRasterType) + " application/vnd.cups-raster 0 veltra-held-raster\n" +
                kPacedRasterType + " application/vnd.cups-raster 0 veltra-paced-raster\n");
}

bool PrivateCups::start(int port) {
  std::error_code ignored;
  fs::remove(root_ + "/log/error_log", ignored);
  const pid_t parent = getpid();
  const std::string output = root_ + "/log/cupsd.out";
  const std::string program = cupsd(), conf = fileIn("cupsd.conf"), files = fileIn("cups-files.conf");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execl(program.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  cupsd_ = pid;
  gCupsd = pid;

  const std::string socketLine = "Listening to " + socket_;
  const std::string portLine = "Listening to 127.0.0.1:" + std::to_string(port) + " ";
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(cupsd_, nullptr, WNOHANG) == cupsd_) {
      cupsd_ = -1;
      gCupsd = -1;
      throw std::runtime_error("cupsd ended at start:\n" + readText(output) + errorLog());
    }
    // cupsd opens its listeners in the order of cupsd.conf, the port first.
    const std::string log = errorLog();
    if (log.find(socketLine) != std::string::npos) {
      if (log.find(portLine) != std::string::npos) {
        port_ = port;
        return true;
      }
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  stop();
  return false;
}

void PrivateCups::stop() {
  if (cupsd_ <= 0) return;
  // cupsd ends the jobs still running before it exits.
  kill(cupsd_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  bool reaped = false;
  while (!reaped && std::chrono::steady_clock::now() < deadline) {
    reaped = waitpid(cupsd_, nullptr, WNOHANG) == cupsd_;
    if (!reaped) std::this_thread::sleep_for(kPollInterval);
  }
  if (!reaped) {
    kill(cupsd_, SIGKILL);
    waitpid(cupsd_, nullptr, 0);
  }
  cupsd_ = -1;
  gCupsd = -1;
}

std::string PrivateCups::errorLog() const { return readText(root_ + "/log/error_log"); }

std::string PrivateCups::schedulerState() const {
  constexpr std::size_t kLogLines = 30;
  // Looked at without reaping it: stop() still waits for it.
  siginfo_t ended{};
  const bool running = cupsd_ > 0 &&
                       waitid(P_PID, static_cast<id_t>(cupsd_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       ended.si_pid == 0;
  std::istringstream log(errorLog());
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  std::string text = std::string("cupsd ") + (running ? "is running" : "has ended") + "; the end of its log:\n";
  for (std::size_t i = lines.size() > kLogLines ? lines.size() - kLogLines : 0; i < lines.size(); ++i)
    text += lines[i] + "\n";
  return text;
}

std::string PrivateCups::addQueue(const std::string& queue) {
  const std::string device = root_ + "/out/" + queue + ".prn";
  addQueueWithDevice(queue, "file:" + device);
  return device;
}

std::string PrivateCups::socketDevice(int port) {
  // The socket backend's options: it gives up on a printer that takes no
  // connection within 10 s instead of retrying for a week, and sends the
  // printer no SNMP queries. It still waits, after the last byte, until the
  // printer closes the connection (waiteof), and it ignores SIGTERM while it
  // copies the job, so that what the filter wrote reaches the printer.
  return "socket://127.0.0.1:" + std::to_string(port) + "/?contimeout=10&snmp=false";
}

void PrivateCups::addSocketQueue(const std::string& queue, int port) {
  if (!fs::exists(root_ + "/serverbin/backend/socket"))
    throw std::runtime_error(std::string("CUPS's socket backend is in neither backend nor backend-available of ") +
                             VELTRA_SYSTEM_SERVERBIN);
  addQueueWithDevice(queue, socketDevice(port));
}

void PrivateCups::addQueueWithDevice(const std::string& queue, const std::string& deviceUri) {
  if (installedModel_.empty()) {
    runLpadmin(queue, deviceUri, {"-P", VELTRA_PPD_PATH});
  } else {
    runLpadmin(queue, deviceUri, {"-m", installedModel_});
  }
}

void PrivateCups::addDriverlessQueue(const std::string& queue, const std::string& printerUri) {
  if (!fs::exists(root_ + "/serverbin/backend/ipp"))
    throw std::runtime_error(std::string("CUPS's ipp backend is not in ") + VELTRA_SYSTEM_SERVERBIN + "/backend");
  runLpadmin(queue, printerUri, {"-m", "everywhere"});
  // The scheduler asks the printer and writes the PPD after lpadmin has its
  // answer; the queue is ready once the log says so.
  const std::string ready = "Printer \"" + queue + "\" is now available.";
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (errorLog().find(ready) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("no PPD for the driverless queue " + queue + " from " + printerUri + "; " +
                               schedulerState());
    std::this_thread::sleep_for(kPollInterval);
  }
}

void PrivateCups::runLpadmin(const std::string& queue, const std::string& deviceUri,
                             const std::vector<std::string>& model) {
  // abort-job: a job whose filter fails ends as aborted instead of stopping the queue.
  std::vector<std::string> argv{VELTRA_LPADMIN, "-h", socket_, "-p", queue, "-E", "-v", deviceUri,
                                "-o", "printer-error-policy=abort-job"};
  argv.insert(argv.end(), model.begin(), model.end());
  const CommandResult added = runCommand(argv);
  if (added.status != 0)
    throw std::runtime_error(commandLine(argv) + " failed:\n" + added.output + schedulerState());
}

void PrivateCups::setQueueOption(const std::string& queue, const std::string& option) {
  const std::vector<std::string> argv{VELTRA_LPADMIN, "-h", socket_, "-p", queue, "-o", option};
  const CommandResult set = runCommand(argv);
  if (set.status != 0) throw std::runtime_error(commandLine(argv) + " failed:\n" + set.output + schedulerState());
}

int PrivateCups::print(const std::string& queue, const std::string& file, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{VELTRA_LP, "-h", socket_, "-d", queue};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(file);
  const CommandResult printed = runCommand(argv);
  std::smatch id;
  const std::regex requestId("request id is \\S+-([0-9]+)");
  if (printed.status != 0 || !std::regex_search(printed.output, id, requestId))
    throw std::runtime_error(commandLine(argv) + " failed:\n" + printed.output);
  return std::stoi(id[1]);
}

void PrivateCups::cancel(int jobId) {
  const std::vector<std::string> argv{VELTRA_CANCEL, "-h", socket_, std::to_string(jobId)};
  const CommandResult cancelled = runCommand(argv);
  if (cancelled.status != 0) throw std::runtime_error(commandLine(argv) + " failed:\n" + cancelled.output);
}

ipp_t* PrivateCups::ippRequest(ipp_t* request, const std::string& resource) {
  if (http_ == nullptr)
    http_ = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
  if (http_ == nullptr) {
    ippDelete(request);
    return nullptr;
  }
  ipp_t* answer = cupsDoRequest(http_, request, resource.c_str());
  // No answer at all: the next request starts on a new connection.
  if (answer == nullptr) {
    httpClose(http_);
    http_ = nullptr;
  }
  return answer;
}

JobEnd PrivateCups::waitForEnd(const std::string& queue, int jobId, std::chrono::seconds limit) {
  const std::string printerUri = "ipp://localhost:" + std::to_string(port_) + "/printers/" + queue;
  JobEnd end;
  // A request that fails, or whose answer lacks the attribute, is noted.
  auto failed = [&end](const char* what, ipp_t* answer) {
    end.requestError = std::string(what) + ": " +
                       (answer == nullptr ? "no answer" : ippErrorString(ippGetStatusCode(answer))) + " (" +
                       cupsLastErrorString() + ")";
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* job = ippRequest(request, "/");
    if (ipp_attribute_t* state = ippFindAttribute(job, "job-state", IPP_TAG_ENUM)) {
      end.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
      if (ipp_attribute_t* done = ippFindAttribute(job, "job-impressions-completed", IPP_TAG_INTEGER))
        end.impressionsCompleted = ippGetInteger(done, 0);
    } else {
      failed("Get-Job-Attributes", job);
    }
    ippDelete(job);
    if (endState(end.state)) {
      // A cancelled job has its end state at once; its processes may still be
      // writing. The queue is busy until the last of them has gone.
      request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
      ipp_t* printer = ippRequest(request, "/");
      if (ipp_attribute_t* state = ippFindAttribute(printer, "printer-state", IPP_TAG_ENUM)) {
        end.printerState = static_cast<ipp_pstate_t>(ippGetInteger(state, 0));
      } else {
        end.printerState = IPP_PSTATE_PROCESSING;
        failed("Get-Printer-Attributes", printer);
      }
      ippDelete(printer);
      if (end.printerState != IPP_PSTATE_PROCESSING) {
        end.ended = true;
        return end;
      }
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return end;
}

std::optional<int> PrivateCups::loggedPages(int jobId) const {
  // "queue user job-id [date] total pages ...", one line per job.
  const std::regex line("^\\S+ \\S+ " + std::to_string(jobId) + " \\[[^\\]]*\\] total ([0-9]+)");
  std::istringstream log(readText(root_ + "/log/page_log"));
  std::string text;
  std::smatch match;
  while (std::getline(log, text))
    if (std::regex_search(text, match, line)) return std::stoi(match[1]);
  return std::nullopt;
}

std::string PrivateCups::jobLog(int jobId) const {
  const std::string tag = "[Job " + std::to_string(jobId) + "]";
  std::istringstream log(errorLog());
  std::string line, lines;
  while (std::getline(log, line))
    if (line.find(tag) != std::string::npos && line.find("envp[") == std::string::npos) lines += line + "\n";
  return lines;
}

}  // namespace veltra::e2e
