/*
 * Opens, writes and closes the log, with the open descriptor checked before the file is emptied.
 * With no file open, write and close do nothing.
 */
#include "filter/debug_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltra::filter {

namespace {

// Asks about the descriptor, not the path, so the answer holds for the opened file even if the
// path changes meanwhile.
bool isOwnPlainFile(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
}

}  // namespace

bool DebugLog::open(const char* path) {
  close();
  int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Emptied only once it is known to be the filter's own.
  if (!isOwnPlainFile(fd) || ftruncate(fd, 0) != 0) {
    ::close(fd);
    return false;
  }
  // On success the stream owns fd, and fclose releases both.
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

void DebugLog::write(std::string_view entry) {
  if (file_ != nullptr) std::fwrite(entry.data(), 1, entry.size(), file_);
}

}  // namespace veltra::filter
