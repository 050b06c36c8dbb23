/*
 * Builds a feed stream from the loaded medium and the cut setting, and writes it to the printer
 * outside a job. PAPPL enters through identifyPrinter; feed collects the printer's data, has
 * identifyStream make the bytes, then opens, writes, flushes and closes the device. Failures end
 * in the printer's log, since the callback returns nothing.
 */
#include "printer_app/identify.hpp"

#include <optional>
#include <string>

#include "printer/commands.hpp"
#include "printer_app/driver.hpp"
#include "printer_app/printer_options.hpp"
#include "printer_app/test_page.hpp"

namespace veltra::app {

namespace {

// Whether the printer's cut default cuts after a job.
bool cutsAfterJob(pappl_printer_t* printer) {
  ipp_t* defaults = papplPrinterGetDriverAttributes(printer);
  std::string error;
  const std::optional<OptionValues> values = resolveValues(0, nullptr, defaults, error);
  ippDelete(defaults);
  // Defaults that do not resolve count as cutting.
  if (!values) return true;
  for (std::size_t i = 0; i < kOptionCount; ++i)
    if (std::string(kPrinterOptions[i].name) == "veltra-cut")
      return kCutMediaOfKeyword.at(static_cast<std::size_t>((*values)[i])) != 0;
  return true;
}

void feed(pappl_printer_t* printer) {
  pappl_pr_driver_data_t driver;
  papplPrinterGetDriverData(printer, &driver);
  const pappl_media_col_t& media = driver.media_ready[0].size_name[0] ? driver.media_ready[0] : driver.media_default;
  // Built before the device is opened, so that an exception here, such as a failed allocation,
  // leaves no device open.
  const std::vector<std::uint8_t> bytes = identifyStream(media, cutsAfterJob(printer));
  // Null while a job prints (or the device is in use): the job's paper is
  // left alone.
  pappl_device_t* device = papplPrinterOpenDevice(printer);
  if (device == nullptr) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: the printer is busy; no paper fed.");
    return;
  }
  const bool written = papplDeviceWrite(device, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  papplDeviceFlush(device);
  papplPrinterCloseDevice(printer);
  papplLogPrinter(printer, written ? PAPPL_LOGLEVEL_INFO : PAPPL_LOGLEVEL_ERROR, "Identify-Printer: %s on %s.",
                  written ? "paper fed" : "the printer did not take the feed", media.size_name);
}

}  // namespace

std::vector<std::uint8_t> identifyStream(const pappl_media_col_t& media, bool cut) {
  std::size_t dots = kIdentifyReceiptFeedDots;
  // size_length is in hundredths of a millimetre, 2540 to the inch: a 6 inch label, 15240, gives
  // 15240 * 203 / 2540 = 1218 dots besides the top feed.
  if (!isReceiptMedium(media))
    dots = printer::kTopFeedDots + static_cast<std::size_t>(media.size_length) * kDotsPerInch / 2540;
  std::vector<std::uint8_t> bytes(printer::kInitialize.begin(), printer::kInitialize.end());
  // A feed longer than kMaxFeedDots is split; the last step takes just the rest, so the unsigned
  // count ends at 0 and cannot wrap.
  while (dots > 0) {
    const auto step = static_cast<std::uint8_t>(std::min<std::size_t>(dots, printer::kMaxFeedDots));
    const auto command = printer::feedCommand(step);
    bytes.insert(bytes.end(), command.begin(), command.end());
    dots -= step;
  }
  if (cut) bytes.insert(bytes.end(), printer::kCut.begin(), printer::kCut.end());
  return bytes;
}

void identifyPrinter(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message != nullptr ? message : "");
  // PAPPL calls this from C, which an exception must not cross.
  try {
    feed(printer);
  } catch (const std::exception& error) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Identify-Printer: %s.", error.what());
  }
}

}  // namespace veltra::app
