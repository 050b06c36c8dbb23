#include "printer_app/usb_printers.hpp"

#include <libusb.h>
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "printer_app/driver.hpp"

namespace veltra::app {

namespace {

// A printer plugged in is ready within a few seconds; each look between
// plugs only reads the list of devices the kernel already keeps.
constexpr int kLookSeconds = 5;
// printer-name is at most 127 octets, with room for " 99".
constexpr std::size_t kLongestModelName = 100;

// A USB device with a printer interface, by its bus and address: a printer
// plugged in again gets a new address.
using BusAddress = std::pair<std::uint8_t, std::uint8_t>;

// A printer as PAPPL's USB listing gives it.
struct UsbPrinter {
  std::string info;
  std::string uri;
  std::string deviceId;
};

struct UsbWatch {
  bool looked = false;               // the first look is after the state was loaded
  std::set<BusAddress> printerPorts; // at the last look
  std::set<std::string> listedUris;  // PAPPL's listing at the last look
};

bool hasPrinterInterface(libusb_device* device) {
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) != 0) return false;
  for (std::uint8_t index = 0; index < descriptor.bNumConfigurations; ++index) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(device, index, &config) != 0) continue;
    bool printer = false;
    for (int i = 0; i < config->bNumInterfaces; ++i)
      for (int alternate = 0; alternate < config->interface[i].num_altsetting; ++alternate)
        printer = printer || config->interface[i].altsetting[alternate].bInterfaceClass == LIBUSB_CLASS_PRINTER;
    libusb_free_config_descriptor(config);
    if (printer) return true;
  }
  return false;
}

// From the descriptors libusb has read already: no device is opened, so a
// printer at work is not disturbed.
std::set<BusAddress> usbPrinterPorts() {
  std::set<BusAddress> ports;
  libusb_device** devices = nullptr;
  const ssize_t count = libusb_get_device_list(nullptr, &devices);
  for (ssize_t i = 0; i < count; ++i)
    if (hasPrinterInterface(devices[i]))
      ports.emplace(libusb_get_bus_number(devices[i]), libusb_get_device_address(devices[i]));
  if (count >= 0) libusb_free_device_list(devices, 1);
  return ports;
}

bool collectPrinter(const char* info, const char* uri, const char* deviceId, void* data) {
  static_cast<std::vector<UsbPrinter>*>(data)->push_back({info, uri, deviceId != nullptr ? deviceId : ""});
  return false;  // the whole list
}

void logListingError(const char* message, void* data) {
  papplLog(static_cast<pappl_system_t*>(data), PAPPL_LOGLEVEL_DEBUG, "USB: %s", message);
}

// PAPPL's listing opens each USB printer and asks its device ID and
// strings: it runs only when the printers on the bus change.
std::vector<UsbPrinter> listUsbPrinters(pappl_system_t* system) {
  std::vector<UsbPrinter> printers;
  papplDeviceList(PAPPL_DEVTYPE_USB, collectPrinter, &printers, logListingError, system);
  return printers;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The model the printer names in its IEEE-1284 device ID (MDL or MODEL).
std::string modelOf(const std::string& deviceId) {
  std::size_t start = 0;
  while (start < deviceId.size()) {
    std::size_t end = deviceId.find(';', start);
    if (end == std::string::npos) end = deviceId.size();
    const std::string pair = deviceId.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = pair.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = trimmed(pair.substr(0, colon));
    if (strcasecmp(key.c_str(), "MDL") == 0 || strcasecmp(key.c_str(), "MODEL") == 0) {
      std::string model = trimmed(pair.substr(colon + 1));
      if (!model.empty()) return model.substr(0, kLongestModelName);
    }
  }
  return {};
}

bool nameTaken(pappl_system_t* system, const std::string& name) {
  struct Search {
    const std::string& name;
    bool taken;
  } search{name, false};
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void* data) {
        auto& search = *static_cast<Search*>(data);
        search.taken = search.taken || strcasecmp(papplPrinterGetName(printer), search.name.c_str()) == 0;
      },
      &search);
  return search.taken;
}

// "Thermal Label Printer", then "Thermal Label Printer 2", ...
std::string freePrinterName(pappl_system_t* system, const std::string& model) {
  if (!nameTaken(system, model)) return model;
  for (int number = 2;; ++number) {
    std::string name = model + " " + std::to_string(number);
    if (!nameTaken(system, name)) return name;
  }
}

// Through the application's auto-add callback, which knows our printers by
// their device IDs; a device that already has a printer keeps it.
void addUsbPrinter(pappl_system_t* system, const UsbPrinter& found) {
  if (papplSystemFindPrinter(system, nullptr, 0, found.uri.c_str()) != nullptr) return;
  const char* driver = autoAddCallback(found.info.c_str(), found.uri.c_str(), found.deviceId.c_str(), nullptr);
  if (driver == nullptr) return;
  std::string model = modelOf(found.deviceId);
  if (model.empty()) model = kMakeAndModel;
  const std::string name = freePrinterName(system, model);
  // PAPPL makes the first printer of a system its default.
  if (papplPrinterCreate(system, 0, name.c_str(), driver, found.deviceId.c_str(), found.uri.c_str()) == nullptr)
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to add a printer for the USB printer at %s: %s", found.uri.c_str(),
             std::strerror(errno));
  else
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Added printer %s for the USB printer at %s.", name.c_str(),
             found.uri.c_str());
}

// No printer was ever made on this state: PAPPL numbers printers from 1
// and keeps the next number in its state file.
bool firstStart(pappl_system_t* system) {
  int printers = 0;
  papplSystemIteratePrinters(system, [](pappl_printer_t*, void* data) { ++*static_cast<int*>(data); }, &printers);
  return printers == 0 && papplSystemGetNextPrinterID(system) == 1;
}

// On the first look of a first start every printer listed is new; on the
// first look after that none is (a printer deleted does not come back);
// later, one is new when the last listing did not have it.
bool lookAtUsb(pappl_system_t* system, void* data) {
  UsbWatch& watch = *static_cast<UsbWatch*>(data);
  std::set<BusAddress> ports = usbPrinterPorts();
  const bool firstLook = !watch.looked;
  if (!firstLook && ports == watch.printerPorts) return true;
  const bool addAllListed = firstLook && firstStart(system);
  watch.looked = true;
  watch.printerPorts = std::move(ports);

  std::set<std::string> listed;
  if (!watch.printerPorts.empty())
    for (const UsbPrinter& printer : listUsbPrinters(system)) {
      listed.insert(printer.uri);
      const bool isNew = firstLook ? addAllListed : !watch.listedUris.contains(printer.uri);
      if (isNew) addUsbPrinter(system, printer);
    }
  watch.listedUris = std::move(listed);
  papplLog(system, PAPPL_LOGLEVEL_DEBUG, "USB: %d printer(s) on the bus.", static_cast<int>(watch.printerPorts.size()));
  return true;
}

}  // namespace

void watchUsbPrinters(pappl_system_t* system) {
  if (const int error = libusb_init(nullptr); error != 0) {
    papplLog(system, PAPPL_LOGLEVEL_INFO, "USB printers are not looked for: %s",
             libusb_strerror(static_cast<libusb_error>(error)));
    return;
  }
  static UsbWatch watch;
  papplSystemAddTimerCallback(system, time(nullptr), kLookSeconds, lookAtUsb, &watch);
}

}  // namespace veltra::app
