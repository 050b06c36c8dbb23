#include "printer_app/media.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace veltra::app {

namespace {

enum class Kind { Label, ReceiptSheet, ReceiptRoll };

struct Medium {
  const char* name;
  Kind kind;
  int sideMargin;               // left and right, in hundredths of a millimetre
  const char* label = nullptr;  // for the web page; none: shown by its size
};

// Labels print edge to edge. CUPS names a size ".Borderless" when all four
// of its margins are 0; a hundredth of a millimetre at the top and bottom,
// a twelfth of the printer's dot, gives each label size its plain name and
// leaves every dot of it printable.
constexpr int kLabelEndMargin = 1;
// A receipt's text keeps clear of the paper's edges as receipt layouts
// expect: 80 mm paper is printed 72 mm wide, 58 mm paper 48 mm.
constexpr int kReceipt80SideMargin = 400;
constexpr int kReceipt58SideMargin = 500;

// The label sizes first; a size wider than it is long has its width first.
// The receipt sheets are the filter's PPD sizes, printed as they are.
constexpr std::array kMedia{
    Medium{"na_index-4x6_4x6in", Kind::Label, 0},
    Medium{"oe_4x4in_4x4in", Kind::Label, 0},
    Medium{"om_small-photo_100x150mm", Kind::Label, 0},
    Medium{"om_60x40mm_60x40mm", Kind::Label, 0},
    Medium{"om_50x30mm_50x30mm", Kind::Label, 0},
    Medium{"om_40x30mm_40x30mm", Kind::Label, 0},
    Medium{"oe_2x1in_2x1in", Kind::Label, 0},
    Medium{"om_58x297mm_58x297mm", Kind::ReceiptSheet, 0},
    Medium{"om_80x297mm_80x297mm", Kind::ReceiptSheet, 0},
    Medium{"om_58mm-roll_58x2540mm", Kind::ReceiptRoll, kReceipt58SideMargin, "58 mm receipt roll"},
    Medium{"om_80mm-roll_80x2540mm", Kind::ReceiptRoll, kReceipt80SideMargin, "80 mm receipt roll"},
};
// Custom sizes: the printer's narrowest and widest, shortest and longest.
constexpr const char* kCustomMin = "roll_min_1x0.5in";
constexpr const char* kCustomMax = "roll_max_4.25x100in";
constexpr auto kNames = [] {
  std::array<const char*, kMedia.size() + 2> names{};
  for (std::size_t i = 0; i < kMedia.size(); ++i) names[i] = kMedia[i].name;
  names[kMedia.size()] = kCustomMax;
  names[kMedia.size() + 1] = kCustomMin;
  return names;
}();

constexpr const char* kSource = "main-roll";
// Sizes of one medium differ by rounding only.
constexpr int kSameSize = 50;

const Medium* findMedium(const char* name) {
  for (const Medium& medium : kMedia)
    if (std::strcmp(medium.name, name) == 0) return &medium;
  return nullptr;
}

struct Size {
  int width = 0, length = 0;
};

// libcups keeps a name it parses in one buffer that its next call
// overwrites: the numbers are taken at once.
Size sizeOf(const char* name) {
  const pwg_media_t* size = pwgMediaForPWG(name);
  return size != nullptr ? Size{size->width, size->length} : Size{};
}

int widthOf(const char* name) { return sizeOf(name).width; }

ipp_t* mediaSize(const Medium& medium) {
  const Size size = sizeOf(medium.name);
  ipp_t* col = ippNew();
  ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", size.width);
  if (medium.kind == Kind::ReceiptRoll)
    ippAddRange(col, IPP_TAG_ZERO, "y-dimension", sizeOf(kCustomMin).length, size.length);
  else
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", size.length);
  return col;
}

ipp_t* customSize() {
  const Size least = sizeOf(kCustomMin), most = sizeOf(kCustomMax);
  ipp_t* col = ippNew();
  ippAddRange(col, IPP_TAG_ZERO, "x-dimension", least.width, most.width);
  ippAddRange(col, IPP_TAG_ZERO, "y-dimension", least.length, most.length);
  return col;
}

ipp_t* databaseEntry(ipp_t* size, const char* name, const char* type, int sideMargin, int endMargin) {
  ipp_t* col = ippNew();
  ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-bottom-margin", endMargin);
  ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-left-margin", sideMargin);
  ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-right-margin", sideMargin);
  ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
  ippDelete(size);
  if (name != nullptr) ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, name);
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, kSource);
  ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-margin", endMargin);
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, type);
  return col;
}

ipp_t* databaseEntry(const Medium& medium) {
  if (medium.kind == Kind::ReceiptRoll)
    return databaseEntry(mediaSize(medium), medium.name, "continuous", medium.sideMargin, 0);
  return databaseEntry(mediaSize(medium), medium.name, medium.kind == Kind::Label ? "labels" : "continuous", 0,
                       kLabelEndMargin);
}

struct Wanted {
  std::string name;
  Size size;
  std::string type;
};

bool sameSize(int a, int b) { return std::abs(a - b) <= kSameSize; }

// A medium by its name, else by its size (as CUPS sends a PPD's size, with
// no name), else a receipt roll by its type or width, else a label.
Kind kindOf(const std::string& name, Size size, const std::string& type) {
  if (const Medium* medium = findMedium(name.c_str())) return medium->kind;
  for (const Medium& medium : kMedia) {
    const Size named = sizeOf(medium.name);
    if (medium.kind != Kind::ReceiptRoll && sameSize(named.width, size.width) &&
        sameSize(named.length, size.length))
      return medium.kind;
  }
  if (type == "continuous") return Kind::ReceiptRoll;
  for (const Medium& medium : kMedia)
    if (medium.kind == Kind::ReceiptRoll && sameSize(widthOf(medium.name), size.width)) return Kind::ReceiptRoll;
  return Kind::Label;
}

// The medium a job names, as PAPPL reads it: media-col, else media.
bool wantedOf(pappl_job_t* job, Wanted& wanted) {
  if (ipp_attribute_t* attr = papplJobGetAttribute(job, "media-col")) {
    ipp_t* col = ippGetCollection(attr, 0);
    if (const char* name = ippGetString(ippFindAttribute(col, "media-size-name", IPP_TAG_ZERO), 0, nullptr)) {
      wanted.name = name;
      wanted.size = sizeOf(name);
    } else {
      wanted.size.width = ippGetInteger(ippFindAttribute(col, "media-size/x-dimension", IPP_TAG_INTEGER), 0);
      wanted.size.length = ippGetInteger(ippFindAttribute(col, "media-size/y-dimension", IPP_TAG_INTEGER), 0);
    }
    if (const char* type = ippGetString(ippFindAttribute(col, "media-type", IPP_TAG_ZERO), 0, nullptr))
      wanted.type = type;
    return true;
  }
  if (const char* name = ippGetString(papplJobGetAttribute(job, "media"), 0, nullptr)) {
    wanted.name = name;
    wanted.size = sizeOf(name);
    return true;
  }
  return false;
}

}  // namespace

std::span<const char* const> mediaNames() { return kNames; }

std::span<const MediumLabel> mediaLabels() {
  static const std::vector<MediumLabel> labels = [] {
    std::vector<MediumLabel> found;
    for (const Medium& medium : kMedia)
      if (medium.label != nullptr) found.push_back({medium.name, medium.label});
    return found;
  }();
  return labels;
}

void addMediaDatabase(ipp_t* attributes) {
  const int sides[] = {0, kReceipt80SideMargin, kReceipt58SideMargin};
  const int ends[] = {0, kLabelEndMargin};
  ippAddIntegers(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "media-left-margin-supported", 3, sides);
  ippAddIntegers(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "media-right-margin-supported", 3, sides);
  ippAddIntegers(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "media-top-margin-supported", 2, ends);
  ippAddIntegers(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "media-bottom-margin-supported", 2, ends);
  std::vector<ipp_t*> entries;
  for (const Medium& medium : kMedia) entries.push_back(databaseEntry(medium));
  entries.push_back(databaseEntry(customSize(), nullptr, "labels", 0, kLabelEndMargin));
  ippAddCollections(attributes, IPP_TAG_PRINTER, "media-col-database", static_cast<int>(entries.size()),
                    const_cast<const ipp_t**>(entries.data()));
  for (ipp_t* entry : entries) ippDelete(entry);
}

bool isReceiptRoll(const pappl_media_col_t& medium) {
  return kindOf(medium.size_name, {medium.size_width, medium.size_length}, medium.type) == Kind::ReceiptRoll;
}

bool jobMediumLoaded(pappl_job_t* job, const pappl_pr_driver_data_t* data, void*) {
  Wanted wanted;
  if (!wantedOf(job, wanted)) return true;
  const pappl_media_col_t& ready = data->media_ready[0];
  const bool receiptLoaded = isReceiptRoll(ready);
  switch (kindOf(wanted.name, wanted.size, wanted.type)) {
    case Kind::ReceiptSheet: return true;
    case Kind::Label: return !receiptLoaded;
    case Kind::ReceiptRoll: return receiptLoaded && sameSize(ready.size_width, wanted.size.width);
  }
  return true;
}

}  // namespace veltra::app
