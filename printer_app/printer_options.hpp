#pragma once
// The printer's settings and page treatments as IPP attributes: one table,
// read by the driver (what is supported, the defaults), by the request check
// (values out of range are refused) and by the job (the values it prints with).

#include <cups/cups.h>

#include <array>
#include <optional>
#include <string>

#include "job/job_options.hpp"

namespace veltra::app {

// How an option travels in IPP, and so how the web page shows it.
enum class Syntax {
  Range,    // rangeOfInteger: a number field
  Choices,  // integers from a list: a menu
  Boolean,  // a check box
  Keyword,  // two keywords standing for 0 and 1: a menu
};

struct PrinterOption {
  const char* name;        // IPP attribute name; "-default" and "-supported" are added
  const char* label;       // what the web page calls it
  const char* ppdKeyword;  // the PPD option it stands for
  Syntax syntax;
  int lower;               // Range: the lowest value
  int upper;               // Range: the highest value
  int defaultValue;        // the PPD's default
  std::array<int, 4> choices{};             // Choices
  std::array<const char*, 2> keywords{};   // Keyword: the words for 0 and 1
};

// Print density is not among them: it travels as the standard
// printer-darkness (see darkness.hpp).
inline constexpr std::array kPrinterOptions{
    PrinterOption{"veltra-print-speed", "Print speed", "PrintSpeed", Syntax::Range, 1, 5, 3},
    PrinterOption{"veltra-margin-density", "Margin density", "MarginDensity", Syntax::Range, 1, 15, 8},
    PrinterOption{"veltra-margin-length", "Margin length", "MarginLength", Syntax::Range, 0, 10, 5},
    PrinterOption{"veltra-left-offset", "Left offset", "LeftOffset", Syntax::Range, 0, 10, 5},
    PrinterOption{"veltra-top-offset", "Top offset", "TopOffset", Syntax::Range, 0, 10, 5},
    PrinterOption{"veltra-print-pressure", "Print pressure", "PrintPressure", Syntax::Range, 1, 5, 3},
    PrinterOption{"veltra-print-heating", "Print heating", "PrintHeating", Syntax::Range, 1, 15, 8},
    PrinterOption{"veltra-rotation", "Rotate page (degrees clockwise)", "RotateDegrees", Syntax::Choices, 0, 270, 0,
                  {0, 90, 180, 270}},
    PrinterOption{"veltra-feed-blank-rows", "Feed past blank stretches", "DiscardEmpty", Syntax::Boolean, 0, 1, 0},
    PrinterOption{"veltra-quarter-turn-fit", "Fit a quarter-turned page by", "UserResize", Syntax::Keyword, 0, 1, 0,
                  {}, {"crop", "scale"}},
};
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

// The encoder's options for those values and a print density.
JobOptions encoderOptions(const OptionValues& values, int printDensity);

// Adds each option's "-default" and "-supported" to a printer's driver
// attributes.
void addDriverAttributes(ipp_t* attributes);

}  // namespace veltra::app
