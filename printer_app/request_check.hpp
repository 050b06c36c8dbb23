#pragma once
// PAPPL 1.3 passes a job's vendor values through without looking at them,
// and offers no hook ahead of its own handling of a job: its operation
// callback sees only operations it does not know. Three places keep a
// value the printer does not take away from the printer:
//
// - every job-creating IPP request: PAPPL makes its response with libcups's
//   ippNewResponse before anything else, and handles the request only while
//   that response still says successful-ok. This program defines
//   ippNewResponse itself (the dynamic linker binds PAPPL's call to it): a
//   request that carries one of our options with a value the printer does
//   not take gets client-error-attributes-or-values-not-supported, with the
//   attribute in the unsupported group, and no job is made;
// - Set-Printer-Attributes, the web form and the state file: our PAPPL
//   checks every default, ours among them, against its "-supported"
//   attribute once the client is authorised (patches 0400, 0401, 0403);
// - every change of a printer's defaults (the web form, IPP, the main
//   loop) passes our PAPPL's defaults check (checkDefaults) as well: a bad
//   value is refused before anything changes.
//
// A job's values are checked once more when it starts (raster_job.cpp).

#include <cups/cups.h>
#include <pappl/pappl.h>

#include <string>

namespace veltra::app {

// The first of `vendor`'s options of ours whose value the printer does
// not take, described for people; empty when all are good.
std::string firstBadValue(int numVendor, cups_option_t* vendor);

// The first attribute of `request` that names one of our options (as a job
// option or as its "-default") with a value the printer does not take, for
// the operations that make jobs.
ipp_attribute_t* firstBadAttribute(ipp_t* request);

// PAPPL's check of new printer defaults: false refuses them.
bool checkDefaults(pappl_printer_t* printer, const pappl_pr_driver_data_t* data, int numVendor, cups_option_t* vendor,
                   void*);

}  // namespace veltra::app
