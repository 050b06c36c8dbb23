#include "filter/debug_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>

namespace veltra::filter {

bool DebugLog::open(const char* path) {
  close();
  int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat info {};
  // Emptied only once it is known to be a regular file of its own.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0) {
    ::close(fd);
    return false;
  }
  file_ = fdopen(fd, "w");
  if (file_ == nullptr) {
    ::close(fd);
    return false;
  }
  return true;
}

void DebugLog::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void DebugLog::write(const char* format, ...) {
  if (file_ == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file_, format, args);
  va_end(args);
}

}  // namespace veltra::filter
