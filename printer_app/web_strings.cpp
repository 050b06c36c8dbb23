#include "printer_app/web_strings.hpp"

#include <string>

#include "printer_app/media.hpp"
#include "printer_app/printer_options.hpp"

namespace veltra::app {

namespace {

// A strings file (PWG 5100.13's "text/strings"): "key" = "text"; a line
// each, the attribute's name for its label and "name.keyword" for each of
// its keywords.
std::string englishStrings() {
  std::string text;
  auto add = [&text](const std::string& key, const std::string& value) {
    text += "\"" + key + "\" = \"" + value + "\";\n";
  };
  for (const MediumLabel& medium : mediaLabels()) add(std::string("media.") + medium.name, medium.label);
  for (const PrinterOption& option : kPrinterOptions) {
    add(option.name, option.label);
    for (std::size_t i = 0; i < option.keywordCount(); ++i)
      add(std::string(option.name) + "." + option.keywords[i], option.keywordLabels[i]);
  }
  return text;
}

}  // namespace

void addWebStrings(pappl_system_t* system) {
  // PAPPL keeps the pointer: the text lives as long as the program. The
  // file is both the web page's names and the printer's
  // printer-strings-uri for clients.
  static const std::string strings = englishStrings();
  papplSystemAddStringsData(system, kStringsPath, "en", strings.c_str());
}

}  // namespace veltra::app
