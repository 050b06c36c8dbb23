#pragma once
// A network printer that reads slowly, as CUPS's socket backend reaches
// it: it listens on 127.0.0.1 at a free port, takes one connection and
// reads it at a bounded rate, a small piece at a time, keeping every byte.
// It stops by itself when the peer closes the connection or its time runs
// out, and its destructor stops it in any case.
//
// Its connection is set up like a small printer's network interface:
// Ethernet-sized segments and a small receive buffer. Over loopback's
// 64 kB segments the sending kernel lets its send buffer grow to megabytes,
// which would swallow a whole job before the printer had read a page of
// it; this way the job backs up to the filter within some hundred kB.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace veltra::e2e {

class SlowPrinter {
 public:
  // Starts listening; throws std::runtime_error when it cannot.
  SlowPrinter(std::size_t bytesPerSecond, std::chrono::seconds limit);
  ~SlowPrinter();
  SlowPrinter(const SlowPrinter&) = delete;
  SlowPrinter& operator=(const SlowPrinter&) = delete;

  int port() const { return port_; }
  // Bytes read so far.
  std::size_t received() const { return received_.load(); }
  // Waits until the printer has read `bytes`, or has stopped, or `limit`
  // has passed; true when it has read them.
  bool waitForBytes(std::size_t bytes, std::chrono::milliseconds limit) const;

  struct Received {
    std::vector<std::uint8_t> bytes;
    bool closedByPeer = false;  // false: it stopped on its time limit or an error
  };
  // Waits until the printer has stopped (at most until its time limit) and
  // returns what it read.
  Received finish();

 private:
  void run();
  bool stopping() const;

  const std::size_t bytesPerSecond_;
  const std::chrono::steady_clock::time_point deadline_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<std::size_t> received_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
  bool closedByPeer_ = false;
  std::thread reader_;
};

}  // namespace veltra::e2e
