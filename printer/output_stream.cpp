#include "printer/output_stream.hpp"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "printer/commands.hpp"

namespace veltra::printer {

OutputStream::OutputStream(std::size_t capacity) : buffer_(capacity > 0 ? capacity : 1) {}

void OutputStream::gather(std::span<const std::uint8_t> bytes) {
  // Rows are sent from where they lie; copying them first would cost more
  // than the write they share.
  if (bytes.size() >= buffer_.size() / 4 || bytes.size() > buffer_.size() - used_) {
    send(bytes);
    return;
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void OutputStream::cancelJob() {
  if (cancelled_) return;
  static constexpr std::uint8_t zeros[kCancelFillBytes] = {};
  gather(zeros);
  gather(printerInitializeCommand);  // ShutDown
  flush();
  cancelled_ = true;
}

bool OutputStream::flush() {
  flushBuffer();
  return !failed();
}

void OutputStream::send(std::span<const std::uint8_t> tail) {
  std::span<const std::uint8_t> head{buffer_.data(), used_};
  used_ = 0;
  if ((head.empty() && tail.empty()) || failed()) return;
  if (!deliver(head, tail)) error_ = errno != 0 ? errno : EIO;
}

namespace {

bool waitUntilWritable(int fd) {
  pollfd writable{fd, POLLOUT, 0};
  int n;
  do n = ::poll(&writable, 1, -1);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

}  // namespace

bool FdOutputStream::deliver(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  iovec pieces[2] = {{const_cast<std::uint8_t*>(head.data()), head.size()},
                     {const_cast<std::uint8_t*>(tail.data()), tail.size()}};
  iovec* next = pieces;
  int count = 2;
  while (count > 0) {
    if (next->iov_len == 0) {
      ++next;
      --count;
      continue;
    }
    ssize_t n = ::writev(fd_, next, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A connection left non-blocking by whoever opened it: wait until the
      // printer takes more.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilWritable(fd_)) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    // A signal or a full pipe can end a write early: go on behind what went.
    for (auto done = static_cast<std::size_t>(n); done > 0 && count > 0;) {
      std::size_t step = done < next->iov_len ? done : next->iov_len;
      next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + step;
      next->iov_len -= step;
      done -= step;
      if (next->iov_len == 0) {
        ++next;
        --count;
      }
    }
  }
  return true;
}

}  // namespace veltra::printer
