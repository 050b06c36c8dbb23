#pragma once
// The printer's settings that IPP has attributes of its own for, and how
// IPP's units map onto the printer's levels. The printer describes its
// speed and top offset as bare levels, with no unit; the mapping gives
// each level a place in IPP's units that a client can reason with, keeps
// every level reachable, and takes a value between two levels to the
// nearer one (half way: the higher). Values outside the range are refused
// when a job or default names them (PAPPL, patch 0610), so the mapping
// never sees them.

#include <pappl/pappl.h>

#include "printer_app/printer_options.hpp"

namespace veltra::app {

// print-speed is in hundredths of a millimetre per second. PrintSpeed n
// (1 … 5) is n inches per second (n × 2540): PAPPL's own web page offers
// print-speed in whole inches per second, so each level is one of its
// choices and each of its choices a level. The inches are nominal.
inline constexpr int kSpeedPerLevel = 2540;
// print-speed-default 0 is PAPPL's "Auto": the PPD's default level.
int printSpeedLevel(int ippSpeed);
int ippSpeedOfLevel(int level);

// media-top-offset is in hundredths of a millimetre, 0 the medium's
// natural top. TopOffset 5, the PPD's default and the middle of 0 … 10,
// is 0; each level is a millimetre further (6 is 1 mm, 10 is 5 mm, 4 is
// −1 mm): a client that sends no offset, or 0, gets the printer's own.
inline constexpr int kTopOffsetPerLevel = 100;
int topOffsetLevel(int ippOffset);
int ippTopOffsetOfLevel(int level);

// The ranges the printer offers and its defaults, in IPP's units.
void describeStandardSettings(pappl_pr_driver_data_t* data);

// The levels a job prints with, from PAPPL's job options (darkness,
// print-speed, the medium's top offset).
StandardLevels standardLevels(const pappl_pr_options_t& options);

}  // namespace veltra::app
