/*
 * Checks vendor option values before they reach the printer; checkDefaults, PAPPL's callback,
 * rests on firstBadValue and turns its text into a logged refusal.
 */
#include "printer_app/request_check.hpp"

#include <pappl/pappl.h>

#include "printer_app/printer_options.hpp"

namespace veltra::app {

std::string firstBadValue(int numVendor, cups_option_t* vendor) {
  for (int i = 0; i < numVendor; ++i) {
    // A name findOption does not know is passed over unchecked, so an unknown option never causes
    // a refusal here.
    const PrinterOption* option = findOption(vendor[i].name);
    if (option != nullptr && !parseValue(*option, vendor[i].value))
      return std::string(option->label) + ": \"" + vendor[i].value + "\" is not a value the printer takes";
  }
  return {};
}

bool checkDefaults(pappl_printer_t* printer, const pappl_pr_driver_data_t*, int numVendor, cups_option_t* vendor,
                   void*) {
  const std::string bad = firstBadValue(numVendor, vendor);
  if (bad.empty()) return true;
  papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Printer defaults refused: %s.", bad.c_str());
  return false;
}

}  // namespace veltra::app
