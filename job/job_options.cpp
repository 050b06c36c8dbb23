#include "job/job_options.hpp"

namespace veltra {

JobFlags jobFlagsFromChoices(int rotateDegrees, int discardEmpty, int userResize) {
  JobFlags f;
  switch (rotateDegrees) {
    case 90: f.bNeedRotate = true; f.setTurnOver(true, false, false); break;
    case 180: f.bNeedRotate = true; f.setTurnOver(false, false, true); break;
    case 270: f.bNeedRotate = true; f.setTurnOver(false, true, false); break;
    default: break;
  }
  f.bDiscardEmptyLines = discardEmpty == 1;
  f.gUseSuoFang = f.bNeedRotate && userResize == 1;
  f.bNeedCreatPagebuffer = f.bNeedRotate || f.bDiscardEmptyLines;
  return f;
}

void JobFlags::reConfirnrotate(int width) {
  bNeedCreatPagebuffer = false;
  if (width > kMaxRotatedWidth && bNeedRotate) {
    bNeedRotate = false;
    setTurnOver(false, false, false);
  }
  if (bNeedRotate || bDiscardEmptyLines) bNeedCreatPagebuffer = true;
  if (!bNeedRotate) gUseSuoFang = false;
}

}  // namespace veltra
