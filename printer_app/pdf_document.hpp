#pragma once
// PDF documents: a renderer (renderer.hpp, mutool or Ghostscript in its box) renders
// each page at the printer's resolution, fitted to the job's medium, and the
// rows go through the same raster callbacks as every other document. A
// document sent as PDF that does not begin as one is never rendered.

#include <pappl/pappl.h>

namespace veltra::app {

// The renderer and its limits from the server's options; false (and a
// message on standard error) for a renderer not named here or a limit that
// is not a positive number:
//   pdf-renderer=mutool|ghostscript   the program (default mutool)
//   pdf-memory-limit=MIB     address space (default 512)
//   pdf-cpu-limit=SECONDS    processor time (default 60)
//   pdf-time-limit=SECONDS   time a job waits for the renderer, in all (default 120)
bool readPdfLimits(int numOptions, cups_option_t* options);

void addPdfDocuments(pappl_system_t* system);

}  // namespace veltra::app
