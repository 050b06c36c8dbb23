// veltra-printer-app: the printer application for the direct-thermal label
// and receipt printer. One server per host owns the printer, speaks IPP
// Everywhere for it, has a web page for its settings and turns each job
// into the printer's stream. The sub-commands are PAPPL's:
//
//   veltra-printer-app server [-o name=value ...]
//   veltra-printer-app add -d NAME -m veltra_203dpi -v DEVICE-URI
//   veltra-printer-app submit -d NAME file.pdf
//   ...

#include <pappl/pappl.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "printer_app/driver.hpp"
#include "printer_app/system.hpp"

namespace {

constexpr const char* kVersion = "1.0.0";

void usage(void*) {
  std::puts("Usage: veltra-printer-app SUB-COMMAND [OPTIONS] [FILES]\n"
            "Sub-commands: add, cancel, default, delete, devices, drivers, jobs, options, printers, server,\n"
            "              shutdown, status, submit\n"
            "Server options (-o name=value):\n"
            "  listen-hostname=HOST   listen on HOST instead of loopback only (\"*\": every interface);\n"
            "                         the web interface then asks for an administrator's login\n"
            "  server-port=PORT       the TCP port (default: the first free one from 8000 up)\n"
            "  spool-directory=DIR    where jobs and the state live\n"
            "  log-file=FILE, log-level=error|warn|info|debug\n"
            "  auth-service=PAM-SERVICE, admin-group=GROUP   who may change settings\n"
            "  server-options=no-tls,tls,dnssd-host,...      PAPPL's server options\n"
            "  pdf-memory-limit=MIB, pdf-cpu-limit=SECONDS, pdf-time-limit=SECONDS\n"
            "                         the renderer's limits for a PDF job (512, 60, 120)\n"
            "  pdf-renderer=mutool|ghostscript   the PDF renderer (default mutool)");
}

bool listDevice(const char* info, const char* uri, const char* id, void* verbose) {
  std::puts(uri);
  if (verbose != nullptr && info != nullptr) std::printf("    %s\n", info);
  if (verbose != nullptr && id != nullptr) std::printf("    %s\n", id);
  return false;
}

void deviceError(const char* message, void*) { std::fprintf(stderr, "veltra-printer-app: %s\n", message); }

// "devices" in place of PAPPL's own, which aborts inside avahi when no
// avahi-daemon runs: network printers are looked for only when it does.
int listDevices(const char*, int numOptions, cups_option_t* options, int, char**, void*) {
  struct stat daemon{};
  const bool avahi = stat("/run/avahi-daemon/socket", &daemon) == 0;
  const pappl_devtype_t types = avahi ? PAPPL_DEVTYPE_ALL : PAPPL_DEVTYPE_LOCAL;
  if (!avahi) std::fputs("veltra-printer-app: avahi-daemon is not running: local printers only.\n", stderr);
  void* verbose = cupsGetOption("verbose", numOptions, options) != nullptr ? options : nullptr;
  papplDeviceList(types, listDevice, verbose, deviceError, nullptr);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A printer connection that goes away is reported as a write error.
  std::signal(SIGPIPE, SIG_IGN);
  // Only the server itself listens; "drivers" also makes a system, to ask it.
  static veltra::app::SystemRole role{argc > 1 && std::strcmp(argv[1], "server") == 0};
  const std::span<pappl_pr_driver_t> drivers = veltra::app::printerDrivers();
  return papplMainloop(argc, argv, kVersion, nullptr, static_cast<int>(drivers.size()), drivers.data(),
                       veltra::app::autoAddCallback,
                       veltra::app::driverCallback, "devices", listDevices, veltra::app::createSystem, usage, &role);
}
