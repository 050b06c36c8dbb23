#pragma once
// Our page of the web interface: the last page the printer printed, drawn
// as the printer left it on the paper, with its size and settings.

#include <pappl/pappl.h>

namespace veltra::app {

void addLastPagePage(pappl_printer_t* printer);

}  // namespace veltra::app
