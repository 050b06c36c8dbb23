#pragma once
// What a job asks of the printer: the eight printer settings, and how its
// pages are treated on the way (turned, fitted, compacted). A front end
// makes them from its own configuration: the CUPS filter from the PPD and
// the job's options string, a printer application from its attributes.

#include "printer/commands.hpp"

namespace veltra {

// -1 marks an option without a value: the printer gets FF for it.
struct JobSettings {
  int PrintDensity = 0;
  int PrintSpeed = 0;
  int MarginDensity = 0;
  int MarginLength = 0;
  int LeftOffset = 0;
  int TopOffset = 0;
  int PrintPressure = 0;
  int PrintHeating = 0;
  int PrintLog = 0;

  // In the order the printer is sent them.
  printer::SettingValues printerSettings() const {
    return {PrintPressure, PrintHeating, PrintDensity, PrintSpeed, MarginDensity, MarginLength, LeftOffset, TopOffset};
  }
};

// Wider pages than this are never turned: the job's first page decides.
inline constexpr int kMaxRotatedWidth = 1687;

struct JobFlags {
  bool bNeedRotate = false;
  bool m_bRTurnOver = false;    // quarter turn, RotateDegrees 90
  bool m_bLTurnOver = false;    // quarter turn, RotateDegrees 270
  // Half turn, RotateDegrees 180. A turned job that is not turned by a
  // quarter is turned by half, so the job never needs to read this flag;
  // it is kept because it says which turn was asked for.
  bool m_bTurnOver180 = false;
  bool bDiscardEmptyLines = false;
  bool bNeedCreatPagebuffer = false;  // buffered output
  bool gUseSuoFang = false;           // rescale instead of crop

  void setTurnOver(bool right, bool left, bool half) {
    m_bRTurnOver = right;
    m_bLTurnOver = left;
    m_bTurnOver180 = half;
  }
  // Settles rotation and buffered output against the first page's width.
  void reConfirnrotate(int width);
};

// The flags from the three choices as numbers: RotateDegrees 0, 90, 180 or
// 270 (any other value, or -1 for none, leaves the page unturned),
// DiscardEmpty 1 (compaction on; anything else off) and UserResize 1
// (rescale instead of crop, for a turned page).
JobFlags jobFlagsFromChoices(int rotateDegrees, int discardEmpty, int userResize);

struct JobOptions {
  JobSettings settings;
  JobFlags flags;
};

}  // namespace veltra
