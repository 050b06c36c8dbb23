#pragma once
// Runs the built filter as CUPS does: six or seven arguments, PPD in the
// environment, the raster stream as a file argument or on standard input.

#include <spawn.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltra::test {

// A directory of the test's own, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

enum class Input { File, StandardInput };

struct FilterRun {
  std::string options;                      // argv[5]
  std::optional<std::string> ppd;           // PPD; unset when empty
  Input input = Input::File;
  std::optional<std::vector<std::string>> arguments;  // argv[1..] instead of the usual ones
};

struct FilterResult {
  std::vector<std::uint8_t> output;  // standard output: the printer stream
  std::string messages;              // standard error
  int exitStatus = -1;               // -1 when ended by a signal
  int signal = 0;                    // the signal that ended it, or 0
};

// The test PPD (see test_ppd.hpp) unless the run names another.
FilterResult runFilter(const std::vector<std::uint8_t>& raster, const FilterRun& run = {});

// A running filter with pipes on both ends, for tests that must act while it
// works (signals, slow readers, a pipe that closes).
class FilterProcess {
 public:
  // The raster comes on standard input unless `rasterFile` is given.
  FilterProcess(const FilterRun& run, const std::optional<std::string>& rasterFile = std::nullopt);
  ~FilterProcess();
  FilterProcess(const FilterProcess&) = delete;
  FilterProcess& operator=(const FilterProcess&) = delete;

  bool writeInput(const std::vector<std::uint8_t>& bytes);
  void closeInput();
  void closeOutput();
  void signal(int number);
  // Reads standard output until at least `bytes` have come (or it ends).
  void readOutput(std::size_t bytes);
  // Reads both pipes to their end and reaps the process (standard input
  // must be closed or fed to its end first).
  FilterResult finish();
  const std::vector<std::uint8_t>& outputSoFar() const { return result_.output; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  FilterResult result_;
};

// Starts the filter with the standard descriptors that `actions` sets up,
// argv[1..] `arguments`, the test PPD and the run's sanitizer settings in
// its environment, and waits for it: for set-ups the pipes above do not
// offer (a file or nothing on a descriptor). Output and messages are left
// where `actions` sent them; `peakKiB` gets the filter's peak resident memory.
FilterResult spawnFilter(posix_spawn_file_actions_t& actions, const std::vector<std::string>& arguments,
                         long* peakKiB = nullptr);

// The environment-independent path of the shared debug log.
std::string debugLogPath();

}  // namespace veltra::test
