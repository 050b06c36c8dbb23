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
            "  server-port=PORT       the TCP port (default: the first free one from 8000 up;\n"
            "                         the system service uses 8631)\n"
            "  spool-directory=DIR    where jobs are kept until they have printed (the printers\n"
            "                         and their defaults are in /var/lib/veltra-printer-app.state\n"
            "                         for root, ~/.config/veltra-printer-app.state otherwise)\n"
            "  log-file=FILE, log-level=error|warn|info|debug\n"
            "  auth-service=PAM-SERVICE, admin-group=GROUP   who may change settings\n"
            "  device-write-timeout=, device-open-timeout=, client-timeout=, document-timeout=SECONDS\n"
            "                         how long the server waits (60 each)\n"
            "  device-retry-timeout=SECONDS   how long a job waits for a printer that went away\n"
            "                         in the middle of it (unplugged, switched off) to come back;\n"
            "                         the job then goes on at the page that was interrupted (300)\n"
            "  server-options=no-tls,tls,dnssd-host,...      PAPPL's server options\n"
            "  pdf-memory-limit=MIB, pdf-cpu-limit=SECONDS, pdf-time-limit=SECONDS\n"
            "                         the renderer's limits for a PDF job (512, 60, 120)\n"
            "  pdf-renderer=mutool|ghostscript   the PDF renderer (default mutool)\n"
            "  auto-add=on|off        on the first start (no printer ever saved), add each USB\n"
            "                         printer of our model, the first one the default; while the\n"
            "                         server runs, add one that is plugged in, once (default on)");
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
                       veltra::app::driverCallback, nullptr, nullptr, veltra::app::createSystem, usage, &role);
}
