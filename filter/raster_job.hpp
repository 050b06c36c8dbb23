#pragma once
// The CUPS raster stream, page by page, into the job: the filter's page
// loop.

#include "filter/raster_input.hpp"
#include "filter/sigterm_catch.hpp"
#include "job/job.hpp"

namespace veltra::filter {

// Reads every page of `input` into `job` until the stream ends or the job
// is over. With `sigterm` each page is a window in which SIGTERM cancels
// the job instead of ending the process (a caller in-process passes none).
void printRasterStream(RasterInput& input, Job& job, SigtermCatch* sigterm = nullptr);

}  // namespace veltra::filter
