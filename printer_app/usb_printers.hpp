#pragma once
// Printers on USB, found by the server itself: on its first start (a state
// that never had a printer) every USB printer our driver drives is added,
// the first one the default; while it runs, a printer plugged in is added
// once. A printer someone deleted stays deleted while its device stays
// plugged in.

#include <pappl/pappl.h>

namespace veltra::app {

// Looks at the USB bus every few seconds from the server's main loop, the
// first time once the state has been loaded.
void watchUsbPrinters(pappl_system_t* system);

}  // namespace veltra::app
