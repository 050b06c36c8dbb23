#pragma once
// Identify-Printer (IPP, the web page's "Identify Printer" button): the
// printer has no light or sound of its own to offer, so it feeds paper,
// which a person beside it sees and hears, and only when no job is
// printing. How much depends on the medium:
// - on a receipt roll, 10 mm of blank paper: the roll has no alignment to
//   lose;
// - on labels, one whole label's paper (the top feed of a page and the
//   label's length), as a blank label of the loaded size takes it: a
//   shorter feed would leave every later label printed across a gap.
// The feed is followed by the cut the printer's cut setting makes after a
// job (none when it never cuts), so the paper ends as after a job. The
// bytes are the printer's initialize, feed and cut commands, a stream the
// strict decoder takes.

#include <pappl/pappl.h>

#include <cstdint>
#include <vector>

namespace veltra::app {

// Blank paper fed on a receipt roll.
inline constexpr unsigned kIdentifyReceiptFeedDots = 80;  // 10 mm at 203 dpi

// The bytes that identify a printer with `media` loaded.
std::vector<std::uint8_t> identifyStream(const pappl_media_col_t& media, bool cut);

// The driver's identify callback.
void identifyPrinter(pappl_printer_t* printer, pappl_identify_actions_t actions, const char* message);

}  // namespace veltra::app
