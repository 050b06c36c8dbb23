#pragma once
// The job's options: the printer's PPD gives each option's default, the
// job's options string may choose another. Every choice keyword is read as a
// decimal number.

#include <string>

#include "printer/commands.hpp"

typedef struct ppd_file_s ppd_file_t;

namespace veltra::filter {

// -1 marks an option without a value (no PPD, or no such option in it).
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
  bool m_bRTurnOver = false;   // quarter turn, RotateDegrees 90
  bool m_bLTurnOver = false;   // quarter turn, RotateDegrees 270
  bool m_bTurnOver180 = false; // half turn, RotateDegrees 180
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

struct JobOptions {
  JobSettings settings;
  JobFlags flags;
};

// Reads the twelve options from the PPD at `ppdPath` (may be null: no
// PPD) and the job's options string.
JobOptions initializeSettings(const char* ppdPath, const char* options);

// The option's marked choice, else its default, as a number; -1 when the
// PPD has neither.
int getOptionChoiceIndex(const char* keyword, ppd_file_t* ppd);

// A choice keyword as a decimal number: leading white space, a sign, the
// digits up to the first other character; no digits read as 0.
int choiceValue(const char* keyword);

}  // namespace veltra::filter
