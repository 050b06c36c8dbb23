#pragma once
// What a job asks of the printer: the eight printer settings, and how its
// pages are treated on the way (turned, fitted, compacted). A front end
// makes them from its own configuration: the CUPS filter from the PPD and
// the job's options string, a printer application from its attributes.

#include <optional>

#include "page/rotation.hpp"
#include "printer/commands.hpp"

namespace veltra {

// -1 marks an option without a value: the printer gets FF for it.
struct JobSettings {
  int PrintDensity = 0;
  int PrintSpeed = 0;
  int MarginDensity = 0;
  int MarginLength = 0;
  int LeftOffset = 0;
  int TopOffset = 0;
  int PrintPressure = 0;
  int PrintHeating = 0;
  int PrintLog = 0;

  // In the order the printer is sent them.
  printer::SettingValues printerSettings() const {
    return {PrintPressure, PrintHeating, PrintDensity, PrintSpeed, MarginDensity, MarginLength, LeftOffset, TopOffset};
  }
};

// Wider pages than this are never turned: the job's first page decides.
inline constexpr int kMaxRotatedWidth = 1687;

struct JobFlags {
  std::optional<page::Turn> turn;  // RotateDegrees 90, 270 or 180; none: the pages are not turned
  bool compactBlankRows = false;   // DiscardEmpty: blank stretches go out as paper feeds
  bool rescaleTurned = false;      // UserResize: a quarter-turned page is rescaled instead of cropped

  // The pages wait in the page buffer for their stages.
  bool buffered() const { return turn.has_value() || compactBlankRows; }
  // The job's first page settles the turn: a page wider than
  // kMaxRotatedWidth dots is never turned, nor any page after it.
  void settleForFirstPage(int widthDots);
};

// The flags from the three choices as numbers: RotateDegrees 0, 90, 180 or
// 270 (any other value, or -1 for none, leaves the page unturned),
// DiscardEmpty 1 (compaction on; anything else off) and UserResize 1
// (rescale instead of crop, for a turned page).
JobFlags jobFlagsFromChoices(int rotateDegrees, int discardEmpty, int userResize);

struct JobOptions {
  JobSettings settings;
  JobFlags flags;
};

}  // namespace veltra
