#pragma once
// The printer's life cycle as the page loop drives it: the job start, the
// start of a page (its settings and the top feed), the end of its rows and
// the cut.

#include <array>
#include <cstdint>

#include "printer/commands.hpp"
#include "printer/output_sink.hpp"

namespace veltra::printer {

// 1B 40, once, at the job's first page. It goes straight to the printer
// even when the page is buffered: whatever becomes of the first page, the
// printer starts the job from a known state.
void startJob(OutputStream& printer);

// The eight settings commands that open every page, each carrying the low
// byte of its setting, back to back.
using SettingsCommands = std::array<std::uint8_t, 3 * kSettingCount>;
SettingsCommands settingsCommands(const SettingValues& settings);

// The settings commands, one by one, then the top feed.
void startPage(OutputSink& sink, const SettingValues& settings);
// After the page's rows: a cancel asked for during the page is carried out
// now, once its raster block is complete.
void takeCancelAtPageEnd(OutputSink& sink);
void cutPaper(OutputSink& sink);

}  // namespace veltra::printer
