#pragma once
// PAPPL 1.3 passes vendor values through without looking at them, and offers
// no hook ahead of its own handling of a job or a printer's defaults: its
// operation callback sees only operations it does not know. Two places keep
// a value the printer does not take away from the printer:
//
// - a printer's defaults, from Set-Printer-Attributes and from the web
//   form, all pass through papplPrinterSetDriverDefaults: this program
//   defines that function itself (the dynamic linker binds PAPPL's own calls
//   to it) and refuses a bad value before handing on to PAPPL's, so that
//   Set-Printer-Attributes answers client-error-attributes-or-values-not-
//   supported and the web form "Bad printer defaults";
// - a job's own value is refused when the job starts: the job is aborted
//   with the value named in its job-state-message, and nothing is sent.

#include <cups/cups.h>

#include <string>

namespace veltra::app {

// The first of `vendor`'s options of ours whose value the printer does
// not take, described for people; empty when all are good.
std::string firstBadValue(int numVendor, cups_option_t* vendor);

}  // namespace veltra::app
