#include "printer/sigterm_catch.hpp"

#include <signal.h>

namespace veltra::printer {

namespace {

extern "C" void catchSigterm(int) { bCancelPending = 1; }

}  // namespace

void SigtermCatch::pageSetup() {
  struct sigaction action {};
  action.sa_handler = catchSigterm;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  installed_ = sigaction(SIGTERM, &action, &old_signal_) == 0;
}

void SigtermCatch::restoreDisposition() {
  if (!installed_) return;
  sigset_t sigterm, before;
  sigemptyset(&sigterm);
  sigaddset(&sigterm, SIGTERM);
  sigprocmask(SIG_BLOCK, &sigterm, &before);
  sigaction(SIGTERM, &old_signal_, nullptr);
  installed_ = false;
  // After a cancel recorded during the page SIGTERM stays held: a second
  // signal must not end the filter before the cancel sequence is out.
  if (!pending()) sigprocmask(SIG_SETMASK, &before, nullptr);
}

void SigtermCatch::holdSigterm() {
  sigset_t sigterm;
  sigemptyset(&sigterm);
  sigaddset(&sigterm, SIGTERM);
  sigprocmask(SIG_BLOCK, &sigterm, nullptr);
}


}  // namespace veltra::printer
