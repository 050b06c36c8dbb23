/*
 * Turns numeric choices into a job's page flags and cutting rule, and drops the turn when the
 * first page proves too wide.
 */
#include "job/job_options.hpp"

namespace veltra {

JobFlags jobFlagsFromChoices(int rotateDegrees, int discardEmpty, int userResize) {
  JobFlags f;
  switch (rotateDegrees) {
    case 90: f.turn = page::Turn::Clockwise; break;
    case 180: f.turn = page::Turn::Half; break;
    case 270: f.turn = page::Turn::CounterClockwise; break;
    default: break;
  }
  f.compactBlankRows = discardEmpty == 1;
  f.rescaleTurned = f.turn.has_value() && userResize == 1;
  return f;
}

Cutting cuttingFromChoices(int cutMedia, int interval) {
  switch (cutMedia) {
    case 0: return {0, false};
    case 1:
    case 2:
    case 3: return {0, true};
    default: return {interval >= 1 ? interval : 1, true};
  }
}

void JobFlags::settleForFirstPage(int widthDots) {
  if (widthDots > kMaxRotatedWidth) turn.reset();
  // Must follow the width check: at 1688 dots the turn has just been dropped, so rescaling goes
  // too, while compaction stays as chosen.
  if (!turn) rescaleTurned = false;
}

}  // namespace veltra
