#pragma once
// The printer's settings, one row each: every front end, the PPD check and
// the printer application's attributes and web page read this table. The
// printer is sent them in the table's order at the start of every page, as
// 1A <code> <value>, with the low byte of each value. A new setting is a
// new row.

#include <array>
#include <cstddef>
#include <cstdint>

namespace veltra::printer {

enum class Setting : std::size_t {
  PrintPressure,
  PrintHeating,
  PrintDensity,
  PrintSpeed,
  MarginDensity,
  MarginLength,
  LeftOffset,
  TopOffset,
};

struct SettingRow {
  Setting setting;
  const char* ppdKeyword;    // the PPD option, which is also the setting's name
  const char* ippName;       // the printer application's attribute for it; null where IPP's own stands for it
  const char* label;         // for people: the web page
  std::uint8_t commandCode;  // 1A <code> <value>
  int lowest;
  int highest;
  int defaultValue;  // the PPD's default
};

inline constexpr std::array kSettings{
    SettingRow{Setting::PrintPressure, "PrintPressure", "veltra-print-pressure", "Print pressure", 0x34, 1, 5, 3},
    SettingRow{Setting::PrintHeating, "PrintHeating", "veltra-print-heating", "Print heating", 0x36, 1, 15, 8},
    // The printer application takes it as IPP's printer-darkness.
    SettingRow{Setting::PrintDensity, "PrintDensity", nullptr, "Print density", 0x35, 1, 15, 8},
    // The printer application takes it as IPP's print-speed.
    SettingRow{Setting::PrintSpeed, "PrintSpeed", nullptr, "Print speed", 0x33, 1, 5, 3},
    SettingRow{Setting::MarginDensity, "MarginDensity", "veltra-margin-density", "Margin density", 0x39, 1, 15, 8},
    SettingRow{Setting::MarginLength, "MarginLength", "veltra-margin-length", "Margin length", 0x3A, 0, 10, 5},
    SettingRow{Setting::LeftOffset, "LeftOffset", "veltra-left-offset", "Left offset", 0x37, 0, 10, 5},
    // The printer application takes it as IPP's media-top-offset.
    SettingRow{Setting::TopOffset, "TopOffset", nullptr, "Top offset", 0x3B, 0, 10, 5},
};
inline constexpr std::size_t kSettingCount = kSettings.size();

constexpr bool settingsInTheirOrder() {
  for (std::size_t i = 0; i < kSettingCount; ++i)
    if (static_cast<std::size_t>(kSettings[i].setting) != i) return false;
  return true;
}
static_assert(settingsInTheirOrder(), "each row of kSettings stands at its Setting's place");

constexpr const SettingRow& rowOf(Setting setting) { return kSettings[static_cast<std::size_t>(setting)]; }

// One value per setting, in the table's order; -1 marks a setting without
// a value, which the printer gets as FF.
using SettingValues = std::array<int, kSettingCount>;

}  // namespace veltra::printer
