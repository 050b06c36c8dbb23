/*
 * Starts the filter as a child process, feeds it a raster, and collects its output, messages and
 * exit state. One way holds pipes to all three standard descriptors, so a test can act while the
 * filter runs; finish then drains the pipes and reaps the child. The other spawns it with
 * descriptors the caller has set up and only waits. runFilter wraps the first way for a whole job,
 * given as a file or on standard input.
 */
#include "support/filter_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/raster_writer.hpp"
#include "support/test_ppd.hpp"

namespace veltra::test {

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/veltra-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string debugLogPath() { return "/tmp/printlog.txt"; }

namespace {

std::vector<std::string> argumentsFor(const FilterRun& run, const std::optional<std::string>& rasterFile) {
  // A given list replaces everything, so neither the run's options nor the raster path is added to
  // it.
  if (run.arguments) return *run.arguments;
  std::vector<std::string> args{"42", "tester", "label", "1", run.options};
  if (rasterFile) args.push_back(*rasterFile);
  return args;
}

// Does a single read. End of file and an error both leave `out` as it was, and callers take an
// unchanged size as the end.
void readInto(int fd, std::vector<std::uint8_t>& out) {
  std::uint8_t chunk[65536];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n > 0) out.insert(out.end(), chunk, chunk + n);
}

}  // namespace

FilterProcess::FilterProcess(const FilterRun& run, const std::optional<std::string>& rasterFile) {
  // A filter that stops reading must not take the test down with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipe ends themselves out of the filter. If it held the write end of
  // its own standard input, it would never see that input end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> args = argumentsFor(run, rasterFile);
  std::string ppd = run.ppd ? *run.ppd : testPpdPath();

  pid_ = fork();
  if (pid_ == 0) {
    // The copies dup2 makes do not carry close-on-exec, so these three survive execv.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (ppd.empty()) unsetenv("PPD");
    else setenv("PPD", ppd.c_str(), 1);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("rastertoveltra"));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(VELTRA_FILTER_PATH, argv.data());
    // Reached only when execv fails. _exit leaves without running the exit handlers copied from
    // the test, and 127 shows up as the exit status.
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent has closed the child's ends, so its reads meet end of file once the filter's side
  // is closed.
  input_ = in[1];
  output_ = out[0];
  errors_ = err[0];
}

// A child not yet reaped is killed first, so that finish does not wait for it to complete its job.
FilterProcess::~FilterProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    closeInput();
    finish();
  }
  closeInput();
}

// write may take only part of the data, hence the loop. With SIGPIPE ignored, a filter that no
// longer reads makes write fail, and the result is false.
bool FilterProcess::writeInput(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void FilterProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  // The -1 makes a repeated call harmless, even if the number has since been given to another
  // descriptor.
  input_ = -1;
}

void FilterProcess::closeOutput() {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

void FilterProcess::signal(int number) { kill(pid_, number); }

// May collect more than `bytes`, as each read takes up to 65,536. Output already collected counts
// towards the total.
void FilterProcess::readOutput(std::size_t bytes) {
  while (output_ >= 0 && result_.output.size() < bytes) {
    std::size_t before = result_.output.size();
    readInto(output_, result_.output);
    if (result_.output.size() == before) break;
  }
}

// Waits on both pipes together, because a filter blocked on one full pipe would never end the
// other. A second call finds everything closed and returns the same result.
FilterResult FilterProcess::finish() {
  std::vector<std::uint8_t> errors;
  while (output_ >= 0 || errors_ >= 0) {
    // poll skips negative descriptors, so a closed pipe needs no special case.
    pollfd fds[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? output_ : errors_;
      // Any event leads to a read, not just POLLIN: a hang-up may come alone, and the read that
      // then brings nothing closes the pipe.
      if (fd < 0 || fds[i].revents == 0) continue;
      std::size_t before = i == 0 ? result_.output.size() : errors.size();
      readInto(fd, i == 0 ? result_.output : errors);
      if ((i == 0 ? result_.output.size() : errors.size()) == before) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  result_.messages.append(errors.begin(), errors.end());
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
    if (WIFEXITED(status)) result_.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    // Tells the destructor there is no child left to kill or wait for.
    pid_ = -1;
  }
  return result_;
}

FilterResult spawnFilter(posix_spawn_file_actions_t& actions, const std::vector<std::string>& arguments,
                         long* peakKiB) {
  std::vector<std::string> args = {"rastertoveltra"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The filter gets only these variables; nothing else is inherited from the test.
  std::vector<std::string> environment = {"PPD=" + testPpdPath()};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  // The pointers refer into `environment`, which must not grow from here on.
  std::vector<char*> env;
  for (auto& e : environment) env.push_back(e.data());
  env.push_back(nullptr);

  FilterResult result;
  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno. On failure the result keeps
  // exit status -1 and signal 0.
  const int spawned = posix_spawn(&pid, VELTRA_FILTER_PATH, &actions, nullptr, argv.data(), env.data());
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start the filter: " << std::strerror(spawned);
    return result;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (peakKiB != nullptr) *peakKiB = usage.ru_maxrss;
  return result;
}

FilterResult runFilter(const std::vector<std::uint8_t>& raster, const FilterRun& run) {
  if (run.input == Input::StandardInput) {
    FilterProcess process(run);
    // Standard input is fed while standard output is drained, as CUPS does.
    std::thread feeder([&] {
      // A failed write is ignored here, so a filter that stops reading early still yields its
      // result.
      process.writeInput(raster);
      process.closeInput();
    });
    FilterResult result = process.finish();
    // The feeder uses `process` and `raster` by reference, so it must be joined before they go out
    // of scope.
    feeder.join();
    return result;
  }
  // Declared before `process` and so destroyed after it: the raster file outlasts the filter.
  TempDir dir;
  std::string path = dir.file("job.ras");
  writeFile(path, raster);
  FilterProcess process(run, path);
  process.closeInput();
  return process.finish();
}

}  // namespace veltra::test
