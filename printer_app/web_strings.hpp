#pragma once
// The names people read on the web page for our vendor options.

#include <pappl/pappl.h>

namespace veltra::app {

void addWebStrings(pappl_system_t* system);

}  // namespace veltra::app
