#pragma once
// PDF documents: Ghostscript renders each page at the printer's resolution,
// fitted to the job's medium, and the rows go through the same raster
// callbacks as every other document.

#include <pappl/pappl.h>

namespace veltra::app {

inline constexpr const char* kGhostscript = "/usr/bin/gs";

void addPdfDocuments(pappl_system_t* system);

}  // namespace veltra::app
