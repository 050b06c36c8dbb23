#include "job/page_output.hpp"

#include <algorithm>

#include "printer/page_commands.hpp"

namespace veltra {

namespace {

void writeRun(printer::OutputStream& out, const page::RowRun& run, bool markerFollows, const page::PageImage& page) {
  if (run.rowCount == 0) return;
  if (!run.inked) {
    // 1B 4A n feeds n dot rows, one for each blank raster row. The marker
    // of the next block goes out behind the feeds, so that the block's
    // size follows it directly.
    printer::writeFeed(out, run.rowCount);
    if (markerFollows) printer::writeCommand(out, printer::rasterModeStartCommand);
    return;
  }
  // Only the page's first run starts at row 0: it keeps the page's top feed.
  if (run.firstRow == 0) {
    printer::writeCommand(out, printer::feedCommand(printer::kTopFeedDots));
    printer::writeCommand(out, printer::rasterModeStartCommand);
  }
  printer::writeRasterBlockAfterMarker(out, page.widthBytes, run.rowCount,
                                       page.rows() + run.firstRow * page.widthBytes);
}

void writeCut(printer::OutputStream& out, const PageFrame& frame) {
  if (frame.cut) printer::writeCommand(out, printer::kCut);
}

}  // namespace

void writePage(printer::OutputStream& out, const PageFrame& frame, const page::PageImage& page) {
  const printer::SettingsCommands settings = printer::settingsCommands(frame.settings);
  const auto topFeed = printer::feedCommand(printer::kTopFeedDots);
  std::array<std::uint8_t, settings.size() + topFeed.size()> head;
  std::copy(topFeed.begin(), topFeed.end(), std::copy(settings.begin(), settings.end(), head.begin()));
  printer::writeCommand(out, head);
  printer::writeRasterBlock(out, page.widthBytes, page.height, page.rows());
  writeCut(out, frame);
}

void writeCompactedPage(printer::OutputStream& out, const PageFrame& frame, const page::PageImage& page,
                        std::span<const page::RowRun> runs) {
  printer::writeCommand(out, printer::settingsCommands(frame.settings));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const bool markerFollows = i + 1 < runs.size() && !runs[i].inked;
    writeRun(out, runs[i], markerFollows, page);
  }
  writeCut(out, frame);
}

}  // namespace veltra
