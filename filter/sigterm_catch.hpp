#pragma once
// CUPS cancels a job by sending SIGTERM to its filters. From the start of a
// page until every byte of it has been handed to the printer, the filter
// catches the signal, so that the printer can be left in a known state: the
// catch only records it, and the job acts on it at its next command
// boundary (the cancel sequence, then nothing more). Between pages, where
// the printer is at a page boundary anyway, SIGTERM keeps the disposition
// the filter was started with.

#include <csignal>

#include "printer/cancel_source.hpp"

namespace veltra::filter {

// The only state a signal may touch: the catch records a SIGTERM here.
inline volatile std::sig_atomic_t bCancelPending = 0;

class SigtermCatch final : public printer::CancelSource {
 public:
  // Installs the catch for one page (with restart semantics: a read or
  // write that the signal interrupts resumes).
  void pageSetup();
  // The page is out: SIGTERM gets back the disposition it had before
  // pageSetup. After a cancel the catch stays: the filter is ending, and a
  // second SIGTERM must not cut that short.
  void pageDone();

  bool cancelRequested() const override { return bCancelPending != 0; }

 private:
  struct sigaction old_signal_ {};
  bool installed_ = false;
};

}  // namespace veltra::filter
