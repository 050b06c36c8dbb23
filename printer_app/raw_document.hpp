#pragma once
// Documents in the printer's own format, as the filter or another of our
// encoders made them: the whole stream is read strictly first (the preview
// tool's decoder) and must hold only commands and values the printer
// takes; then it goes to the printer unchanged, in large writes, with a
// cancel taken between two commands and ended by the printer's cancel
// sequence, as the encoder does. Anything else is refused before a byte is
// sent, with the reason in the job's state message.

#include <pappl/pappl.h>

#include <cstddef>
#include <string>

#include "printer_app/driver.hpp"

namespace veltra::app {

// The widest raster row either front end sends the printer: a quarter-turned
// page is as wide as it was long, and the longest paper the printer takes is
// 100 in (20,300 dots). Wider rows are not a stream of ours.
inline constexpr std::size_t kMaxRawRowBytes = (100 * 203 + 7) / 8;

// The driver's printfile callback: PAPPL hands it every job whose format is
// the printer's own.
bool printRawDocument(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// PAPPL's auto-typing of application/octet-stream documents asks here for
// the formats it does not know itself: the printer's own stream starts with
// its initialize command. Null for anything else, which PAPPL then refuses.
const char* detectFormat(const unsigned char* header, std::size_t length, void* data);

}  // namespace veltra::app
