#include "printer_app/request_check.hpp"

#include <dlfcn.h>
#include <pappl/pappl.h>

#include <cstring>

#include "printer_app/printer_options.hpp"

namespace veltra::app {

namespace {

// The operations whose attributes become a job's options. A printer's
// defaults are checked by our PAPPL itself, after the client is
// authorised (patch 0400).
bool carriesOptions(ipp_op_t operation) {
  switch (operation) {
    case IPP_OP_PRINT_JOB:
    case IPP_OP_PRINT_URI:
    case IPP_OP_VALIDATE_JOB:
    case IPP_OP_CREATE_JOB:
    case IPP_OP_SET_JOB_ATTRIBUTES:
      return true;
    default:
      return false;
  }
}

// Our option named by `name`, as a job option or as its "-default".
const PrinterOption* optionNamed(const char* name) {
  if (const PrinterOption* option = findOption(name)) return option;
  const std::size_t length = std::strlen(name);
  constexpr std::size_t kSuffix = sizeof("-default") - 1;
  if (length <= kSuffix || std::strcmp(name + length - kSuffix, "-default") != 0) return nullptr;
  return findOption(std::string(name, length - kSuffix).c_str());
}

bool syntaxFits(const PrinterOption& option, ipp_tag_t tag) {
  switch (option.syntax) {
    case Syntax::Range:
    case Syntax::Choices: return tag == IPP_TAG_INTEGER;
    case Syntax::Boolean: return tag == IPP_TAG_BOOLEAN;
    case Syntax::Keyword: return tag == IPP_TAG_KEYWORD || tag == IPP_TAG_NAME;
  }
  return false;
}

bool valueFits(const PrinterOption& option, ipp_attribute_t* attribute) {
  if (ippGetCount(attribute) != 1 || !syntaxFits(option, ippGetValueTag(attribute))) return false;
  char text[256];
  ippAttributeString(attribute, text, sizeof(text));
  return parseValue(option, text).has_value();
}

}  // namespace

std::string firstBadValue(int numVendor, cups_option_t* vendor) {
  for (int i = 0; i < numVendor; ++i) {
    const PrinterOption* option = findOption(vendor[i].name);
    if (option != nullptr && !parseValue(*option, vendor[i].value))
      return std::string(option->label) + ": \"" + vendor[i].value + "\" is not a value the printer takes";
  }
  return {};
}

ipp_attribute_t* firstBadAttribute(ipp_t* request) {
  if (request == nullptr || !carriesOptions(ippGetOperation(request))) return nullptr;
  for (ipp_attribute_t* attribute = ippFirstAttribute(request); attribute != nullptr;
       attribute = ippNextAttribute(request)) {
    const char* name = ippGetName(attribute);
    if (name == nullptr) continue;
    const PrinterOption* option = optionNamed(name);
    if (option != nullptr && !valueFits(*option, attribute)) return attribute;
  }
  return nullptr;
}

bool checkDefaults(pappl_printer_t* printer, const pappl_pr_driver_data_t*, int numVendor, cups_option_t* vendor,
                   void*) {
  const std::string bad = firstBadValue(numVendor, vendor);
  if (bad.empty()) return true;
  papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Printer defaults refused: %s.", bad.c_str());
  return false;
}

}  // namespace veltra::app

// libcups's, answering a bad value at once; see request_check.hpp.
extern "C" ipp_t* ippNewResponse(ipp_t* request) {
  using NewResponse = ipp_t* (*)(ipp_t*);
  static const auto cups = reinterpret_cast<NewResponse>(dlsym(RTLD_NEXT, "ippNewResponse"));
  ipp_t* response = cups(request);
  ipp_attribute_t* bad = veltra::app::firstBadAttribute(request);
  if (response == nullptr || bad == nullptr) return response;
  ippSetStatusCode(response, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
  const std::string message = std::string("The printer takes no such value for ") + ippGetName(bad) + ".";
  ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message", nullptr, message.c_str());
  ipp_attribute_t* unsupported = ippCopyAttribute(response, bad, 0);
  ippSetGroupTag(response, &unsupported, IPP_TAG_UNSUPPORTED_GROUP);
  return response;
}
