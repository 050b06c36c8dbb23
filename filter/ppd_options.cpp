#include "filter/ppd_options.hpp"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <memory>

namespace veltra::filter {

namespace {

struct PpdCloser {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdFile = std::unique_ptr<ppd_file_t, PpdCloser>;

// The PPD, if a regular file stands at the path. Opened without blocking,
// so that a FIFO there is refused instead of waited on.
PpdFile openPpd(const char* ppdPath) {
  if (ppdPath == nullptr) return nullptr;
  int fd = ::open(ppdPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return PpdFile(ppdOpenFd(fd));  // closes fd
}

// The PPD with its defaults marked, then the job's choices.
PpdFile openMarkedPpd(const char* ppdPath, const char* options) {
  PpdFile ppd = openPpd(ppdPath);
  if (!ppd) return ppd;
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
  for (const printer::SettingRow& row : printer::kSettings) s[row.setting] = markedChoiceValue(row.ppdKeyword, ppd);
  s.printLog = markedChoiceValue("PrintLog", ppd);
}

// Rotation, compaction and rescale, and with them the output mode.
JobFlags jobFlagsFromPpd(ppd_file_t* ppd) {
  return jobFlagsFromChoices(markedChoiceValue("RotateDegrees", ppd), markedChoiceValue("DiscardEmpty", ppd),
                             markedChoiceValue("UserResize", ppd));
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
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) value = value * 10u + static_cast<std::uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

int markedChoiceValue(const char* keyword, ppd_file_t* ppd) {
  if (ppd == nullptr) return -1;
  if (ppd_choice_t* marked = ppdFindMarkedChoice(ppd, keyword)) return choiceValue(marked->choice);
  ppd_option_t* option = ppdFindOption(ppd, keyword);
  if (option == nullptr) return -1;
  ppd_choice_t* fallback = ppdFindChoice(option, option->defchoice);
  return fallback != nullptr ? choiceValue(fallback->choice) : -1;
}

PpdJobOptions readJobOptions(const char* ppdPath, const char* options) {
  PpdJobOptions result;
  PpdFile ppd = openMarkedPpd(ppdPath, options);
  result.ppdRead = ppd != nullptr;
  readSettings(ppd.get(), result.options.settings);
  result.options.flags = jobFlagsFromPpd(ppd.get());
  result.options.cutting =
      cuttingFromChoices(markedChoiceValue("CutMedia", ppd.get()), markedChoiceValue("CutInterval", ppd.get()));
  return result;
}

}  // namespace veltra::filter
