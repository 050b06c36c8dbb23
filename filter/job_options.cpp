/*
 * Turns the PPD's choices and the job's options string into settings and flags. initializeSettings
 * opens and marks the PPD, and each option is then looked up by keyword and its choice read as a
 * number. The flags are provisional: reConfirnrotate must run once the page width is known, and
 * may withdraw the rotation.
 */
#include "filter/job_options.hpp"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cctype>
#include <cstdint>
#include <memory>

namespace veltra::filter {

namespace {

struct PpdCloser {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdFile = std::unique_ptr<ppd_file_t, PpdCloser>;

// The PPD with its defaults marked, then the job's choices.
PpdFile openMarkedPpd(const char* ppdPath, const char* options) {
  PpdFile ppd(ppdPath != nullptr ? ppdOpenFile(ppdPath) : nullptr);
  if (!ppd) return ppd;
  // Defaults go first, so that the job's choices replace them and options the job does not name
  // keep theirs.
  ppdMarkDefaults(ppd.get());
  cups_option_t* parsed = nullptr;
  int count = cupsParseOptions(options, 0, &parsed);
  if (count > 0) {
    cupsMarkOptions(ppd.get(), count, parsed);
    cupsFreeOptions(count, parsed);
  }
  return ppd;
}

void readSettings(ppd_file_t* ppd, JobSettings& s) {
  s.PrintDensity = getOptionChoiceIndex("PrintDensity", ppd);
  s.PrintSpeed = getOptionChoiceIndex("PrintSpeed", ppd);
  s.MarginDensity = getOptionChoiceIndex("MarginDensity", ppd);
  s.MarginLength = getOptionChoiceIndex("MarginLength", ppd);
  s.LeftOffset = getOptionChoiceIndex("LeftOffset", ppd);
  s.TopOffset = getOptionChoiceIndex("TopOffset", ppd);
  s.PrintPressure = getOptionChoiceIndex("PrintPressure", ppd);
  s.PrintHeating = getOptionChoiceIndex("PrintHeating", ppd);
  s.PrintLog = getOptionChoiceIndex("PrintLog", ppd);
}

// Rotation, compaction and rescale, and with them the output mode.
void rotateFetPPDdata(ppd_file_t* ppd, JobFlags& f) {
  f.bNeedCreatPagebuffer = false;
  // Any other value, including -1 for a missing option, leaves the flags as they came in.
  switch (getOptionChoiceIndex("RotateDegrees", ppd)) {
    case 0: f.bNeedRotate = false; f.setTurnOver(false, false, false); break;
    case 90: f.bNeedRotate = true; f.setTurnOver(true, false, false); break;
    case 180: f.bNeedRotate = true; f.setTurnOver(false, false, true); break;
    case 270: f.bNeedRotate = true; f.setTurnOver(false, true, false); break;
    default: break;
  }
  switch (getOptionChoiceIndex("DiscardEmpty", ppd)) {
    case 0: f.bDiscardEmptyLines = false; break;
    case 1: f.bDiscardEmptyLines = true; break;
    default: break;
  }
  f.gUseSuoFang = false;
  if (f.bNeedRotate) {
    f.bNeedCreatPagebuffer = true;
    // UserResize is looked at only for a turned page.
    if (getOptionChoiceIndex("UserResize", ppd) == 1) f.gUseSuoFang = true;
  } else if (f.bDiscardEmptyLines) {
    f.bNeedCreatPagebuffer = true;
  }
}

}  // namespace

int choiceValue(const char* keyword) {
  const char* p = keyword;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // Kept to 32 bits as the digits come, so that any length of digits is cut
  // to an int without overflow.
  std::uint32_t value = 0;
  // Unsigned arithmetic wraps: 4294967297 comes out as 1.
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) value = value * 10u + static_cast<std::uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

int getOptionChoiceIndex(const char* keyword, ppd_file_t* ppd) {
  if (ppd == nullptr) return -1;
  // A marked choice that is a word without leading digits gives 0, not -1.
  if (ppd_choice_t* marked = ppdFindMarkedChoice(ppd, keyword)) return choiceValue(marked->choice);
  ppd_option_t* option = ppdFindOption(ppd, keyword);
  if (option == nullptr) return -1;
  ppd_choice_t* fallback = ppdFindChoice(option, option->defchoice);
  return fallback != nullptr ? choiceValue(fallback->choice) : -1;
}

void JobFlags::reConfirnrotate(int width) {
  bNeedCreatPagebuffer = false;
  // A width of 1687 may still be turned, 1688 not. Dropping the turn also drops the rescale below,
  // but discarding empty lines still keeps the output buffered.
  if (width > kMaxRotatedWidth && bNeedRotate) {
    bNeedRotate = false;
    setTurnOver(false, false, false);
  }
  if (bNeedRotate || bDiscardEmptyLines) bNeedCreatPagebuffer = true;
  if (!bNeedRotate) gUseSuoFang = false;
}

// Without a PPD each setting becomes -1 and the flags stay false.
JobOptions initializeSettings(const char* ppdPath, const char* options) {
  JobOptions result;
  PpdFile ppd = openMarkedPpd(ppdPath, options);
  readSettings(ppd.get(), result.settings);
  rotateFetPPDdata(ppd.get(), result.flags);
  return result;
}

}  // namespace veltra::filter
