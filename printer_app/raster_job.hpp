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

// The last page each printer printed, for the web page: the bytes that
// went to the device for it, as the printer reads them.
struct LastPrinted {
  int jobId = 0;
  int page = 0;                      // its number in the job
  std::vector<std::uint8_t> stream;  // the page's bytes, at most kPreviewStreamBytes
  std::string settings;              // what the job printed with, for people
};
inline constexpr std::size_t kPreviewStreamBytes = 64u << 20;

bool lastPrinted(int printerId, LastPrinted& out);
// The job and page of the last page, without copying its bytes.
bool lastPrintedPage(int printerId, int& jobId, int& page);
// For documents that reach the printer without the raster callbacks.
void keepLastPrinted(int printerId, LastPrinted last);

// The encoder of a job the start-job callback has started; null before it
// and after the end-job callback.
Job* jobEncoder(pappl_job_t* job);
// A page of such a document begins: the preview keeps its bytes.
void documentPageStarting(pappl_job_t* job);

}  // namespace veltra::app
