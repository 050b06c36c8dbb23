#pragma once
// Where a value the printer does not take is kept away from it. Our PAPPL
// checks every vendor value against its "-supported" attribute: a job's
// when it is made (Print-Job, Create-Job, Validate-Job: patch 0504), a
// default when it is set, read back from the state file or sent by the web
// form (patches 0400, 0401, 0403); each change of defaults also passes the
// defaults check below (patch 0001). A job's values are checked once more
// when it starts (raster_job.cpp).

#include <cups/cups.h>
#include <pappl/pappl.h>

#include <string>

namespace veltra::app {

// The first of `vendor`'s options of ours whose value the printer does
// not take, described for people; empty when all are good.
std::string firstBadValue(int numVendor, cups_option_t* vendor);

// PAPPL's check of new printer defaults: false refuses them.
bool checkDefaults(pappl_printer_t* printer, const pappl_pr_driver_data_t* data, int numVendor, cups_option_t* vendor,
                   void*);

}  // namespace veltra::app
