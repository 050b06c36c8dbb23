#pragma once
// A buffered page, once its stages are done, as the printer receives it.
// Each piece is one command, so a cancel is taken only between them.

#include <span>

#include "page/compaction.hpp"
#include "page/page_image.hpp"
#include "printer/commands.hpp"
#include "printer/output_stream.hpp"

namespace veltra {

// What opens and closes a buffered page around its rows.
struct PageFrame {
  printer::SettingValues settings{};
  bool cut = true;
};

// The settings and the top feed together, the rows as one raster block,
// then the cut.
void writePage(printer::OutputStream& printer, const PageFrame& frame, const page::PageImage& page);

// The settings, then each run of rows: blank runs as paper feeds, inked
// runs as raster blocks (the first keeps the page's top feed), then the cut.
void writeCompactedPage(printer::OutputStream& printer, const PageFrame& frame, const page::PageImage& page,
                        std::span<const page::RowRun> runs);

}  // namespace veltra
