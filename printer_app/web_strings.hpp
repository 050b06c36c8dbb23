#pragma once
// The names people read for our vendor options and their keywords: on the
// web page, and in the strings file clients find at printer-strings-uri.

#include <pappl/pappl.h>

namespace veltra::app {

inline constexpr const char* kStringsPath = "/en.strings";

void addWebStrings(pappl_system_t* system);

}  // namespace veltra::app
