#pragma once
// The debug log, switched on by the PrintLog option. It lives at a fixed
// path in the shared temporary directory, where anyone can put something in
// its place. So it is opened without following a symbolic link and without
// waiting on a FIFO, and written only when what is there is a regular file
// of the filter's own user with no other name (not a file another user
// planted, not a hard link to some other file). A log the filter creates
// is readable by its owner only. When it cannot be opened so, the job runs
// without a log.

#include <cstdio>

#include "job/job_log.hpp"

namespace veltra::filter {

inline constexpr const char* kDebugLogPath = "/tmp/printlog.txt";

class DebugLog final : public JobLog {
 public:
  DebugLog() = default;
  ~DebugLog() override { close(); }
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  bool open(const char* path = kDebugLogPath);
  void close();

  void write(std::string_view entry) override;

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace veltra::filter
