/*
 * Writes raster images, feeds and single commands to the printer stream, dropping a command once
 * commandBoundary reports a cancel. Images and feeds too large for their count fields are split
 * into several commands.
 */
#include "printer/commands.hpp"

#include <algorithm>

#include "printer/limits.hpp"
#include "printer/output_stream.hpp"

namespace veltra::printer {

namespace {

// Low byte first: 300 rows become 2C 01. Higher bits are lost, so callers must keep both values
// within 65,535.
std::array<std::uint8_t, 4> blockSize(std::size_t widthBytes, std::size_t rows) {
  int w = static_cast<int>(widthBytes & 0xFFFF);
  int h = static_cast<int>(rows & 0xFFFF);
  return {lo(w), hi(w), lo(h), hi(h)};
}

}  // namespace

std::array<std::uint8_t, 8> rasterBlockHeader(std::size_t widthBytes, std::size_t rows) {
  auto size = blockSize(widthBytes, rows);
  return {kRasterModeStart[0], kRasterModeStart[1], kRasterModeStart[2], kRasterModeStart[3],
          size[0], size[1], size[2], size[3]};
}

void writeRasterBlockAfterMarker(OutputStream& out, std::size_t widthBytes, std::size_t rows,
                                 const std::uint8_t* data) {
  bool first = true;
  // Runs once even for zero rows, because the marker already sent needs its size; 70,000 rows go
  // out as 65,535 and then 4,465.
  do {
    std::size_t chunk = std::min(rows, limits::kMaxBlockRows);
    // The first block's marker is already out, so a cancel here would land inside that command.
    if (!first && !out.commandBoundary()) return;
    if (!first) out.write(rasterModeStartCommand);
    out.write(blockSize(widthBytes, chunk));
    if (chunk > 0 && widthBytes > 0) out.write({data, chunk * widthBytes});
    data += chunk * widthBytes;
    rows -= chunk;
    first = false;
  } while (rows > 0);
}

void writeRasterBlock(OutputStream& out, std::size_t widthBytes, std::size_t rows, const std::uint8_t* data) {
  if (!out.commandBoundary()) return;
  out.write(rasterModeStartCommand);
  writeRasterBlockAfterMarker(out, widthBytes, rows, data);
}

void writeFeed(OutputStream& out, std::size_t dots) {
  // 600 dots become feeds of 255, 255 and 90.
  for (; dots >= kMaxFeedDots; dots -= kMaxFeedDots) writeCommand(out, feedCommand(kMaxFeedDots));
  if (dots > 0) writeCommand(out, feedCommand(static_cast<std::uint8_t>(dots)));
}

void writeCommand(OutputStream& out, PrinterCommand command) {
  if (out.commandBoundary()) out.write(command);
}

}  // namespace veltra::printer
