#include "printer_app/standard_settings.hpp"

#include <algorithm>

#include "printer_app/driver.hpp"

namespace veltra::app {

namespace {

using printer::rowOf;
using printer::Setting;

long floorDivide(long a, long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

// The level nearest to `value` on a scale where `zeroLevel` stands at 0
// and each level is `step` further, half way going up; within the
// setting's range.
int nearestLevel(Setting setting, int value, int zeroLevel, int step) {
  const long level = zeroLevel + floorDivide(static_cast<long>(value) + step / 2, step);
  return static_cast<int>(std::clamp<long>(level, rowOf(setting).lowest, rowOf(setting).highest));
}

constexpr int kTopOffsetZeroLevel = rowOf(Setting::TopOffset).defaultValue;

}  // namespace

int printSpeedLevel(int ippSpeed) {
  if (ippSpeed == 0) return rowOf(Setting::PrintSpeed).defaultValue;
  return nearestLevel(Setting::PrintSpeed, ippSpeed, 0, kSpeedPerLevel);
}

int ippSpeedOfLevel(int level) { return level * kSpeedPerLevel; }

int topOffsetLevel(int ippOffset) {
  return nearestLevel(Setting::TopOffset, ippOffset, kTopOffsetZeroLevel, kTopOffsetPerLevel);
}

int ippTopOffsetOfLevel(int level) { return (level - kTopOffsetZeroLevel) * kTopOffsetPerLevel; }

void describeStandardSettings(pappl_pr_driver_data_t* data) {
  const printer::SettingRow& speed = rowOf(Setting::PrintSpeed);
  data->speed_supported[0] = ippSpeedOfLevel(speed.lowest);
  data->speed_supported[1] = ippSpeedOfLevel(speed.highest);
  data->speed_default = ippSpeedOfLevel(speed.defaultValue);
  const printer::SettingRow& offset = rowOf(Setting::TopOffset);
  data->top_offset_supported[0] = ippTopOffsetOfLevel(offset.lowest);
  data->top_offset_supported[1] = ippTopOffsetOfLevel(offset.highest);
}

StandardLevels standardLevels(const pappl_pr_options_t& options) {
  // Each term is clamped first: their sum cannot overflow.
  const int darkness =
      std::clamp(std::clamp(options.darkness_configured, 0, 100) + std::clamp(options.print_darkness, -100, 100), 0, 100);
  return {darkness, printDensityForDarkness(darkness), printSpeedLevel(options.print_speed),
          topOffsetLevel(options.media.top_offset)};
}

}  // namespace veltra::app
