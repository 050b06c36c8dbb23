#pragma once
// What a job asks of the printer: the eight printer settings, and how its
// pages are treated on the way (turned, fitted, compacted). A front end
// makes them from its own configuration: the CUPS filter from the PPD and
// the job's options string, a printer application from its attributes.

#include <cstddef>
#include <optional>

#include "page/rotation.hpp"
#include "printer/commands.hpp"

namespace veltra {

// The printer's settings (printer/settings.hpp), and whether the filter
// writes its debug log.
struct JobSettings {
  printer::SettingValues values{};
  int printLog = 0;

  int& operator[](printer::Setting setting) { return values[static_cast<std::size_t>(setting)]; }
  int operator[](printer::Setting setting) const { return values[static_cast<std::size_t>(setting)]; }
  // In the order the printer is sent them.
  const printer::SettingValues& printerSettings() const { return values; }
};

// Wider pages than this are never turned: the job's first page decides.
inline constexpr int kMaxRotatedWidth = 1687;

struct JobFlags {
  std::optional<page::Turn> turn;  // RotateDegrees 90, 270 or 180; none: the pages are not turned
  bool compactBlankRows = false;   // DiscardEmpty: blank stretches go out as paper feeds
  bool rescaleTurned = false;      // UserResize: a quarter-turned page is rescaled instead of cropped
  // Receipts: at most this many blank rows before and after a page's ink
  // (page/blank_ends.hpp); none: the page keeps its length. The filter
  // never sets it.
  std::optional<std::size_t> blankEndRows;

  // The pages wait in the page buffer for their stages.
  bool buffered() const { return turn.has_value() || compactBlankRows || blankEndRows.has_value(); }
  // The job's first page settles the turn: a page wider than
  // kMaxRotatedWidth dots is never turned, nor any page after it.
  void settleForFirstPage(int widthDots);
};

// The flags from the three choices as numbers: RotateDegrees 0, 90, 180 or
// 270 (any other value, or -1 for none, leaves the page unturned),
// DiscardEmpty 1 (compaction on; anything else off) and UserResize 1
// (rescale instead of crop, for a turned page).
JobFlags jobFlagsFromChoices(int rotateDegrees, int discardEmpty, int userResize);

// When the printer cuts. The default, a cut after every page, is the
// printer's own way; a run of small labels or a receipt of several pages
// may rather stay whole.
struct Cutting {
  int everyPages = 1;    // a cut after every this many pages; 0: none between pages
  bool atJobEnd = true;  // and after the job's last page, if it was not cut already

  friend bool operator==(const Cutting&, const Cutting&) = default;
};

// CUPS's CutMedia values (cups_cut_t) and an interval: 4 (after pages)
// cuts every `interval` pages (1 when it is not a count) and after the
// job; 1, 2 and 3 (after the file, the job, the set of copies) cut after
// the job only, as the filter prints one file of one job with its copies
// made before it; 0 never cuts. Anything else is the printer's default.
Cutting cuttingFromChoices(int cutMedia, int interval);

struct JobOptions {
  JobSettings settings;
  JobFlags flags;
  Cutting cutting;
};

}  // namespace veltra
