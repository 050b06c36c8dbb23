#pragma once
// The job's options as CUPS gives them: the printer's PPD gives each
// option's default, the job's options string may choose another. Every
// choice keyword is read as a decimal number.

#include <string>

#include "job/job_options.hpp"

typedef struct ppd_file_s ppd_file_t;

namespace veltra::filter {

struct PpdJobOptions {
  JobOptions options;
  // False when there was no PPD to read: every setting is then left to the
  // printer (sent as FF) and the job's options are not known.
  bool ppdRead = false;
};

// Reads the fourteen options from the PPD at `ppdPath` (may be null: no
// PPD) and the job's options string. Only a regular file is read as the
// PPD: a FIFO or a device at that path must not stall the job.
PpdJobOptions readJobOptions(const char* ppdPath, const char* options);

// The option's marked choice, else its default, as a number; -1 when the
// PPD has neither.
int markedChoiceValue(const char* keyword, ppd_file_t* ppd);

// A choice keyword as a decimal number: leading white space, a sign, the
// digits up to the first other character; no digits read as 0.
int choiceValue(const char* keyword);

}  // namespace veltra::filter
