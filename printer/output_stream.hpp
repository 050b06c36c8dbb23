#pragma once
// The byte stream towards the printer. Commands are small and rows are
// large: small pieces are gathered, and a large piece goes out together with
// what was gathered before it, in one write and without being copied. The
// first failure is kept and everything after it is dropped, so the job can
// stop and say so instead of printing into a void.
//
// A cancel reaches the printer only between two commands, never inside one:
// the printer must not take the cancel sequence as parameters or image
// data. Whoever writes a command asks the stream first (commandBoundary);
// once the cancel sequence is out, nothing more reaches the printer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "printer/bytes.hpp"
#include "printer/cancel_source.hpp"

namespace veltra::printer {

class OutputStream {
 public:
  explicit OutputStream(std::size_t capacity = 64 * 1024);
  virtual ~OutputStream() = default;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void write(std::span<const std::uint8_t> bytes) {
    if (!cancelled_) gather(bytes);
  }
  // Hands everything gathered so far on. False once any write has failed.
  bool flush();

  // The job's cancel, asked at every command boundary. Without one the
  // stream is never cancelled.
  void setCancelSource(const CancelSource* cancel) { cancel_ = cancel; }
  // Between two commands: a cancel asked for is carried out here. False
  // once the job has been cancelled: the command is not to be written.
  bool commandBoundary() {
    if (!cancelled_ && cancel_ != nullptr && cancel_->cancelRequested()) cancelJob();
    return !cancelled_;
  }
  // The cancel sequence, right behind the last complete command, and
  // handed on at once. Nothing written after it reaches the printer.
  void cancelJob();
  bool cancelled() const { return cancelled_; }

  bool failed() const { return error_ != 0; }
  int error() const { return error_; }  // errno of the first failure

 protected:
  // Delivers `head` and then `tail` whole; on failure returns false with
  // errno set.
  virtual bool deliver(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) = 0;

 private:
  void gather(std::span<const std::uint8_t> bytes);
  void flushBuffer() { send({}); }
  // Hands on what is gathered, followed by `tail`.
  void send(std::span<const std::uint8_t> tail);

  Bytes buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
  const CancelSource* cancel_ = nullptr;
  bool cancelled_ = false;
};

// Writes to a file descriptor (standard output for CUPS).
class FdOutputStream final : public OutputStream {
 public:
  explicit FdOutputStream(int fd) : fd_(fd) {}
  ~FdOutputStream() override { flush(); }

 private:
  bool deliver(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) override;
  int fd_;
};

// Keeps the stream in memory (in-process callers, tests and fuzzing).
class MemoryOutputStream : public OutputStream {
 public:
  using OutputStream::OutputStream;
  const std::vector<std::uint8_t>& bytes() {
    flush();
    return bytes_;
  }

 protected:
  // After each delivery, with the count of bytes delivered so far: where a
  // test has the job cancelled while it writes.
  virtual void delivered(std::size_t /*total*/) {}

 private:
  bool deliver(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) override {
    bytes_.insert(bytes_.end(), head.begin(), head.end());
    bytes_.insert(bytes_.end(), tail.begin(), tail.end());
    delivered(bytes_.size());
    return true;
  }
  std::vector<std::uint8_t> bytes_;
};

}  // namespace veltra::printer
