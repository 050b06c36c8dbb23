#include "e2e/slow_printer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace veltra::e2e {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What one read takes; the reader then waits as long as the rate asks.
constexpr std::size_t kPieceBytes = 2048;
// How often a waiting reader looks whether it is to stop.
constexpr auto kPollSlice = 20ms;
// An Ethernet segment, and a receive buffer of a few segments.
constexpr int kSegmentBytes = 1460;
constexpr int kReceiveBufferBytes = 4096;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("slow printer: " + what + ": " + std::strerror(errno));
}

int milliseconds(Clock::duration duration) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace

// A rate of 0 becomes 1, since run() divides by it. The limit counts from here, so waiting for a
// connection uses it up too.
SlowPrinter::SlowPrinter(std::size_t bytesPerSecond, std::chrono::seconds limit)
    : bytesPerSecond_(std::max<std::size_t>(bytesPerSecond, 1)), deadline_(Clock::now() + limit) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) fail("socket");
  // Set before listen, both hold for the connection it accepts; the
  // segment size is also what the listener announces to the sender.
  const int receiveBuffer = kReceiveBufferBytes, segment = kSegmentBytes;
  // The port stays 0, so bind picks a free one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0 ||
      setsockopt(listener_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment) != 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // close may change errno, which fail() puts into the message.
    const int error = errno;
    close(listener_);
    errno = error;
    fail("listening on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  reader_ = std::thread([this] { run(); });
}

// The join comes first, so the reader never polls a closed listener.
SlowPrinter::~SlowPrinter() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (listener_ >= 0) close(listener_);
}

bool SlowPrinter::stopping() const { return stop_.load() || Clock::now() >= deadline_; }

void SlowPrinter::run() {
  int connection = -1;
  while (connection < 0 && !stopping()) {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, milliseconds(kPollSlice)) > 0)
      connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  bool closedByPeer = false;
  if (connection >= 0) {
    const Clock::time_point start = Clock::now();
    std::size_t total = 0;
    std::uint8_t piece[kPieceBytes];
    while (!stopping()) {
      // The next piece is due once the bytes so far have taken their time.
      const Clock::time_point due =
          start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                      static_cast<double>(total) / static_cast<double>(bytesPerSecond_)));
      // At 1024 bytes per second, 2048 bytes read make the next read due 2 s after start. As due
      // counts from start, a sender that paused is read without waits until the total has caught
      // up.
      if (Clock::now() < due) {
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), kPollSlice));
        continue;
      }
      pollfd readable{connection, POLLIN, 0};
      const int ready = poll(&readable, 1, milliseconds(kPollSlice));
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      const ssize_t n = ready > 0 ? read(connection, piece, sizeof piece) : -1;
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // Only a read of 0 bytes is the peer's close; an error, a stop or the deadline leaves this
        // false.
        closedByPeer = n == 0;
        break;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.insert(bytes_.end(), piece, piece + n);
      }
      total += static_cast<std::size_t>(n);
      received_ = total;
    }
    close(connection);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  closedByPeer_ = closedByPeer;
  done_ = true;
}

// Returns early once the reader is done, as no more bytes can come then.
bool SlowPrinter::waitForBytes(std::size_t bytes, std::chrono::milliseconds limit) const {
  const Clock::time_point end = Clock::now() + limit;
  while (received() < bytes && !done_.load() && Clock::now() < end) std::this_thread::sleep_for(10ms);
  return received() >= bytes;
}

// Does not set stop_: it blocks until the reader ends by itself, at the latest soon after the
// deadline.
SlowPrinter::Received SlowPrinter::finish() {
  if (reader_.joinable()) reader_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return {bytes_, closedByPeer_};
}

}  // namespace veltra::e2e
