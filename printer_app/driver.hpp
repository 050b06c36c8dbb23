#pragma once
// The printer as PAPPL sees it: one driver, its media, resolution, darkness
// and the vendor options, and the callbacks that print a job.

#include <pappl/pappl.h>

#include <span>

namespace veltra::app {

inline constexpr const char* kDriverName = "veltra_203dpi";
inline constexpr const char* kMakeAndModel = "Veltra Thermal Label Printer";
inline constexpr int kDotsPerInch = 203;
// What the printer reads: the encoder's stream.
inline constexpr const char* kPrinterFormat = "application/vnd.veltra-thermal";

// printer-darkness has 15 levels, the printer's print densities 1 to 15.
inline constexpr int kDarknessLevels = 15;
// 0..100 (printer-darkness-configured plus the job's print-darkness) to
// the printer's PrintDensity 1..15; 50 is the PPD's default, 8.
int printDensityForDarkness(int darkness);
inline constexpr int kDefaultDarkness = 50;

// The application's one driver, as PAPPL's main loop and system take their
// list of drivers (PAPPL's API wants it writable).
std::span<pappl_pr_driver_t> printerDrivers();

bool driverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                    pappl_pr_driver_data_t* data, ipp_t** attributes, void* context);

// The printer's one supply, its roll, for a printer just created.
void describeSupplies(pappl_printer_t* printer);

const char* autoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId, void* context);

}  // namespace veltra::app
