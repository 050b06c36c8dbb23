#pragma once
// The debug log, switched on by the PrintLog option. It lives at a fixed
// path in the shared temporary directory, so it is opened without following
// a symbolic link, and only if what is there is a regular file: a link or a
// FIFO planted there must not redirect or stall the job. When it cannot be
// opened so, the job runs without a log.

#include <cstdio>

namespace veltra::filter {

inline constexpr const char* kDebugLogPath = "/tmp/printlog.txt";

class DebugLog {
 public:
  DebugLog() = default;
  ~DebugLog() { close(); }
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  bool open(const char* path = kDebugLogPath);
  void close();
  bool isOpen() const { return file_ != nullptr; }

  // One entry; every entry's text begins with a newline of its own.
  [[gnu::format(printf, 2, 3)]] void write(const char* format, ...);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace veltra::filter
