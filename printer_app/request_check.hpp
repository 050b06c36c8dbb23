#pragma once
// PAPPL passes vendor attributes through without looking at their values:
// requests that carry one of ours are checked here first, and a value the
// printer does not take is refused with an IPP error before it can reach
// a job or the printer's defaults.

#include <pappl/pappl.h>

namespace veltra::app {

// PAPPL's operation callback: true when it answered the request itself.
bool checkRequest(pappl_client_t* client, void* data);

}  // namespace veltra::app
