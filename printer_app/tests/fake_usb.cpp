// A USB bus of a test's own, put in front of libusb with LD_PRELOAD, so
// the built application finds printers through PAPPL's own USB code: the
// printers on it are the lines of the file that $VELTRA_USB_PRINTERS names,
// "ADDRESS DEVICE-ID" each (address 1 to 127 on bus 1), read again at every
// listing. A test plugs a printer in by adding its line and pulls it out by
// taking the line away. Each printer has one bidirectional printer
// interface that answers GET_DEVICE_ID with its line's device ID and takes
// whatever a job writes; the machine's own USB devices are never seen.

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct libusb_context {};

struct libusb_device {
  std::atomic<int> references = 1;
  std::uint8_t address = 0;
  std::string deviceId;
};

struct libusb_device_handle {
  libusb_device* device;
};

namespace {

libusb_context theContext;

constexpr std::uint8_t kBus = 1;
constexpr std::uint8_t kWriteEndpoint = 0x01;
constexpr std::uint8_t kReadEndpoint = 0x82;
// USB printer class requests.
constexpr std::uint8_t kGetDeviceId = 0;
constexpr std::uint8_t kGetPortStatus = 1;
constexpr std::uint8_t kGetConfiguration = 8;
// Selected, not in error, paper in.
constexpr unsigned char kPortReady = 0x18;

// One configuration, as libusb hands it out and takes it back.
struct FakeConfig {
  libusb_config_descriptor config{};
  libusb_interface interface{};
  libusb_interface_descriptor setting{};
  libusb_endpoint_descriptor endpoints[2]{};
};

std::vector<libusb_device*> pluggedPrinters() {
  std::vector<libusb_device*> devices;
  const char* path = std::getenv("VELTRA_USB_PRINTERS");
  if (path == nullptr) return devices;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    int address = 0;
    std::string deviceId;
    if (!(fields >> address) || address < 1 || address > 127) continue;
    std::getline(fields >> std::ws, deviceId);
    devices.push_back(new libusb_device{1, static_cast<std::uint8_t>(address), deviceId});
  }
  return devices;
}

}  // namespace

extern "C" {

int libusb_init(libusb_context** context) {
  if (context != nullptr) *context = &theContext;
  return 0;
}

void libusb_exit(libusb_context*) {}

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  const std::vector<libusb_device*> devices = pluggedPrinters();
  *list = static_cast<libusb_device**>(std::calloc(devices.size() + 1, sizeof(libusb_device*)));
  std::memcpy(*list, devices.data(), devices.size() * sizeof(libusb_device*));
  return static_cast<ssize_t>(devices.size());
}

libusb_device* libusb_ref_device(libusb_device* device) {
  ++device->references;
  return device;
}

void libusb_unref_device(libusb_device* device) {
  if (--device->references == 0) delete device;
}

void libusb_free_device_list(libusb_device** list, int unreference) {
  if (list == nullptr) return;
  if (unreference)
    for (libusb_device** device = list; *device != nullptr; ++device) libusb_unref_device(*device);
  std::free(list);
}

uint8_t libusb_get_bus_number(libusb_device*) { return kBus; }

uint8_t libusb_get_device_address(libusb_device* device) { return device->address; }

int libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* descriptor) {
  *descriptor = {};
  descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
  descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
  descriptor->bcdUSB = 0x0200;
  descriptor->bMaxPacketSize0 = 64;
  descriptor->idVendor = 0x1209;  // pid.codes, its test product
  descriptor->idProduct = 0x0001;
  descriptor->bNumConfigurations = 1;
  return 0;
}

int libusb_get_config_descriptor(libusb_device*, uint8_t index, libusb_config_descriptor** config) {
  if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
  auto* fake = new FakeConfig;
  fake->endpoints[0].bEndpointAddress = kWriteEndpoint;
  fake->endpoints[1].bEndpointAddress = kReadEndpoint;
  for (libusb_endpoint_descriptor& endpoint : fake->endpoints) {
    endpoint.bLength = LIBUSB_DT_ENDPOINT_SIZE;
    endpoint.bDescriptorType = LIBUSB_DT_ENDPOINT;
    endpoint.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    endpoint.wMaxPacketSize = 64;
  }
  fake->setting.bLength = LIBUSB_DT_INTERFACE_SIZE;
  fake->setting.bDescriptorType = LIBUSB_DT_INTERFACE;
  fake->setting.bNumEndpoints = 2;
  fake->setting.bInterfaceClass = LIBUSB_CLASS_PRINTER;
  fake->setting.bInterfaceSubClass = 1;
  fake->setting.bInterfaceProtocol = 2;  // bidirectional
  fake->setting.endpoint = fake->endpoints;
  fake->interface.altsetting = &fake->setting;
  fake->interface.num_altsetting = 1;
  fake->config.bLength = LIBUSB_DT_CONFIG_SIZE;
  fake->config.bDescriptorType = LIBUSB_DT_CONFIG;
  fake->config.bNumInterfaces = 1;
  fake->config.bConfigurationValue = 1;
  fake->config.interface = &fake->interface;
  *config = &fake->config;
  return 0;
}

void libusb_free_config_descriptor(libusb_config_descriptor* config) {
  delete reinterpret_cast<FakeConfig*>(config);  // its first member
}

int libusb_open(libusb_device* device, libusb_device_handle** handle) {
  *handle = new libusb_device_handle{libusb_ref_device(device)};
  return 0;
}

void libusb_close(libusb_device_handle* handle) {
  if (handle == nullptr) return;
  libusb_unref_device(handle->device);
  delete handle;
}

int libusb_kernel_driver_active(libusb_device_handle*, int) { return 0; }
int libusb_detach_kernel_driver(libusb_device_handle*, int) { return 0; }
int libusb_set_configuration(libusb_device_handle*, int) { return 0; }
int libusb_claim_interface(libusb_device_handle*, int) { return 0; }
int libusb_release_interface(libusb_device_handle*, int) { return 0; }
int libusb_set_interface_alt_setting(libusb_device_handle*, int, int) { return 0; }

int libusb_control_transfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t,
                            uint16_t, unsigned char* data, uint16_t length, unsigned int) {
  const bool classRequest = (requestType & LIBUSB_REQUEST_TYPE_CLASS) != 0;
  if (!classRequest && request == kGetConfiguration && length >= 1) {
    data[0] = 1;
    return 1;
  }
  if (classRequest && request == kGetPortStatus && length >= 1) {
    data[0] = kPortReady;
    return 1;
  }
  if (classRequest && request == kGetDeviceId && length >= 2) {
    // Two bytes of length, most significant first, counting themselves.
    const std::string& id = handle->device->deviceId;
    const std::size_t total = id.size() + 2;
    data[0] = static_cast<unsigned char>(total >> 8);
    data[1] = static_cast<unsigned char>(total & 0xff);
    const std::size_t copied = std::min<std::size_t>(id.size(), length - 2u);
    std::memcpy(data + 2, id.data(), copied);
    return static_cast<int>(copied + 2);
  }
  return LIBUSB_ERROR_PIPE;
}

// The printer has no strings: PAPPL names it from its device ID.
int libusb_get_string_descriptor_ascii(libusb_device_handle*, uint8_t, unsigned char*, int) {
  return LIBUSB_ERROR_INVALID_PARAM;
}

int libusb_bulk_transfer(libusb_device_handle*, unsigned char endpoint, unsigned char*, int length, int* transferred,
                         unsigned int) {
  const bool toPrinter = (endpoint & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_OUT;
  *transferred = toPrinter ? length : 0;
  return toPrinter ? 0 : LIBUSB_ERROR_TIMEOUT;
}

const char* libusb_strerror(int error) { return error == 0 ? "Success" : "Fake USB error"; }

const char* libusb_error_name(int error) { return error == 0 ? "LIBUSB_SUCCESS" : "LIBUSB_ERROR_OTHER"; }

}  // extern "C"
