#include "printer_app/renderer_box.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace veltra::app {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPollStep{200};
constexpr milliseconds kBlindStep{10};
constexpr milliseconds kTermGrace{300};
constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kErrorsKept = 2048;
constexpr int kPipeSize = 1 << 20;

// The steps of the child's way to exec, for the server's log when one fails.
enum ChildStep : int { kStepGroup = 1, kStepParent, kStepDescriptors, kStepLimits, kStepDirectory, kStepUser, kStepExec };

const char* stepName(int step) {
  switch (step) {
    case kStepGroup: return "its process group";
    case kStepParent: return "its parent";
    case kStepDescriptors: return "its descriptors";
    case kStepLimits: return "its limits";
    case kStepDirectory: return "its directory";
    case kStepUser: return "its user";
    default: return "exec";
  }
}

// Everything the child needs, made before fork: after it, in a server with
// threads, the child may only make system calls.
struct ChildPlan {
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* directory;
  int devNull;
  int output;
  int errors;
  int status;
  pid_t parent;
  BoxUser user;
  RendererLimits limits;
};

[[noreturn]] void failChild(int status, int step) {
  const int report[2] = {step, errno};
  [[maybe_unused]] ssize_t written = write(status, report, sizeof(report));
  _exit(127);
}

[[noreturn]] void runChild(const ChildPlan& plan) {
  // Its own process group: the server kills the renderer and anything it started at once.
  if (setpgid(0, 0) != 0) failChild(plan.status, kStepGroup);
  // A server that dies takes its renderer with it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != plan.parent) failChild(plan.status, kStepParent);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard{};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &standard, nullptr);

  // Standard input, output and error, and the status pipe at 3 until exec; nothing else.
  if (dup2(plan.devNull, STDIN_FILENO) < 0 || dup2(plan.output, STDOUT_FILENO) < 0 ||
      dup2(plan.errors, STDERR_FILENO) < 0 || dup2(plan.status, 3) < 0 || fcntl(3, F_SETFD, FD_CLOEXEC) != 0)
    failChild(plan.status, kStepDescriptors);
  if (syscall(SYS_close_range, 4U, ~0U, 0U) != 0)
    for (int fd = 4; fd < 65536; ++fd) close(fd);
  const int status = 3;

  const rlim_t memory = static_cast<rlim_t>(plan.limits.memoryBytes);
  const rlimit addressSpace{memory, memory};
  // SIGXCPU at the limit, SIGKILL two seconds later should it be caught.
  const rlimit cpu{plan.limits.cpuSeconds, static_cast<rlim_t>(plan.limits.cpuSeconds) + 2};
  const rlimit noCore{0, 0};
  // Files it may write (scratch bands in its directory) no larger than its memory.
  const rlimit fileSize{memory, memory};
  if (setrlimit(RLIMIT_AS, &addressSpace) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0 ||
      setrlimit(RLIMIT_CORE, &noCore) != 0 || setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
    failChild(status, kStepLimits);
  if (chdir(plan.directory) != 0) failChild(status, kStepDirectory);

  if (plan.user.change) {
    // No network and no shared memory of the host's where the kernel lets
    // root have namespaces of its own (a container may not): a renderer
    // taken over cannot reach the server's port or another host.
    unshare(CLONE_NEWNET | CLONE_NEWIPC);
    // The kernel's own calls: they change this one thread, which is all the child has.
    if (syscall(SYS_setgroups, 0, nullptr) != 0 ||
        syscall(SYS_setresgid, plan.user.gid, plan.user.gid, plan.user.gid) != 0 ||
        syscall(SYS_setresuid, plan.user.uid, plan.user.uid, plan.user.uid) != 0)
      failChild(status, kStepUser);
    // No way back to root.
    if (syscall(SYS_setresuid, 0, 0, 0) == 0 || getuid() != plan.user.uid || geteuid() != plan.user.uid)
      failChild(status, kStepUser);
  }
  // Nothing it runs can gain privileges (set-user-id programs).
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) failChild(status, kStepUser);
  execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  failChild(status, kStepExec);
}

// The same descriptor numbered 10 or above: the child moves its own to 0 to
// 3, which must not overwrite one it has still to move (a server started
// with standard input closed has its pipes there).
UniqueFd lifted(UniqueFd fd) {
  if (!fd || fd.get() >= 10) return fd;
  return UniqueFd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 10));
}

bool searchableBy(const struct stat& info, const BoxUser& user) {
  if (info.st_uid == user.uid) return (info.st_mode & S_IXUSR) != 0;
  if (info.st_gid == user.gid) return (info.st_mode & S_IXGRP) != 0;
  return (info.st_mode & S_IXOTH) != 0;
}

// True when the box's user can reach into `directory` along its path.
bool reachableBy(const std::string& directory, const BoxUser& user) {
  if (!user.change) return true;
  char* resolved = realpath(directory.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string path = resolved;
  std::free(resolved);
  for (std::size_t end = 0; end != std::string::npos;) {
    end = path.find('/', end + 1);
    const std::string part = end == std::string::npos ? path : path.substr(0, std::max<std::size_t>(end, 1));
    struct stat info{};
    if (stat(part.c_str(), &info) != 0 || !searchableBy(info, user)) return false;
  }
  return true;
}

// Removes everything below the open directory `dirFd` through descriptors
// alone, so a link made inside is removed, never followed.
void removeContents(int dirFd) {
  const int listFd = dup(dirFd);
  if (listFd < 0) return;
  DIR* listing = fdopendir(listFd);
  if (listing == nullptr) {
    close(listFd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  closedir(listing);
  for (const std::string& name : names) {
    if (unlinkat(dirFd, name.c_str(), 0) == 0) continue;
    UniqueFd child(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) continue;
    removeContents(child.get());
    child.reset();
    unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

BoxUser boxUser() {
  BoxUser user;
  user.uid = getuid();
  user.gid = getgid();
  if (user.uid != 0 && geteuid() != 0) return user;
  user.change = true;
  user.uid = 65534;
  user.gid = 65534;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> text(4096);
  if (getpwnam_r("nobody", &entry, text.data(), text.size(), &found) == 0 && found != nullptr && found->pw_uid != 0) {
    user.uid = found->pw_uid;
    user.gid = found->pw_gid;
  }
  return user;
}

bool PrivateDirectory::create(const std::string& base, const BoxUser& user, std::string& error) {
  remove();
  std::string pattern = base + "/veltra-render-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a directory in " + base + ": " + std::strerror(errno);
    return false;
  }
  path_ = pattern;
  fd_.reset(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd_ || (user.change && fchown(fd_.get(), user.uid, user.gid) != 0)) {
    error = "cannot prepare " + path_ + ": " + std::strerror(errno);
    remove();
    return false;
  }
  return true;
}

void PrivateDirectory::remove() {
  if (path_.empty()) return;
  if (fd_) removeContents(fd_.get());
  rmdir(path_.c_str());
  fd_.reset();
  path_.clear();
}

Box::Box(const RendererLimits& limits, std::string tempBase, StopAsked stop)
    : limits_(limits), tempBase_(std::move(tempBase)), stop_(std::move(stop)), user_(boxUser()) {}

Box::~Box() {
  kill();
  directory_.remove();
}

bool Box::prepare(std::string& error) {
  // The server's temporary directory may be its own (mode 0700): the
  // renderer's user could not reach a directory inside it.
  const std::string base = reachableBy(tempBase_, user_) ? tempBase_ : "/tmp";
  return directory_.create(base, user_, error);
}

std::string Box::copyIn(int source, off_t offset, const std::string& name, std::string& error) {
  UniqueFd copy(openat(directory_.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400));
  if (!copy || (user_.change && fchown(copy.get(), user_.uid, user_.gid) != 0)) {
    error = "cannot make the document's copy: " + std::string(std::strerror(errno));
    return {};
  }
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    if (stop_ && stop_()) {
      error = "stopped";
      return {};
    }
    const ssize_t n = pread(source, chunk.data(), chunk.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read the document: " + std::string(std::strerror(errno));
      return {};
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(copy.get(), chunk.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        error = "cannot copy the document: " + std::string(std::strerror(errno));
        return {};
      }
      done += w;
    }
    offset += n;
  }
  return directory_.path() + "/" + name;
}

bool Box::start(const std::vector<std::string>& arguments, std::string& error) {
  if (arguments.empty() || arguments[0].empty() || arguments[0][0] != '/' || directory_.path().empty()) {
    error = "nothing to start";
    return false;
  }
  int out[2], err[2], status[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  UniqueFd outRead(out[0]), outWrite(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  UniqueFd errRead(err[0]), errWrite(err[1]);
  if (pipe2(status, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  UniqueFd statusRead(status[0]), statusWrite(status[1]);
  UniqueFd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull) {
    error = std::strerror(errno);
    return false;
  }
  outWrite = lifted(std::move(outWrite));
  errWrite = lifted(std::move(errWrite));
  statusWrite = lifted(std::move(statusWrite));
  devNull = lifted(std::move(devNull));
  if (!outWrite || !errWrite || !statusWrite || !devNull) {
    error = std::strerror(errno);
    return false;
  }
  // Room for a band of rows at a time; a smaller pipe works as well.
  fcntl(outRead.get(), F_SETPIPE_SZ, kPipeSize);

  std::vector<std::string> environment{"PATH=/usr/bin:/bin", "TMPDIR=" + directory_.path(),
                                       "TMP=" + directory_.path(), "TEMP=" + directory_.path()};
  std::vector<std::string> argumentCopy = arguments;
  ChildPlan plan{};
  for (std::string& argument : argumentCopy) plan.argv.push_back(argument.data());
  plan.argv.push_back(nullptr);
  for (std::string& variable : environment) plan.envp.push_back(variable.data());
  plan.envp.push_back(nullptr);
  plan.directory = directory_.path().c_str();
  plan.devNull = devNull.get();
  plan.output = outWrite.get();
  plan.errors = errWrite.get();
  plan.status = statusWrite.get();
  plan.parent = getpid();
  plan.user = user_;
  plan.limits = limits_;
  // Processor time is the job's, whichever of its children spends it: the
  // next child has what the ones before left (at least a second).
  const long spent = cpuSpent_ / 1000000;
  childCpuSeconds_ = spent + 1 >= static_cast<long>(limits_.cpuSeconds)
                         ? 1u
                         : limits_.cpuSeconds - static_cast<unsigned>(spent);
  plan.limits.cpuSeconds = childCpuSeconds_;

  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) runChild(plan);
  pid_ = pid;
  exited_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  // Also here, so the group exists whichever of the two runs first.
  setpgid(pid, pid);
  outWrite.reset();
  errWrite.reset();
  statusWrite.reset();

  // The status pipe closes at exec; a failed step writes why first.
  int report[2] = {0, 0};
  ssize_t n;
  do n = ::read(statusRead.get(), report, sizeof(report));
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    error = std::string("cannot set up ") + stepName(report[0]) + ": " + std::strerror(report[1]);
    kill();
    return false;
  }
  output_ = std::move(outRead);
  errorOutput_ = std::move(errRead);
  errorBytes_ = 0;
  fcntl(errorOutput_.get(), F_SETFL, O_NONBLOCK);
  buffer_.resize(kReadChunk);
  bufferStart_ = bufferEnd_ = 0;
  return true;
}

void Box::readErrors() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(errorOutput_.get(), chunk, sizeof(chunk));
    if (n > 0) {
      errorBytes_ += static_cast<std::size_t>(n);
      // Its first words (what went wrong) and its last (how it ended).
      errors_.append(chunk, static_cast<std::size_t>(n));
      if (errors_.size() > kErrorsKept)
        errors_ = errors_.substr(0, kErrorsKept / 2) + errors_.substr(errors_.size() - kErrorsKept / 2);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errorOutput_.reset();
    return;
  }
}

void Box::readWaitingErrors() {
  if (errorOutput_) readErrors();
}

Box::Read Box::waitOnce(bool wantOutput) {
  if (stop_ && stop_()) {
    stopped_ = true;
    kill();
    return Read::Stopped;
  }
  const auto limit = std::chrono::seconds(limits_.waitSeconds);
  if (waited_ >= limit) {
    timeLimit_ = true;
    kill();
    return Read::TimeLimit;
  }
  // Waiting for its end, the child's pidfd wakes the wait when it exits;
  // without one (an old kernel), short steps.
  pollfd fds[3] = {{wantOutput && output_ ? output_.get() : -1, POLLIN, 0},
                   {errorOutput_.get(), POLLIN, 0},
                   {wantOutput ? -1 : exited_.get(), POLLIN, 0}};
  const bool blind = !wantOutput && !exited_;
  const auto step = std::min<Clock::duration>(blind ? kBlindStep : kPollStep, limit - waited_);
  const int timeout = static_cast<int>(std::chrono::ceil<milliseconds>(step).count());
  const auto before = Clock::now();
  const int ready = poll(fds, 3, timeout);
  waited_ += Clock::now() - before;
  if (ready < 0 && errno != EINTR) return Read::Failed;
  if (ready > 0 && fds[1].revents != 0) readErrors();
  return Read::Ok;
}

Box::Read Box::fill() {
  while (output_) {
    pollfd ready{output_.get(), POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) {
      const Read waited = waitOnce(true);
      if (waited != Read::Ok) return waited;
      continue;
    }
    const ssize_t n = ::read(output_.get(), buffer_.data(), buffer_.size());
    if (n > 0) {
      bufferStart_ = 0;
      bufferEnd_ = static_cast<std::size_t>(n);
      return Read::Ok;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    output_.reset();
    return n == 0 ? Read::End : Read::Failed;
  }
  return Read::End;
}

Box::Read Box::read(unsigned char* into, std::size_t size) {
  while (size > 0) {
    if (bufferStart_ == bufferEnd_) {
      const Read filled = fill();
      if (filled != Read::Ok) return filled;
    }
    const std::size_t n = std::min(size, bufferEnd_ - bufferStart_);
    std::memcpy(into, buffer_.data() + bufferStart_, n);
    bufferStart_ += n;
    into += n;
    size -= n;
  }
  return Read::Ok;
}

Box::Read Box::readByte(unsigned char& byte) { return read(&byte, 1); }

Box::Exit Box::reap() {
  // Anything the renderer started goes with it; its group stays ours until
  // the leader is reaped.
  ::kill(-pid_, SIGKILL);
  exited_.reset();
  int status = 0;
  rusage usage{};
  pid_t done;
  do done = wait4(pid_, &status, 0, &usage);
  while (done < 0 && errno == EINTR);
  pid_ = -1;
  if (done > 0)
    cpuSpent_ += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec +
                 usage.ru_stime.tv_usec;
  Exit exit;
  if (WIFEXITED(status)) {
    exit.code = WEXITSTATUS(status);
    return exit;
  }
  exit.how = Exit::How::Signalled;
  exit.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const auto cpuUsed = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
  exit.cpuLimit = exit.code == SIGXCPU || (exit.code == SIGKILL && cpuUsed >= static_cast<long>(childCpuSeconds_));
  return exit;
}

Box::Exit Box::finish() {
  while (pid_ > 0) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) break;
    // What it still writes is read and dropped: a child blocked on a full
    // pipe would never end.
    if (output_) {
      bufferStart_ = bufferEnd_ = 0;
      const Read dropped = fill();
      if (dropped == Read::TimeLimit || dropped == Read::Stopped) break;
    } else if (waitOnce(false) != Read::Ok) {
      break;
    }
  }
  Exit exit;
  if (pid_ > 0) exit = reap();
  if (errorOutput_) readErrors();
  if (timeLimit_) exit.how = Exit::How::TimeLimit;
  if (stopped_) exit.how = Exit::How::Stopped;
  return exit;
}

void Box::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  const auto end = Clock::now() + kTermGrace;
  while (Clock::now() < end) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  reap();
}

void Box::abandon() {
  if (pid_ > 0) reap();
  output_.reset();
  errorOutput_.reset();
  bufferStart_ = bufferEnd_ = 0;
}

}  // namespace veltra::app
