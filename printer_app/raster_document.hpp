#pragma once
// PWG and Apple raster documents: PAPPL spools them (our patch 0100) and
// hands them to this document filter, which reads the spool file page by
// page into the job's encoder (raster_pages.hpp).

#include <pappl/pappl.h>

namespace veltra::app {

void addRasterDocuments(pappl_system_t* system);

}  // namespace veltra::app
