#include "printer_app/system.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "printer_app/driver.hpp"
#include "printer_app/image_document.hpp"
#include "printer_app/last_page.hpp"
#include "printer_app/media.hpp"
#include "printer_app/pdf_document.hpp"
#include "printer_app/raw_document.hpp"
#include "printer_app/raster_document.hpp"
#include "printer_app/request_check.hpp"
#include "printer_app/test_page.hpp"
#include "printer_app/usb_printers.hpp"
#include "printer_app/web_strings.hpp"

namespace veltra::app {

namespace {

// Part of the local socket's name and of the default spool directory as well as the prefix of
// messages: with another name the server no longer finds what was spooled under this one.
constexpr const char* kBaseName = "veltra-printer-app";
constexpr const char* kFooter = "veltra-printer-app &middot; printer application for the Veltra thermal label printer";

struct ServerChoices {
  pappl_soptions_t options = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG |
                             PAPPL_SOPTIONS_WEB_SECURITY;
  pappl_loglevel_t logLevel = PAPPL_LOGLEVEL_WARN;
  int port = 0;
  std::string listenHost;  // empty: loopback only
  bool tlsAsked = false;
  bool autoAdd = true;  // printers found on USB are added
};

// The empty host counts because createSystem listens on "localhost" for it. The answer decides
// both the TLS default and whether a login and an administrator group are asked for.
bool isLoopback(const std::string& host) {
  return host.empty() || host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]" || host == "::1";
}

// Matches the whole word, case included; on false the level is left as it was.
bool readLogLevel(const char* value, pappl_loglevel_t& level) {
  struct Name {
    const char* name;
    pappl_loglevel_t level;
  };
  static constexpr Name kLevels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL}, {"error", PAPPL_LOGLEVEL_ERROR},
                                     {"warn", PAPPL_LOGLEVEL_WARN},   {"info", PAPPL_LOGLEVEL_INFO},
                                     {"debug", PAPPL_LOGLEVEL_DEBUG}};
  for (const Name& entry : kLevels)
    if (std::strcmp(value, entry.name) == 0) {
      level = entry.level;
      return true;
    }
  return false;
}

// Adds to or takes from the options already in `choices`, word by word. A word that is neither
// "tls" nor in the table changes nothing and is not reported.
void readServerOptions(const char* value, ServerChoices& choices) {
  struct Flag {
    const char* name;
    pappl_soptions_t add;
    pappl_soptions_t remove;
  };
  static constexpr Flag kFlags[] = {
      {"dnssd-host", PAPPL_SOPTIONS_DNSSD_HOST, 0},
      {"no-multi-queue", 0, PAPPL_SOPTIONS_MULTI_QUEUE},
      {"raw-socket", PAPPL_SOPTIONS_RAW_SOCKET, 0},
      {"usb-printer", PAPPL_SOPTIONS_USB_PRINTER, 0},
      {"no-web-interface", 0, PAPPL_SOPTIONS_WEB_INTERFACE},
      {"web-network", PAPPL_SOPTIONS_WEB_NETWORK, 0},
      {"web-remote", PAPPL_SOPTIONS_WEB_REMOTE, 0},
      {"web-tls", PAPPL_SOPTIONS_WEB_TLS, 0},
      {"no-tls", PAPPL_SOPTIONS_NO_TLS, 0},
  };
  std::string list = value;
  std::size_t start = 0;
  // For "web-tls,tls" (11 characters) the first word ends at 7 and the next starts at 8; that one
  // ends at 11, start becomes 12 and the loop stops. An empty list gives one empty word, which
  // matches nothing.
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string word = list.substr(start, end - start);
    start = end + 1;
    if (word == "tls") choices.tlsAsked = true;
    // Each entry fills one of the two masks: "raw-socket" switches its bit on, "no-web-interface"
    // switches one off, and the other bits stay.
    for (const Flag& flag : kFlags)
      if (word == flag.name) choices.options = (choices.options | flag.add) & ~flag.remove;
  }
}

bool readChoices(int numOptions, cups_option_t* options, ServerChoices& choices) {
  const char* value;
  if ((value = cupsGetOption("log-level", numOptions, options)) != nullptr && !readLogLevel(value, choices.logLevel)) {
    std::fprintf(stderr, "%s: Bad log-level value '%s'.\n", kBaseName, value);
    return false;
  }
  if ((value = cupsGetOption("server-options", numOptions, options)) != nullptr) readServerOptions(value, choices);
  if ((value = cupsGetOption("server-port", numOptions, options)) != nullptr) {
    char* end = nullptr;
    long port = std::strtol(value, &end, 10);
    if (*value == '\0' || *end != '\0' || port < 1 || port > 65535) {
      std::fprintf(stderr, "%s: Bad server-port value '%s'.\n", kBaseName, value);
      return false;
    }
    choices.port = static_cast<int>(port);
  }
  if ((value = cupsGetOption("listen-hostname", numOptions, options)) != nullptr) choices.listenHost = value;
  if ((value = cupsGetOption("auto-add", numOptions, options)) != nullptr) {
    if (std::strcmp(value, "on") != 0 && std::strcmp(value, "off") != 0) {
      std::fprintf(stderr, "%s: Bad auto-add value '%s': on or off.\n", kBaseName, value);
      return false;
    }
    choices.autoAdd = std::strcmp(value, "on") == 0;
  }
  // Loopback carries no one else's traffic: TLS there would only make the
  // printer announce "ipps" URIs its local clients are not given.
  if (isLoopback(choices.listenHost) && !choices.tlsAsked) choices.options |= PAPPL_SOPTIONS_NO_TLS;
  return true;
}

// The local socket the sub-commands reach the server on, where PAPPL's main
// loop puts it.
std::string domainSocketPath() {
  // The user's number keeps the servers of two ordinary users apart: user 1000 gets
  // veltra-printer-app1000.sock in the temporary directory. SNAP_COMMON counts for root only.
  if (getuid() != 0) return std::string(papplGetTempDir()) + "/" + kBaseName + std::to_string(getuid()) + ".sock";
  if (const char* snap = std::getenv("SNAP_COMMON")) return std::string(snap) + "/" + kBaseName + ".sock";
  return std::string("/run/") + kBaseName + ".sock";
}

// A second server would take over the local socket and leave the jobs sent
// to the first one unseen.
bool anotherServerRuns() {
  const std::string path = domainSocketPath();
  sockaddr_un address{};
  // The copy below takes the closing NUL too, so a path as long as sun_path itself does not fit.
  // No probe is made then, and the start goes on.
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_LOCAL;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Only a listening process accepts the connection: a socket file left behind by a server that
  // has ended refuses it, and does not block a new start.
  bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  if (answered) std::fprintf(stderr, "%s: Another server is already running on %s.\n", kBaseName, path.c_str());
  return answered;
}

// The first source that is set wins: the option, the snap's directory, the system spool for root,
// the user's home, and last the temporary directory with the user's number in the name.
std::string spoolDirectory(int numOptions, cups_option_t* options) {
  if (const char* value = cupsGetOption("spool-directory", numOptions, options)) return value;
  if (const char* snap = std::getenv("SNAP_COMMON")) return std::string(snap) + "/" + kBaseName + ".d";
  if (getuid() == 0) return std::string("/var/spool/") + kBaseName;
  if (const char* home = std::getenv("HOME")) return std::string(home) + "/.config/" + kBaseName + ".d";
  return std::string(papplGetTempDir()) + "/" + kBaseName + std::to_string(getuid()) + ".d";
}

// Creates each missing parent in turn, as mkdir makes only one level: "/var/spool/x" is tried as
// "/var", "/var/spool" and then whole. Levels that exist already answer EEXIST and are passed.
bool makeDirectory(const std::string& path) {
  std::string partial;
  std::size_t start = 0;
  while (start < path.size()) {
    // The search starts one past `start` to step over the slash found last, or the leading one of
    // an absolute path; otherwise the first part would be empty.
    std::size_t end = path.find('/', start + 1);
    if (end == std::string::npos) end = path.size();
    partial = path.substr(0, end);
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "%s: Unable to create %s: %s\n", kBaseName, partial.c_str(), std::strerror(errno));
      return false;
    }
    start = end;
  }
  return true;
}

// PAPPL takes a port it cannot bind on IPv4 on IPv6 alone, and says
// nothing: a second server on a taken port would leave the jobs sent there
// to the first one.
bool loopbackPortFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a socket nothing can be learned about the port, so it counts as free and the start
  // goes on.
  if (fd < 0) return true;
  // Lets the bind succeed while old connections of a server just stopped linger in TIME_WAIT; on
  // Linux a socket still listening on the port makes it fail all the same.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  // Closing gives the port back, so that PAPPL can bind it afterwards.
  close(fd);
  return free;
}

// Written by readTimeouts when createSystem runs and read through serverTimeouts. An option not
// given leaves its member at the initial value.
ServerTimeouts timeouts;

// The server's bounds on its waits: a printer that stops taking data or
// cannot be reached, a client that stalls or trickles, a Create-Job whose
// document never comes, a printer that went away during a job. Each is whole seconds, 1 to a day.
bool readTimeouts(int numOptions, cups_option_t* options, ServerTimeouts& out) {
  struct Bound {
    const char* name;
    int ServerTimeouts::*seconds;
  };
  static constexpr Bound kBounds[] = {{"device-write-timeout", &ServerTimeouts::deviceWrite},
                                      {"device-open-timeout", &ServerTimeouts::deviceOpen},
                                      {"client-timeout", &ServerTimeouts::client},
                                      {"document-timeout", &ServerTimeouts::document},
                                      {"device-retry-timeout", &ServerTimeouts::deviceRetry}};
  for (const Bound& bound : kBounds) {
    const char* value = cupsGetOption(bound.name, numOptions, options);
    if (value == nullptr) continue;
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(value, &end, 10);
    if (*value == '\0' || *end != '\0' || errno != 0 || seconds < 1 || seconds > 86400) {
      std::fprintf(stderr, "%s: Bad %s value '%s': whole seconds from 1 to 86400.\n", kBaseName, bound.name, value);
      return false;
    }
    out.*bound.seconds = static_cast<int>(seconds);
  }
  return true;
}

// Given to papplSystemSetPrinterDrivers below as the callback for a new printer.
void onPrinterCreated(pappl_printer_t* printer, void*) {
  describeSupplies(printer);
  addLastPagePage(printer);
}

}  // namespace

pappl_system_t* createSystem(int numOptions, cups_option_t* options, void* data) {
  const bool server = data == nullptr || static_cast<const SystemRole*>(data)->server;
  ServerChoices choices;
  if (!readChoices(numOptions, options, choices)) return nullptr;
  if (!readPdfLimits(numOptions, options)) return nullptr;
  if (!readTimeouts(numOptions, options, timeouts)) return nullptr;
  if (server && anotherServerRuns()) return nullptr;
  if (server && choices.port != 0 && !loopbackPortFree(choices.port)) {
    std::fprintf(stderr, "%s: Unable to listen on port %d: it is in use.\n", kBaseName, choices.port);
    return nullptr;
  }
  const std::string spool = spoolDirectory(numOptions, options);
  if (!makeDirectory(spool)) return nullptr;

  const bool shared = !isLoopback(choices.listenHost);
  const char* authService = cupsGetOption("auth-service", numOptions, options);
  // Beyond loopback, settings change only for someone who logs in as an
  // administrator of this machine; there is no password of our own.
  if (shared && authService == nullptr) authService = "login";

  pappl_system_t* system =
      papplSystemCreate(choices.options, kBaseName, choices.port, "_print,_universal", spool.c_str(),
                        cupsGetOption("log-file", numOptions, options), choices.logLevel, authService, false);
  if (system == nullptr) return nullptr;

  if (server && !cupsGetOption("private-server", numOptions, options)) {
    const char* host = choices.listenHost.empty() ? "localhost"
                       : choices.listenHost == "*" ? nullptr
                                                   : choices.listenHost.c_str();
    if (!papplSystemAddListeners(system, host)) {
      std::fprintf(stderr, "%s: Unable to listen on %s port %d: %s\n", kBaseName, host ? host : "every address",
                   choices.port, std::strerror(errno));
      papplSystemDelete(system);
      return nullptr;
    }
  }
  if (const char* value = cupsGetOption("server-hostname", numOptions, options)) papplSystemSetHostName(system, value);
  const char* adminGroup = cupsGetOption("admin-group", numOptions, options);
  if (adminGroup == nullptr && shared) adminGroup = "lpadmin";
  if (adminGroup != nullptr) papplSystemSetAdminGroup(system, adminGroup);

  // Every page of the web interface ends in this footer.
  papplSystemSetFooterHTML(system, kFooter);
  addWebStrings(system);
  addPdfDocuments(system);
  addImageDocuments(system);
  addRasterDocuments(system);
  addTestPages(system, spool);
  // A document sent as application/octet-stream that PAPPL cannot type
  // is either the printer's own stream or refused.
  papplSystemSetMIMECallback(system, detectFormat, nullptr);
  const std::span<pappl_pr_driver_t> drivers = printerDrivers();
  papplSystemSetPrinterDrivers(system, static_cast<int>(drivers.size()), drivers.data(), autoAddCallback,
                               onPrinterCreated, driverCallback, nullptr);
  papplSystemSetDefaultsCheckCallback(system, checkDefaults, nullptr);
  // A job for a roll that is not loaded waits, held, until it is.
  papplSystemSetJobMediaCallback(system, jobMediumLoaded, nullptr);
  papplSystemSetTimeouts(system, timeouts.deviceWrite, timeouts.deviceOpen, timeouts.client, timeouts.document);
  if (server && choices.autoAdd) watchUsbPrinters(system);
  return system;
}

// A reference to the one shared object: what it shows before createSystem has read the options are
// the initial values.
const ServerTimeouts& serverTimeouts() { return timeouts; }

}  // namespace veltra::app
