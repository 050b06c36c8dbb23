#include "printer/page_commands.hpp"

namespace veltra::printer {

void jobSetup(OutputStream& printer) { printer.write(printerInitializeCommand); }

void StartDoc(OutputSink& sink, const SettingValues& settings) {
  for (std::size_t i = 0; i < kSettingCount; ++i) sink.outputCommand(settingCommand(i, settings[i]));
  skiplines(sink, kTopFeedDots);
}

void skiplines(OutputSink& sink, std::uint8_t dots) { sink.outputCommand(feedCommand(dots)); }

void EndPage(OutputSink& sink) { sink.takeCancel(); }

void CutPaper(OutputSink& sink) { sink.outputCommand(kCut); }

}  // namespace veltra::printer
