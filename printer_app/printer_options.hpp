#pragma once
// The printer's settings and page treatments as IPP attributes: one table,
// read by the driver (what is supported, the defaults), by the request check
// (values out of range are refused) and by the job (the values it prints with).

#include <cups/cups.h>

#include <array>
#include <optional>
#include <string>

#include "job/job_options.hpp"
#include "printer/settings.hpp"

namespace veltra::app {

// How an option travels in IPP, and so how the web page shows it.
enum class Syntax {
  Range,    // rangeOfInteger: a number field
  Choices,  // integers from a list: a menu
  Boolean,  // a check box
  Keyword,  // keywords standing for 0, 1, ...: a menu
};

struct PrinterOption {
  const char* name;        // IPP attribute name; "-default" and "-supported" are added
  const char* label;       // what the web page calls it
  const char* ppdKeyword;  // the PPD option it stands for
  Syntax syntax;
  int lower;               // Range: the lowest value
  int upper;               // Range: the highest value
  int defaultValue;        // the PPD's default
  std::array<int, 4> choices{};            // Choices
  std::array<const char*, 3> keywords{};  // Keyword: the words for 0, 1, ... (the rest null)
  std::array<const char*, 3> keywordLabels{};  // Keyword: what people read for each word

  std::size_t keywordCount() const {
    std::size_t count = 0;
    while (count < keywords.size() && keywords[count] != nullptr) ++count;
    return count;
  }
};

// A printer setting as the application offers it: its name, label, range
// and default are the printer's settings table's.
constexpr PrinterOption settingOption(printer::Setting setting) {
  const printer::SettingRow& row = printer::rowOf(setting);
  return {row.ippName, row.label, row.ppdKeyword, Syntax::Range, row.lowest, row.highest, row.defaultValue};
}

// How the printer cuts: after pages (every veltra-cut-interval pages, and
// after the job), after the job only, or never. IPP's finishings has no
// word PAPPL takes for the difference (it knows only "trim"), so they are
// options of ours, standing for the PPD's CutMedia and CutInterval.
inline constexpr std::array<int, 3> kCutMediaOfKeyword{4, 2, 0};

// What the job does to its pages on the way, beside the printer's settings.
inline constexpr std::array kPageTreatmentOptions{
    PrinterOption{"veltra-rotation", "Rotate page (degrees clockwise)", "RotateDegrees", Syntax::Choices, 0, 270, 0,
                  {0, 90, 180, 270}},
    PrinterOption{"veltra-feed-blank-rows", "Feed past blank stretches", "DiscardEmpty", Syntax::Boolean, 0, 1, 0},
    PrinterOption{"veltra-quarter-turn-fit", "Fit a quarter-turned page by", "UserResize", Syntax::Keyword, 0, 1, 0,
                  {}, {"crop", "scale"}, {"Crop", "Scale down"}},
    PrinterOption{"veltra-cut", "Cut", "CutMedia", Syntax::Keyword, 0, 2, 0, {},
                  {"after-pages", "after-job", "never"}, {"After pages", "After the job", "Never"}},
    PrinterOption{"veltra-cut-interval", "Cut after every (pages)", "CutInterval", Syntax::Range, 1, 100, 1},
};

// Every setting of the printer's table that has an attribute of ours, in
// the table's order (print density, speed and top offset travel as IPP's
// printer-darkness, print-speed and media-top-offset: standard_settings.hpp
// maps them), then the page treatments. A new row of the table is a new
// option here.
constexpr std::size_t offeredSettingCount() {
  std::size_t count = 0;
  for (const printer::SettingRow& row : printer::kSettings)
    if (row.ippName != nullptr) ++count;
  return count;
}
constexpr auto printerOptions() {
  std::array<PrinterOption, offeredSettingCount() + kPageTreatmentOptions.size()> options{};
  std::size_t next = 0;
  for (const printer::SettingRow& row : printer::kSettings)
    if (row.ippName != nullptr) options[next++] = settingOption(row.setting);
  for (const PrinterOption& option : kPageTreatmentOptions) options[next++] = option;
  return options;
}
inline constexpr auto kPrinterOptions = printerOptions();
inline constexpr std::size_t kOptionCount = kPrinterOptions.size();

// One value per option, in the table's order.
using OptionValues = std::array<int, kOptionCount>;

OptionValues defaultValues();

const PrinterOption* findOption(const char* name);

// A value as IPP or a web form writes it ("3", "true", "scale"), when it is
// one the option takes.
std::optional<int> parseValue(const PrinterOption& option, const char* text);

// The text parseValue reads back.
std::string valueText(const PrinterOption& option, int value);

// The job's options: each value the job names, else the printer's default
// from its driver attributes (`defaults`, which may be null). The first
// value that is out of range is named in `error` and nothing is returned.
std::optional<OptionValues> resolveValues(int numVendor, cups_option_t* vendor, ipp_t* defaults, std::string& error);

// The settings that travel under IPP's own attributes (printer-darkness
// and print-darkness, print-speed, media-top-offset), as the printer's
// levels (standard_settings.hpp maps them).
struct StandardLevels {
  int darkness;  // 0 … 100: configured plus the job's
  int printDensity;
  int printSpeed;
  int topOffset;
};

// The encoder's options for those values and levels.
JobOptions encoderOptions(const OptionValues& values, const StandardLevels& levels);

// The speed and top offset with their labels, for people (the job's log,
// the test page, the last page's settings).
struct LabelledLevel {
  const char* label;
  int level;
};
std::array<LabelledLevel, 2> labelledLevels(const StandardLevels& levels);

// Adds each option's "-default" and "-supported" to a printer's driver
// attributes.
void addDriverAttributes(ipp_t* attributes);

}  // namespace veltra::app
