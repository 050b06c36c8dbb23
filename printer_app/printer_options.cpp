#include "printer_app/printer_options.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace veltra::app {

namespace {

// The whole text must be a number: "12mm" stops strtol at the m and is refused, as is a text with
// no digits. The bound of one million either way keeps the cast to int exact.
std::optional<int> parseInteger(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < -1000000 || value > 1000000) return std::nullopt;
  return static_cast<int>(value);
}

int valueOf(const OptionValues& values, const char* ppdKeyword) {
  for (std::size_t i = 0; i < kOptionCount; ++i)
    if (std::strcmp(kPrinterOptions[i].ppdKeyword, ppdKeyword) == 0) return values[i];
  // No option's value is told apart from this by type, so a keyword missing from the table reaches
  // the caller as a plain -1.
  return -1;
}

}  // namespace

OptionValues defaultValues() {
  OptionValues values{};
  for (std::size_t i = 0; i < kOptionCount; ++i) values[i] = kPrinterOptions[i].defaultValue;
  return values;
}

const PrinterOption* findOption(const char* name) {
  for (const PrinterOption& option : kPrinterOptions)
    if (std::strcmp(option.name, name) == 0) return &option;
  return nullptr;
}

std::optional<int> parseValue(const PrinterOption& option, const char* text) {
  if (text == nullptr) return std::nullopt;
  switch (option.syntax) {
    case Syntax::Range: {
      std::optional<int> value = parseInteger(text);
      // Both ends belong to the range.
      if (value && *value >= option.lower && *value <= option.upper) return value;
      return std::nullopt;
    }
    case Syntax::Choices: {
      std::optional<int> value = parseInteger(text);
      if (value && std::find(option.choices.begin(), option.choices.end(), *value) != option.choices.end())
        return value;
      return std::nullopt;
    }
    case Syntax::Boolean:
      if (std::strcmp(text, "true") == 0 || std::strcmp(text, "on") == 0) return 1;
      if (std::strcmp(text, "false") == 0 || std::strcmp(text, "off") == 0) return 0;
      return std::nullopt;
    // The value is the keyword's place in the option's list, so reordering that list changes what
    // a stored number means. The match is exact, including case.
    case Syntax::Keyword:
      for (std::size_t i = 0; i < option.keywordCount(); ++i)
        if (std::strcmp(text, option.keywords[i]) == 0) return static_cast<int>(i);
      return std::nullopt;
  }
  return std::nullopt;
}

// The way back from parseValue: a boolean gives "true" or "false" even if it was read from "on" or
// "off", and a keyword index outside the list gives the first keyword.
std::string valueText(const PrinterOption& option, int value) {
  switch (option.syntax) {
    case Syntax::Boolean: return value != 0 ? "true" : "false";
    case Syntax::Keyword:
      return value >= 0 && static_cast<std::size_t>(value) < option.keywordCount()
                 ? option.keywords[static_cast<std::size_t>(value)]
                 : option.keywords[0];
    default: return std::to_string(value);
  }
}

// For each option the job's own text wins, then the printer's "-default" attribute, then the
// table's default. One bad text, even from the printer's defaults, fails the whole set and leaves
// its reason in error.
std::optional<OptionValues> resolveValues(int numVendor, cups_option_t* vendor, ipp_t* defaults, std::string& error) {
  OptionValues values = defaultValues();
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const PrinterOption& option = kPrinterOptions[i];
    const char* text = cupsGetOption(option.name, numVendor, vendor);
    // Declared outside the block that fills it because text may point into it until the value is
    // parsed and any error written.
    char defaultText[256];
    if (text == nullptr && defaults != nullptr) {
      std::string name = std::string(option.name) + "-default";
      if (ipp_attribute_t* attribute = ippFindAttribute(defaults, name.c_str(), IPP_TAG_ZERO)) {
        ippAttributeString(attribute, defaultText, sizeof(defaultText));
        text = defaultText;
      }
    }
    if (text == nullptr) continue;
    std::optional<int> value = parseValue(option, text);
    if (!value) {
      error = std::string(option.label) + ": \"" + text + "\" is not a value it takes";
      return std::nullopt;
    }
    values[i] = *value;
  }
  return values;
}

JobOptions encoderOptions(const OptionValues& values, const StandardLevels& levels) {
  JobOptions options;
  JobSettings& s = options.settings;
  for (const printer::SettingRow& row : printer::kSettings) s[row.setting] = valueOf(values, row.ppdKeyword);
  s[printer::Setting::PrintDensity] = levels.printDensity;
  s[printer::Setting::PrintSpeed] = levels.printSpeed;
  s[printer::Setting::TopOffset] = levels.topOffset;
  options.flags =
      jobFlagsFromChoices(valueOf(values, "RotateDegrees"), valueOf(values, "DiscardEmpty"), valueOf(values, "UserResize"));
  const auto cut = static_cast<std::size_t>(valueOf(values, "CutMedia"));
  options.cutting = cuttingFromChoices(kCutMediaOfKeyword.at(cut), valueOf(values, "CutInterval"));
  return options;
}

std::array<LabelledLevel, 2> labelledLevels(const StandardLevels& levels) {
  using printer::rowOf;
  using printer::Setting;
  return {{{rowOf(Setting::PrintSpeed).label, levels.printSpeed}, {rowOf(Setting::TopOffset).label, levels.topOffset}}};
}

void addDriverAttributes(ipp_t* attributes) {
  for (const PrinterOption& option : kPrinterOptions) {
    const std::string defaultName = std::string(option.name) + "-default";
    const std::string supportedName = std::string(option.name) + "-supported";
    // The ippAdd calls append without replacing, so old attributes of the same names go first;
    // otherwise a second call would leave duplicates.
    ippDeleteAttribute(attributes, ippFindAttribute(attributes, defaultName.c_str(), IPP_TAG_ZERO));
    ippDeleteAttribute(attributes, ippFindAttribute(attributes, supportedName.c_str(), IPP_TAG_ZERO));
    switch (option.syntax) {
      case Syntax::Range:
        ippAddInteger(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, defaultName.c_str(), option.defaultValue);
        ippAddRange(attributes, IPP_TAG_PRINTER, supportedName.c_str(), option.lower, option.upper);
        break;
      case Syntax::Choices:
        ippAddInteger(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, defaultName.c_str(), option.defaultValue);
        ippAddIntegers(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, supportedName.c_str(),
                       static_cast<int>(option.choices.size()), option.choices.data());
        break;
      case Syntax::Boolean:
        ippAddBoolean(attributes, IPP_TAG_PRINTER, defaultName.c_str(), option.defaultValue != 0);
        // Says that the option is supported; it does not list the two values.
        ippAddBoolean(attributes, IPP_TAG_PRINTER, supportedName.c_str(), 1);
        break;
      case Syntax::Keyword:
        // IPP carries the keyword itself, not its index. defaultValue is used unchecked here, so
        // the table must keep it within the option's keywords.
        ippAddString(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, defaultName.c_str(), nullptr,
                     option.keywords[static_cast<std::size_t>(option.defaultValue)]);
        ippAddStrings(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supportedName.c_str(),
                      static_cast<int>(option.keywordCount()), nullptr, option.keywords.data());
        break;
    }
  }
}

}  // namespace veltra::app
