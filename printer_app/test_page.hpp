#pragma once
// The printer's test page: a label (or a receipt, on a receipt roll) that
// shows at a glance how the printer prints with its settings: the printer's
// name, the medium, every setting's value, a darkness ramp, bars one, two
// and three dots wide, and a one-dot frame at the edge of the paper.
//
// It is drawn here, as one-bit rows, for the job's medium, and printed
// through the driver's raster callbacks like every other document, so the
// encoder makes its bytes with the printer's settings. PAPPL's "Print Test
// Page" button asks the driver for it; a job of the document format
// kTestPageFormat (any content, which is not read) prints it as well:
//   veltra-printer-app submit -d label -o document-format=application/vnd.veltra-test-page FILE

#include <pappl/pappl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltra::app {

inline constexpr const char* kTestPageFormat = "application/vnd.veltra-test-page";

// Receipts are printed on the receipt sizes (at most 80 mm wide, at least
// 297 mm long), on a roll size, or on a medium of type "continuous"; the
// rest are labels.
bool isReceiptMedium(const pappl_media_col_t& media);

// One-bit rows, 1 a black dot, the leftmost dot in each byte's high bit.
struct DotRows {
  unsigned width = 0;
  unsigned height = 0;
  std::size_t bytesPerLine = 0;
  std::vector<std::uint8_t> bits;

  DotRows(unsigned widthDots, unsigned heightDots);
  void set(unsigned x, unsigned y);
  bool black(unsigned x, unsigned y) const;
  const std::uint8_t* row(unsigned y) const { return bits.data() + y * bytesPerLine; }
};

// What the page says, one line each.
struct TestPageText {
  std::string printerName;
  std::vector<std::string> medium;    // its name, its size
  std::string darkness;               // darkness and the print density it gives
  std::vector<std::string> settings;  // "Label: value": speed and top offset, then the options table's order
};

// The layout, as a person (and a test) finds it on the paper.
inline constexpr unsigned kTestPageMargin = 16;   // dots from the frame to the content
inline constexpr unsigned kRampSteps = 8;         // 1/8 to 8/8 of the dots black
inline constexpr unsigned kBarsPerWidth = 20;     // bars of each width, 1, 2 and 3 dots

// The page `width` dots wide: `labelRows` long on a label, and as long as
// what it shows on a receipt (`labelRows` 0). What does not fit on a small
// label is left off; the frame is always whole.
DotRows drawTestPage(const TestPageText& text, unsigned width, unsigned labelRows);

// Registers the test page's document format; its job files go to the
// server's spool directory.
void addTestPages(pappl_system_t* system, const std::string& spoolDirectory);

// The driver's test page callback (PAPPL's "Print Test Page" button): it
// makes the test page's job itself, for the medium that is loaded, and
// returns null, as PAPPL would mistake the job's file for another format.
const char* printTestPage(pappl_printer_t* printer, char* buffer, std::size_t size);

}  // namespace veltra::app
