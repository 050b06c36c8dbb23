#pragma once
// The printer's media as data: the label sizes, the two receipt sheets the
// filter's PPD names, and the receipt rolls, whose length is what the
// receipt needs up to the roll's end. What a client is told of them
// (media-col-database), which of them is a receipt roll, and whether a
// job's medium is the one loaded.

#include <pappl/pappl.h>

#include <cstddef>
#include <span>

namespace veltra::app {

// The sizes of media-supported, in the order clients are shown them.
std::span<const char* const> mediaNames();
inline constexpr const char* kDefaultMedia = "na_index-4x6_4x6in";

// What the web page calls a medium it would otherwise show by its size.
struct MediumLabel {
  const char* name;
  const char* label;
};
std::span<const MediumLabel> mediaLabels();

// The most a receipt may be long: the printer's longest custom length.
inline constexpr int kReceiptLongest = 254000;  // hundredths of a millimetre
// Blank paper kept before and after a receipt's print: 3 mm (24 rows at
// 203 dpi) keeps the first line clear of the tear bar and the last clear
// of the cut, and is less than a line of receipt text.
inline constexpr std::size_t kReceiptBlankRows = 24;

// media-col-database and the margins it uses, in place of PAPPL's.
void addMediaDatabase(ipp_t* attributes);

// A medium on one of the receipt rolls: named so, or, when neither the
// name nor the size is one of the table's, of media-type "continuous" or
// of a roll's width.
bool isReceiptRoll(const pappl_media_col_t& medium);

// PAPPL's question before a job starts: is the medium the job names the
// one loaded? A job that names none prints on the loaded one.
bool jobMediumLoaded(pappl_job_t* job, const pappl_pr_driver_data_t* data, void* context);

}  // namespace veltra::app
