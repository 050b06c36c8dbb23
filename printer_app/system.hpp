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

}  // namespace veltra::app
