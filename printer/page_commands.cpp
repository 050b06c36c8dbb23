/*
 * Builds and sends the commands around a page's rows; those sent through the sink are dropped in
 * buffered mode.
 */
#include "printer/page_commands.hpp"

#include <algorithm>

namespace veltra::printer {

// Bypasses the sink, so the reset is written in either mode.
void startJob(OutputStream& printer) { printer.write(printerInitializeCommand); }

SettingsCommands settingsCommands(const SettingValues& settings) {
  SettingsCommands commands;
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    const auto command = settingCommand(i, settings[i]);
    // Each command is three bytes, so setting 2 fills bytes 6 to 8.
    std::copy(command.begin(), command.end(), commands.begin() + 3 * i);
  }
  return commands;
}

void startPage(OutputSink& sink, const SettingValues& settings) {
  for (std::size_t i = 0; i < kSettingCount; ++i) sink.writeCommand(settingCommand(i, settings[i]));
  sink.writeCommand(feedCommand(kTopFeedDots));
}

void takeCancelAtPageEnd(OutputSink& sink) { sink.takeCancel(); }

void cutPaper(OutputSink& sink) { sink.writeCommand(kCut); }

}  // namespace veltra::printer
