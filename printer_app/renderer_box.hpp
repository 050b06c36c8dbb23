#pragma once
// The box a document's renderer runs in. Every document comes from the
// network and may be made to attack the renderer, so the renderer is a child
// that reaches nothing but its own input and its output pipe: a private
// temporary directory made for it alone, an unprivileged user when the
// server is root, a clean environment, no descriptors but its own three,
// limits on memory and processor time, and a process group of its own that
// is killed as a whole. The job reads its output with a bound on every wait,
// so a renderer that never ends, and a job cancelled meanwhile, are noticed.
//
// Nothing here knows PAPPL: the job asks through StopAsked.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veltra::app {

// A site changes these with the server's -o options (pdf_document.hpp).
struct RendererLimits {
  std::uint64_t memoryBytes = std::uint64_t{512} << 20;  // address space (RLIMIT_AS)
  unsigned cpuSeconds = 60;                               // processor time (RLIMIT_CPU)
  unsigned waitSeconds = 120;  // time the job spends waiting for the renderer's output, in all
};

// Asked at least every 200 ms while the job waits for the renderer: true
// (a cancelled job) ends the wait.
using StopAsked = std::function<bool()>;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Who the renderer runs as: nobody (and its group, no other groups) when
// the server is root, else the server's own user.
struct BoxUser {
  uid_t uid = 0;
  gid_t gid = 0;
  bool change = false;  // the child leaves the server's user for this one
};
BoxUser boxUser();

// A directory of the renderer's own: made with mkdtemp, so no name or link
// planted beforehand can stand in for it, mode 0700 and given to the box's
// user; removed with everything in it, never following a link.
class PrivateDirectory {
 public:
  PrivateDirectory() = default;
  ~PrivateDirectory() { remove(); }
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  bool create(const std::string& base, const BoxUser& user, std::string& error);
  void remove();
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  std::string path_;
  UniqueFd fd_;
};

class Box {
 public:
  enum class Read { Ok, End, TimeLimit, Stopped, Failed };
  struct Exit {
    enum class How { Exited, Signalled, TimeLimit, Stopped } how = How::Exited;
    int code = 0;  // the exit status, or the signal
    bool cpuLimit = false;
  };

  // `tempBase`: where the private directory is made (the server's temporary
  // directory; /tmp when the box's user could not reach into it).
  Box(const RendererLimits& limits, std::string tempBase, StopAsked stop);
  // Kills and reaps the child and removes the directory.
  ~Box();
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  // Makes the private directory; before copyIn and start.
  bool prepare(std::string& error);
  // A private read-only copy of `source` from `offset` to its end, named
  // `name` in the directory, for the child to read: the server's own files
  // stay out of its reach. Returns its path.
  std::string copyIn(int source, off_t offset, const std::string& name, std::string& error);
  // Starts `arguments` (the first an absolute path; no shell) in the box,
  // its standard output into the pipe read here, its standard error kept
  // (its start and its end) for the log. A box may start one child after
  // another; they share the wait and the processor time limits.
  bool start(const std::vector<std::string>& arguments, std::string& error);

  // Exactly `size` bytes of the child's output (End: it ended before).
  Read read(unsigned char* into, std::size_t size);
  Read readByte(unsigned char& byte);
  // Waits for the child to end, reading on what it still writes.
  Exit finish();
  // Ends the child now: SIGTERM to its group, SIGKILL after a short grace, reaped.
  void kill();
  // Ends a child whose work is not wanted (SIGKILL, reaped), and drops what
  // it wrote: the box can start the next one at once.
  void abandon();

  pid_t pid() const { return pid_; }
  const std::string& directory() const { return directory_.path(); }
  // The start and the end of what the children wrote to their standard error.
  const std::string& errors() const { return errors_; }
  // Takes in what the child has written to its standard error so far: a
  // renderer that writes its messages before its output has said all it
  // has to say about what it has written.
  void readWaitingErrors();
  // How many bytes the child started last wrote to its standard error.
  std::size_t errorBytes() const { return errorBytes_; }
  bool timeLimitReached() const { return timeLimit_; }

 private:
  Read fill();
  // One wait of at most 200 ms for output, counted against the wait limit.
  Read waitOnce(bool wantOutput);
  void readErrors();
  Exit reap();

  RendererLimits limits_;
  std::string tempBase_;
  StopAsked stop_;
  BoxUser user_;
  PrivateDirectory directory_;
  pid_t pid_ = -1;
  UniqueFd exited_;  // the child's pidfd: readable once it has ended
  UniqueFd output_;
  UniqueFd errorOutput_;
  std::vector<unsigned char> buffer_;
  std::size_t bufferStart_ = 0;
  std::size_t bufferEnd_ = 0;
  std::chrono::steady_clock::duration waited_{};
  bool timeLimit_ = false;
  bool stopped_ = false;
  std::string errors_;
  std::size_t errorBytes_ = 0;
  long cpuSpent_ = 0;  // microseconds of processor time of the children reaped
  unsigned childCpuSeconds_ = 0;  // the processor time limit of the child started last
};

}  // namespace veltra::app
