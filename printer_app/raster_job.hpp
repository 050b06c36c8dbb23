#pragma once
// The raster callbacks: PAPPL hands over a job's pages row by row, the
// encoder turns them into the printer's stream on the job's device. A
// document filter that reads its pages itself (PWG and Apple raster) hands
// them to the same job's encoder, between the start-job and end-job
// callbacks.

#include <pappl/pappl.h>

#include "job/job.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace veltra::app {

void setRasterCallbacks(pappl_pr_driver_data_t* data);

// The encoder of a job the start-job callback has started; null before it
// and after the end-job callback.
Job* jobEncoder(pappl_job_t* job);
// A page of such a document begins: the preview keeps its bytes.
void documentPageStarting(pappl_job_t* job);

}  // namespace veltra::app
