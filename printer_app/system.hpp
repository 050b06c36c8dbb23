#pragma once
// The server: where it listens and who may change its settings, its state
// and spool, the documents it takes and the pages it adds to PAPPL's web
// interface.

#include <pappl/pappl.h>

namespace veltra::app {

struct SystemRole {
  bool server;  // false: a sub-command that only asks the system (drivers)
};

// `data` is the SystemRole.
pappl_system_t* createSystem(int numOptions, cups_option_t* options, void* data);

// How long the server waits, in seconds (server options device-write-timeout,
// device-open-timeout, client-timeout, document-timeout), as createSystem set them.
struct ServerTimeouts {
  int deviceWrite = 60;  // a device write that makes no progress
  int deviceOpen = 60;   // retries to open a job's device
  int client = 60;       // a client that sends nothing, or a document at under 1 KiB/s
  int document = 60;     // a Create-Job's document
  int deviceRetry = 300; // a printer that went away during a job, waited for
};
const ServerTimeouts& serverTimeouts();

}  // namespace veltra::app
