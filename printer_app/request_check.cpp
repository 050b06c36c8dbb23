#include "printer_app/request_check.hpp"

#include <dlfcn.h>
#include <pappl/pappl.h>

#include "printer_app/printer_options.hpp"

namespace veltra::app {

std::string firstBadValue(int numVendor, cups_option_t* vendor) {
  for (int i = 0; i < numVendor; ++i) {
    const PrinterOption* option = findOption(vendor[i].name);
    if (option != nullptr && !parseValue(*option, vendor[i].value))
      return std::string(option->label) + ": \"" + vendor[i].value + "\" is not a value the printer takes";
  }
  return {};
}

}  // namespace veltra::app

// PAPPL's own, checked first; see request_check.hpp.
extern "C" bool papplPrinterSetDriverDefaults(pappl_printer_t* printer, pappl_pr_driver_data_t* data, int numVendor,
                                              cups_option_t* vendor) {
  using SetDefaults = bool (*)(pappl_printer_t*, pappl_pr_driver_data_t*, int, cups_option_t*);
  static const auto pappls = reinterpret_cast<SetDefaults>(dlsym(RTLD_NEXT, "papplPrinterSetDriverDefaults"));
  const std::string bad = veltra::app::firstBadValue(numVendor, vendor);
  if (!bad.empty()) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Printer defaults refused: %s.", bad.c_str());
    return false;
  }
  return pappls != nullptr && pappls(printer, data, numVendor, vendor);
}
