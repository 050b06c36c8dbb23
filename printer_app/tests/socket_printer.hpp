#pragma once
// The printer at the other end of socket://: a loopback listener with a
// small receive window that reads what it is sent, and can stop reading or
// hang up after so many bytes (Pause after 0 bytes: a printer that takes
// the connection and never reads). It takes one connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltra::apptest {

// A listening socket on 127.0.0.1:`port` (0: a free port) with a small
// receive window, so that a job's writes wait for the printer to read, as
// they do on a real printer. Returns it, and the port in `bound`.
inline int listenOnLoopback(int port, int& bound) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1, window = 4096;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(listener, 4);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  bound = ntohs(address.sin_port);
  return listener;
}

class SocketPrinter {
 public:
  enum class After { KeepReading, Pause, HangUp };

  SocketPrinter(After after, std::size_t bytes, int port = 0) : after_(after), limit_(bytes) {
    listener_ = listenOnLoopback(port, port_);
    reader_ = std::thread([this] { serve(); });
  }
  ~SocketPrinter() {
    resume();
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (reader_.joinable()) reader_.join();
  }

  std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  bool waitUntilPaused(int seconds) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(seconds), [this] { return paused_; });
  }
  void resume() {
    std::lock_guard<std::mutex> hold(lock_);
    resumed_ = true;
    changed_.notify_all();
  }
  // Everything the job sent, once the connection has ended.
  std::vector<std::uint8_t> received() {
    if (reader_.joinable()) reader_.join();
    return bytes_;
  }

 private:
  void serve() {
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::uint8_t chunk[1024];
    for (;;) {
      if (bytes_.size() >= limit_ && after_ != After::KeepReading) {
        if (after_ == After::HangUp) break;
        std::unique_lock<std::mutex> hold(lock_);
        paused_ = true;
        changed_.notify_all();
        changed_.wait(hold, [this] { return resumed_; });
        after_ = After::KeepReading;
      }
      ssize_t n = read(connection, chunk, sizeof(chunk));
      if (n <= 0) break;
      bytes_.insert(bytes_.end(), chunk, chunk + n);
    }
    if (after_ == After::HangUp) {
      // A reset, as a printer switched off leaves the connection.
      linger reset{1, 0};
      setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    }
    close(connection);
  }

  After after_;
  std::size_t limit_;
  int listener_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::vector<std::uint8_t> bytes_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool resumed_ = false;
};

}  // namespace veltra::apptest
