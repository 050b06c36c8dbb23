#include "printer_app/test_page.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "printer_app/driver.hpp"
#include "printer_app/printer_options.hpp"
#include "printer_app/raw_document.hpp"
#include "printer_app/standard_settings.hpp"

namespace veltra::app {

namespace {

// A 5 x 7 font of capitals, digits and the signs the page uses; each row's
// five dots in the low bits, the leftmost in bit 4. Small letters are drawn
// as capitals, anything else as "?".
struct Glyph {
  char character;
  std::array<std::uint8_t, 7> rows;
};

constexpr std::array kFont{
    Glyph{'A', {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    Glyph{'B', {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110}},
    Glyph{'C', {0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110}},
    Glyph{'D', {0b11110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b11110}},
    Glyph{'E', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111}},
    Glyph{'F', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000}},
    Glyph{'G', {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111}},
    Glyph{'H', {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    Glyph{'I', {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    Glyph{'J', {0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100}},
    Glyph{'K', {0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001}},
    Glyph{'L', {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111}},
    Glyph{'M', {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001}},
    Glyph{'N', {0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001}},
    Glyph{'O', {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    Glyph{'P', {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000}},
    Glyph{'Q', {0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101}},
    Glyph{'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
    Glyph{'S', {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110}},
    Glyph{'T', {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
    Glyph{'U', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    Glyph{'V', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100}},
    Glyph{'W', {0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010}},
    Glyph{'X', {0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001}},
    Glyph{'Y', {0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100, 0b00100}},
    Glyph{'Z', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111}},
    Glyph{'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    Glyph{'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    Glyph{'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    Glyph{'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    Glyph{'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    Glyph{'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    Glyph{'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    Glyph{'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    Glyph{'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    Glyph{'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    Glyph{' ', {0, 0, 0, 0, 0, 0, 0}},
    Glyph{'-', {0, 0, 0, 0b11111, 0, 0, 0}},
    Glyph{'.', {0, 0, 0, 0, 0, 0b01100, 0b01100}},
    Glyph{',', {0, 0, 0, 0, 0b01100, 0b00100, 0b01000}},
    Glyph{':', {0, 0b01100, 0b01100, 0, 0b01100, 0b01100, 0}},
    Glyph{'(', {0b00010, 0b00100, 0b01000, 0b01000, 0b01000, 0b00100, 0b00010}},
    Glyph{')', {0b01000, 0b00100, 0b00010, 0b00010, 0b00010, 0b00100, 0b01000}},
    Glyph{'/', {0, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0}},
    Glyph{'=', {0, 0, 0b11111, 0, 0b11111, 0, 0}},
    Glyph{'_', {0, 0, 0, 0, 0, 0, 0b11111}},
    Glyph{'%', {0b11000, 0b11001, 0b00010, 0b00100, 0b01000, 0b10011, 0b00011}},
    Glyph{'+', {0, 0b00100, 0b00100, 0b11111, 0b00100, 0b00100, 0}},
    Glyph{'\'', {0b00100, 0b00100, 0b01000, 0, 0, 0, 0}},
    Glyph{'?', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0, 0b00100}},
};
constexpr unsigned kGlyphWidth = 5, kGlyphHeight = 7;
// Labels shorter than this (60 mm) get the compact page.
constexpr unsigned kCompactBelowRows = 480;

const Glyph& glyphOf(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& glyph : kFont)
    if (glyph.character == c) return glyph;
  return kFont.back();
}

// 4 x 4 ordered thresholds: step k of the ramp blackens the dots under 2k,
// k/8 of them, evenly spread.
constexpr std::uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Draws top down inside the margins; what would cross the bottom margin
// is left off.
class Layout {
 public:
  Layout(DotRows& page, unsigned bottom)
      : page_(page), left_(kTestPageMargin), right_(page.width - kTestPageMargin), bottom_(bottom),
        y_(kTestPageMargin) {}

  unsigned y() const { return y_; }
  unsigned width() const { return right_ - left_; }

  // One line of text, cut at the right margin.
  bool text(const std::string& line, unsigned scale, unsigned x = 0) {
    if (!fits(kGlyphHeight * scale)) return false;
    drawText(line, scale, left_ + x, y_);
    y_ += (kGlyphHeight + 3) * scale;
    return true;
  }

  void space(unsigned rows) { y_ += rows; }

  // kRampSteps boxes side by side, from 1/8 of the dots black to all.
  bool ramp(unsigned rows) {
    if (!fits(rows)) return false;
    const unsigned step = width() / kRampSteps;
    for (unsigned k = 1; k <= kRampSteps; ++k)
      for (unsigned y = y_; y < y_ + rows; ++y)
        for (unsigned x = left_ + (k - 1) * step; x < left_ + k * step; ++x)
          if (kBayer[y % 4][x % 4] < 2 * k) page_.set(x, y);
    y_ += rows;
    return true;
  }

  // kBarsPerWidth black bars `dots` wide, `dots` apart, after a label.
  bool bars(unsigned dots, unsigned rows, unsigned scale) {
    if (!fits(rows)) return false;
    const std::string label = std::to_string(dots) + (dots == 1 ? " DOT" : " DOTS");
    drawText(label, scale, left_, y_ + (rows - kGlyphHeight * scale) / 2);
    const unsigned start = left_ + 8 * (kGlyphWidth + 1) * scale;
    for (unsigned bar = 0; bar < kBarsPerWidth; ++bar)
      for (unsigned x = start + 2 * bar * dots; x < start + (2 * bar + 1) * dots && x < right_; ++x)
        for (unsigned y = y_; y < y_ + rows; ++y) page_.set(x, y);
    y_ += rows;
    return true;
  }

 private:
  bool fits(unsigned rows) const { return y_ + rows <= bottom_; }

  void drawText(const std::string& line, unsigned scale, unsigned x, unsigned top) {
    for (char c : line) {
      if (x + kGlyphWidth * scale > right_) return;
      const Glyph& glyph = glyphOf(c);
      for (unsigned gy = 0; gy < kGlyphHeight; ++gy)
        for (unsigned gx = 0; gx < kGlyphWidth; ++gx)
          if (glyph.rows[gy] & (1u << (kGlyphWidth - 1 - gx)))
            for (unsigned sy = 0; sy < scale; ++sy)
              for (unsigned sx = 0; sx < scale; ++sx) page_.set(x + gx * scale + sx, top + gy * scale + sy);
      x += (kGlyphWidth + 1) * scale;
    }
  }

  DotRows& page_;
  unsigned left_, right_, bottom_, y_;
};

void drawFrame(DotRows& page) {
  for (unsigned x = 0; x < page.width; ++x) {
    page.set(x, 0);
    page.set(x, page.height - 1);
  }
  for (unsigned y = 0; y < page.height; ++y) {
    page.set(0, y);
    page.set(page.width - 1, y);
  }
}

// Everything but the frame, top down; the row after the last drawn. On a
// small label (`compact`) the ramp and the bars come right after the name,
// the medium and the darkness, lower, and without their headings.
unsigned drawContent(DotRows& page, const TestPageText& text, unsigned bottom, bool compact) {
  // 5 x 7 glyphs twice their size (1.7 mm tall at 203 dpi), the name
  // three times where the paper is wide enough.
  const unsigned scale = page.width >= 300 ? 2 : 1;
  const unsigned titleScale = page.width >= 560 && !compact ? 3 : scale;
  Layout layout(page, bottom);
  if (!layout.text(text.printerName, titleScale)) return layout.y();
  if (!compact) layout.text("TEST PAGE", scale);
  for (std::size_t i = 0; i < text.medium.size() && (i == 0 || !compact); ++i) layout.text(text.medium[i], scale);
  layout.text(text.darkness, scale);
  layout.space(4 * scale);
  // What a person looks at first: the ramp and the bars.
  if (!compact) layout.text("DARKNESS RAMP, 1/8 TO 8/8 OF THE DOTS", scale);
  if (!layout.ramp((compact ? 12 : 24) * scale)) return layout.y();
  layout.space((compact ? 2 : 6) * scale);
  if (!compact) layout.text("BARS", scale);
  for (unsigned dots = 1; dots <= 3; ++dots) {
    if (!layout.bars(dots, (compact ? 9 : 16) * scale, scale)) return layout.y();
    layout.space((compact ? 1 : 4) * scale);
  }
  layout.space(4 * scale);
  if (!compact) layout.text("PRINTER DEFAULTS", scale);
  for (const std::string& line : text.settings)
    if (!layout.text(line, scale)) break;
  return layout.y();
}

struct PrintOptionsDeleter {
  void operator()(pappl_pr_options_t* options) const { papplJobDeletePrintOptions(options); }
};
using PrintOptions = std::unique_ptr<pappl_pr_options_t, PrintOptionsDeleter>;

std::string sizeText(const pappl_media_col_t& media, unsigned widthDots, unsigned rows, bool receipt) {
  char text[160];
  if (receipt)
    std::snprintf(text, sizeof(text), "%.1f MM RECEIPT ROLL, %u DOTS WIDE", media.size_width / 100.0, widthDots);
  else
    std::snprintf(text, sizeof(text), "%.1f X %.1f MM LABEL, %u X %u DOTS", media.size_width / 100.0,
                  media.size_length / 100.0, widthDots, rows);
  return text;
}

TestPageText describe(pappl_printer_t* printer, const pappl_pr_options_t& options, bool receipt) {
  TestPageText text;
  text.printerName = papplPrinterGetName(printer);
  text.medium.push_back(std::string("MEDIUM ") + options.media.size_name);
  text.medium.push_back(sizeText(options.media, options.header.cupsWidth, options.header.cupsHeight, receipt));
  // As the raster callbacks reckon them for the job.
  const StandardLevels levels = standardLevels(options);
  text.darkness = "DARKNESS " + std::to_string(levels.darkness) + "% (DENSITY " +
                  std::to_string(levels.printDensity) + ")";
  ipp_t* defaults = papplPrinterGetDriverAttributes(printer);
  std::string error;
  const std::optional<OptionValues> values = resolveValues(options.num_vendor, options.vendor, defaults, error);
  ippDelete(defaults);
  if (!values) {
    text.settings.push_back(error);
    return text;
  }
  for (const LabelledLevel& level : labelledLevels(levels))
    text.settings.push_back(std::string(level.label) + ": " + std::to_string(level.level));
  for (std::size_t i = 0; i < kOptionCount; ++i)
    text.settings.push_back(std::string(kPrinterOptions[i].label) + ": " + valueText(kPrinterOptions[i], (*values)[i]));
  return text;
}

// A job that names no medium is printed on the one that is loaded
// (media-ready), else on the printer's default, which PAPPL gave it: the
// page is as wide as the loaded medium and, on labels, as long.
void useLoadedMedium(const pappl_pr_driver_data_t& driver, pappl_pr_options_t& options) {
  const pappl_media_col_t& ready = driver.media_ready[0];
  if (ready.size_name[0] == '\0' || ready.size_width <= 0 || ready.size_length <= 0) return;
  options.media = ready;
  options.header.cupsWidth = static_cast<unsigned>(ready.size_width) * kDotsPerInch / 2540;
  options.header.cupsHeight = static_cast<unsigned>(ready.size_length) * kDotsPerInch / 2540;
  options.header.cupsBytesPerLine = (options.header.cupsWidth + 7) / 8;
}

// The job's one page, through the driver's raster callbacks like any other
// document's pages.
bool printTestPageJob(pappl_job_t* job, pappl_device_t* device, void*) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  pappl_pr_driver_data_t driver;
  papplPrinterGetDriverData(printer, &driver);
  PrintOptions options(papplJobCreatePrintOptions(job, 1, false));
  if (!options) return false;
  if (options->header.cupsBitsPerPixel != 1) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not printed: the test page is one bit per dot.");
    return false;
  }
  if (papplJobGetAttribute(job, "media-col") == nullptr && papplJobGetAttribute(job, "media") == nullptr)
    useLoadedMedium(driver, *options);
  const bool receipt = isReceiptMedium(options->media);
  const DotRows page = drawTestPage(describe(printer, *options, receipt), options->header.cupsWidth,
                                    receipt ? 0 : options->header.cupsHeight);
  options->header.cupsHeight = page.height;
  options->header.cupsBytesPerLine = static_cast<unsigned>(page.bytesPerLine);
  if (!driver.rstartjob_cb(job, options.get(), device)) return false;
  bool ok = true;
  // The printer prints each page it is sent once: copies are sent again.
  const unsigned copies = static_cast<unsigned>(std::max(1, options->copies));
  for (unsigned copy = 1; ok && copy <= copies && !papplJobIsCanceled(job); ++copy) {
    ok = driver.rstartpage_cb(job, options.get(), device, copy);
    for (unsigned y = 0; ok && y < page.height && !papplJobIsCanceled(job); ++y)
      ok = driver.rwriteline_cb(job, options.get(), device, y, page.row(y));
    if (ok) ok = driver.rendpage_cb(job, options.get(), device, copy);
    if (ok) papplJobSetImpressionsCompleted(job, 1);
  }
  if (!driver.rendjob_cb(job, options.get(), device)) ok = false;
  return ok || papplJobIsCanceled(job);
}

// No exception may leave for PAPPL's C: the job fails instead of the server.
bool printTestPageGuarded(pappl_job_t* job, pappl_device_t* device, void* data) {
  try {
    return printTestPageJob(job, device, data);
  } catch (const std::exception& error) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not printed: %s.", error.what());
    papplJobSetMessage(job, "Not printed: %s.", error.what());
    return false;
  }
}

// Set once, before any printer is made.
std::string gSpoolDirectory;

// A job's file of the server's own, made where nothing else can be linked
// in its place (mkstemp: a new file, mode 0600); PAPPL removes it with the
// job.
std::string makeJobFile() {
  if (gSpoolDirectory.empty()) return {};
  std::string path = gSpoolDirectory + "/test-page-XXXXXX";
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return {};
  static constexpr char kContent[] = "The printer's test page, drawn when it prints.\n";
  const bool written = write(fd, kContent, sizeof(kContent) - 1) == static_cast<ssize_t>(sizeof(kContent) - 1);
  if (close(fd) != 0 || !written) {
    unlink(path.c_str());
    return {};
  }
  return path;
}

const char* submitTestPage(pappl_printer_t* printer) {
  // No options: PAPPL 1.3.1 takes the options of papplJobCreateWithFile
  // for the printer's defaults and drops them and the job's name. The job
  // names no medium, and is printed on the loaded one.
  const std::string file = makeJobFile();
  if (file.empty()) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Test page: unable to make its job file in %s: %s",
                    gSpoolDirectory.c_str(), std::strerror(errno));
    return nullptr;
  }
  pappl_job_t* job = papplJobCreateWithFile(printer, "guest", kTestPageFormat, "Test Page", 0, nullptr, file.c_str());
  if (job == nullptr) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Test page: unable to make its job.");
    unlink(file.c_str());
  } else {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Test page: job %d.", papplJobGetID(job));
  }
  return nullptr;
}

}  // namespace

bool isReceiptMedium(const pappl_media_col_t& media) {
  if (std::strcmp(media.type, "continuous") == 0) return true;
  if (std::strncmp(media.size_name, "roll_", 5) == 0) return true;
  return media.size_width <= 8000 && media.size_length >= 29700;
}

DotRows::DotRows(unsigned widthDots, unsigned heightDots)
    : width(widthDots), height(heightDots), bytesPerLine((widthDots + 7) / 8), bits(bytesPerLine * heightDots) {}

void DotRows::set(unsigned x, unsigned y) {
  if (x < width && y < height) bits[y * bytesPerLine + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
}

bool DotRows::black(unsigned x, unsigned y) const {
  return x < width && y < height && (bits[y * bytesPerLine + x / 8] & (0x80u >> (x % 8))) != 0;
}

DotRows drawTestPage(const TestPageText& text, unsigned width, unsigned labelRows) {
  // Paper too narrow for any content gets its frame alone.
  const bool room = width > 2 * kTestPageMargin + kGlyphWidth;
  width = std::max(width, 2u);
  if (labelRows > 0 || !room) {
    DotRows page(width, std::max(labelRows > 0 ? labelRows : 2 * kTestPageMargin, 2u));
    if (room && page.height > 2 * kTestPageMargin)
      drawContent(page, text, page.height - kTestPageMargin, labelRows < kCompactBelowRows);
    drawFrame(page);
    return page;
  }
  // A receipt is as long as what it shows: drawn on a long strip first.
  constexpr unsigned kLongest = 4000;
  DotRows strip(width, kLongest);
  const unsigned end = drawContent(strip, text, kLongest - kTestPageMargin, false);
  DotRows page(width, end + kTestPageMargin);
  std::copy_n(strip.bits.begin(), page.bits.size(), page.bits.begin());
  drawFrame(page);
  return page;
}

void addTestPages(pappl_system_t* system, const std::string& spoolDirectory) {
  gSpoolDirectory = spoolDirectory;
  papplSystemAddMIMEFilter(system, kTestPageFormat, kPrinterFormat, printTestPageGuarded, nullptr);
}

const char* printTestPage(pappl_printer_t* printer, char*, std::size_t) {
  try {
    return submitTestPage(printer);
  } catch (const std::exception& error) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Test page: %s.", error.what());
    return nullptr;
  }
}

}  // namespace veltra::app
