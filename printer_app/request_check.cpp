#include "printer_app/request_check.hpp"

#include <cstring>
#include <string>

#include "printer_app/printer_options.hpp"

namespace veltra::app {

namespace {

// The operations whose attributes become a job's options or a printer's
// defaults.
bool carriesOptions(ipp_op_t operation) {
  switch (operation) {
    case IPP_OP_PRINT_JOB:
    case IPP_OP_PRINT_URI:
    case IPP_OP_VALIDATE_JOB:
    case IPP_OP_CREATE_JOB:
    case IPP_OP_SET_JOB_ATTRIBUTES:
    case IPP_OP_SET_PRINTER_ATTRIBUTES:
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

bool checkRequest(pappl_client_t* client, void*) {
  if (!carriesOptions(papplClientGetOperation(client))) return false;
  ipp_t* request = papplClientGetRequest(client);
  for (ipp_attribute_t* attribute = ippFirstAttribute(request); attribute != nullptr;
       attribute = ippNextAttribute(request)) {
    const char* name = ippGetName(attribute);
    if (name == nullptr) continue;
    const PrinterOption* option = optionNamed(name);
    if (option == nullptr || valueFits(*option, attribute)) continue;
    papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "%s: the printer takes no such value.",
                          option->label);
    papplClientRespondIPPUnsupported(client, attribute);
    return true;
  }
  return false;
}

}  // namespace veltra::app
