#include "printer_app/web_strings.hpp"

#include <string>

#include "printer_app/media.hpp"
#include "printer_app/printer_options.hpp"

namespace veltra::app {

namespace {

// A .strings resource: "key" = "text"; per line.
std::string englishStrings() {
  std::string text;
  auto add = [&text](const std::string& key, const std::string& value) {
    text += "\"" + key + "\" = \"" + value + "\";\n";
  };
  for (const MediumLabel& medium : mediaLabels()) add(std::string("media.") + medium.name, medium.label);
  for (const PrinterOption& option : kPrinterOptions) {
    add(option.name, option.label);
    if (option.syntax == Syntax::Keyword) {
      add(std::string(option.name) + "." + option.keywords[0], "Cropping");
      add(std::string(option.name) + "." + option.keywords[1], "Scaling");
    }
  }
  return text;
}

}  // namespace

void addWebStrings(pappl_system_t* system) {
  // PAPPL keeps the pointer: the text lives as long as the program.
  static const std::string strings = englishStrings();
  papplSystemAddStringsData(system, "/en.strings", "en", strings.c_str());
  // The web pages keep the loaded names. PAPPL would otherwise announce the
  // strings file's language once more on every Get-Printer-Attributes,
  // growing printer-strings-languages-supported into duplicates; clients
  // need none of our strings, so the file itself is not offered.
  papplSystemRemoveResource(system, "/en.strings");
}

}  // namespace veltra::app
