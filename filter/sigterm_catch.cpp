/*
 * Brackets a page with two sigaction calls; installed_ keeps a repeated pageSetup from saving the
 * catch itself in old_signal_, after which pageDone could no longer bring back the earlier
 * disposition.
 */
#include "filter/sigterm_catch.hpp"

#include <signal.h>

namespace veltra::filter {

namespace {

extern "C" void catchSigterm(int) { bCancelPending = 1; }

}  // namespace

void SigtermCatch::pageSetup() {
  if (installed_) return;
  struct sigaction action {};
  action.sa_handler = catchSigterm;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  installed_ = sigaction(SIGTERM, &action, &old_signal_) == 0;
}

void SigtermCatch::pageDone() {
  if (!installed_ || cancelRequested()) return;
  sigaction(SIGTERM, &old_signal_, nullptr);
  installed_ = false;
}

}  // namespace veltra::filter
