#include "printer_app/driver.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "printer_app/identify.hpp"
#include "printer_app/media.hpp"
#include "printer_app/printer_memory.hpp"
#include "printer_app/printer_options.hpp"
#include "printer_app/raster_job.hpp"
#include "printer_app/raw_document.hpp"
#include "printer_app/standard_settings.hpp"
#include "printer_app/test_page.hpp"

namespace veltra::app {

std::span<pappl_pr_driver_t> printerDrivers() {
  static pappl_pr_driver_t drivers[] = {
      {kDriverName, "Veltra Thermal Label Printer, 203 dpi", "MFG:Veltra;MDL:Thermal Label Printer;CMD:VELTRA;",
       nullptr},
  };
  return drivers;
}

namespace {

pappl_media_col_t mediaCol(const char* name) {
  pappl_media_col_t col{};
  if (pwg_media_t* size = pwgMediaForPWG(name)) {
    col.size_width = size->width;
    col.size_length = size->length;
  }
  std::strncpy(col.size_name, name, sizeof(col.size_name) - 1);
  std::strncpy(col.source, "main-roll", sizeof(col.source) - 1);
  std::strncpy(col.type, "labels", sizeof(col.type) - 1);
  return col;
}

void describeMedia(pappl_pr_driver_data_t* data) {
  const std::span<const char* const> names = mediaNames();
  data->num_media = static_cast<int>(names.size());
  std::copy(names.begin(), names.end(), data->media);
  data->num_source = 1;
  data->source[0] = "main-roll";
  data->num_type = 3;
  data->type[0] = "labels";
  data->type[1] = "continuous";
  data->type[2] = "labels-continuous";
  data->media_default = mediaCol(kDefaultMedia);
  data->media_ready[0] = data->media_default;
  // What PAPPL makes of these is replaced by the media's own database
  // (media.hpp): labels edge to edge, receipts with side margins.
  data->borderless = true;
  data->left_right = 0;
  data->bottom_top = 0;
  data->tracking_supported = PAPPL_MEDIA_TRACKING_CONTINUOUS | PAPPL_MEDIA_TRACKING_GAP;
}

// A 16 x 16 ordered dither (Bayer): grey becomes dots evenly spread, for
// photographs and pictures; thresholds run from 0 to 255.
void fillOrderedDither(pappl_dither_t& dither) {
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 16; ++x) {
      unsigned rank = 0;
      for (unsigned bit = 0; bit < 4; ++bit) {
        const unsigned xb = (x >> bit) & 1u, yb = (y >> bit) & 1u;
        rank |= ((xb ^ yb) << (2 * (3 - bit) + 1)) | (yb << (2 * (3 - bit)));
      }
      // At most 254: white (255) never gets a dot.
      dither[y][x] = static_cast<unsigned char>(rank * 255 / 256);
    }
}

void describeVendorOptions(pappl_pr_driver_data_t* data, ipp_t* attributes) {
  data->num_vendor = static_cast<int>(kOptionCount);
  for (std::size_t i = 0; i < kOptionCount; ++i) data->vendor[i] = kPrinterOptions[i].name;
  addDriverAttributes(attributes);
}

// What IPP Everywhere asks a printer to say that PAPPL leaves to its
// drivers: a one-sided printer's raster back side, a rendering intent
// (there is only one: one-bit black), and how it treats overrides.
void describeEverywhereAttributes(ipp_t* attributes) {
  static const char* const kOverrides[] = {"document-number", "pages"};
  ippAddBoolean(attributes, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  ippAddStrings(attributes, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "overrides-supported", 2, nullptr,
                kOverrides);
  ippAddString(attributes, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "print-rendering-intent-default",
               nullptr, "auto");
  ippAddString(attributes, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "print-rendering-intent-supported",
               nullptr, "auto");
  ippAddString(attributes, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "pwg-raster-document-sheet-back",
               nullptr, "normal");
}

}  // namespace

int printDensityForDarkness(int darkness) {
  darkness = std::clamp(darkness, 0, 100);
  return 1 + (darkness * (kDarknessLevels - 1) + 50) / 100;
}

bool driverCallback(pappl_system_t*, const char* driverName, const char*, const char*, pappl_pr_driver_data_t* data,
                    ipp_t** attributes, void*) {
  if (std::strcmp(driverName, kDriverName) != 0) return false;

  std::strncpy(data->make_and_model, kMakeAndModel, sizeof(data->make_and_model) - 1);
  setRasterCallbacks(data);
  attachPrinterMemory(data);
  // Documents in the printer's own format go to it unchanged, once checked.
  data->format = kPrinterFormat;
  data->printfile_cb = printRawDocument;
  data->ppm = 20;
  data->kind = PAPPL_KIND_LABEL | PAPPL_KIND_RECEIPT | PAPPL_KIND_ROLL;
  data->orient_default = IPP_ORIENT_PORTRAIT;

  // One-bit black at the printer's one resolution.
  data->num_resolution = 1;
  data->x_resolution[0] = data->y_resolution[0] = kDotsPerInch;
  data->x_default = data->y_default = kDotsPerInch;
  data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_1 | PAPPL_PWG_RASTER_TYPE_BLACK_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  data->force_raster_type = PAPPL_PWG_RASTER_TYPE_BLACK_1;
  data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_BI_LEVEL;
  data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
  data->content_default = PAPPL_CONTENT_AUTO;
  data->quality_default = IPP_QUALITY_NORMAL;
  data->scaling_default = PAPPL_SCALING_AUTO;
  data->duplex = PAPPL_DUPLEX_NONE;
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  data->sides_default = PAPPL_SIDES_ONE_SIDED;
  data->finishings = PAPPL_FINISHINGS_NONE;

  data->darkness_supported = kDarknessLevels;
  data->darkness_configured = kDefaultDarkness;
  data->darkness_default = 0;
  // Print speed and top offset as IPP's print-speed and media-top-offset.
  describeStandardSettings(data);

  fillOrderedDither(data->gdither);
  fillOrderedDither(data->pdither);
  // The printer cannot blink or beep: it feeds paper (identify.hpp says
  // how much, and why); the message goes to the printer's log.
  data->identify_cb = identifyPrinter;
  data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  // The web page's "Print Test Page" button (test_page.hpp).
  data->testpage_cb = printTestPage;
  // The roll is the one supply; the printer does not say how much is left.
  data->has_supplies = true;

  describeMedia(data);
  if (*attributes == nullptr) *attributes = ippNew();
  describeVendorOptions(data, *attributes);
  addMediaDatabase(*attributes);
  describeEverywhereAttributes(*attributes);
  return true;
}

void describeSupplies(pappl_printer_t* printer) {
  pappl_supply_t roll{};
  roll.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
  std::strncpy(roll.description, "Label or receipt roll", sizeof(roll.description) - 1);
  roll.is_consumed = true;
  roll.level = -1;
  roll.type = PAPPL_SUPPLY_TYPE_OTHER;
  papplPrinterSetSupplies(printer, 1, &roll);
}

const char* autoAddCallback(const char*, const char*, const char* deviceId, void*) {
  // Printers that name themselves as ours get our driver.
  if (deviceId != nullptr && std::strstr(deviceId, "MDL:Thermal Label Printer") != nullptr) return kDriverName;
  return nullptr;
}

}  // namespace veltra::app
