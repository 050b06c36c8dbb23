#pragma once
// CUPS cancels a job by sending SIGTERM. While a page is going to the printer
// the filter catches it, so that the printer can be left in a known state:
// the catch only records the signal, and the ordinary flow of the filter acts
// on it at the next command boundary. Outside a page SIGTERM keeps the
// disposition the filter was started with.

#include <csignal>

namespace veltra::printer {

// The only state a signal may touch: the catch records a SIGTERM here.
inline volatile std::sig_atomic_t bCancelPending = 0;

class SigtermCatch {
 public:
  // Installs the catch for one page (with restart semantics: a read or
  // write that the signal interrupts resumes).
  void pageSetup();
  // Puts back the disposition that was in force before pageSetup.
  void restoreDisposition();
  // Holds SIGTERM from here to the end of the process, so that a second
  // signal cannot cut the cancel sequence short.
  static void holdSigterm();

  static bool pending() { return bCancelPending != 0; }
  static void clearPending() { bCancelPending = 0; }
  // Records a cancel as the catch would (a front end without signals).
  static void requestCancel() { bCancelPending = 1; }

 private:
  struct sigaction old_signal_ {};
  bool installed_ = false;
};

}  // namespace veltra::printer
