#pragma once
// The printer's life cycle as the page loop drives it: the job start, the
// start of a page (its settings and the top feed), the end of a page and the
// cut.

#include <cstdint>

#include "printer/commands.hpp"
#include "printer/output_sink.hpp"

namespace veltra::printer {

// 1B 40, once, at the job's first page. It goes straight to the printer
// even when the page is buffered: whatever becomes of the first page, the
// printer starts the job from a known state.
void jobSetup(OutputStream& printer);
// The eight settings commands, each carrying the low byte of its setting,
// then the top feed.
void StartDoc(OutputSink& sink, const SettingValues& settings);
void skiplines(OutputSink& sink, std::uint8_t dots);
// After the page's raster block: a cancel asked for during the page is
// carried out now, once the block is complete.
void EndPage(OutputSink& sink);
void CutPaper(OutputSink& sink);

}  // namespace veltra::printer
