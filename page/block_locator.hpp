#pragma once
// Finding the raster block in a buffered page. A buffered page holds, in
// this order: 1B 40 (the job's first page only), the eight settings
// commands, the top feed 1B 4A 18, the block marker 1D 76 30 00, the size
// xL xH yL yH, the rows, and the cut. The stages that rework a page find its
// block here and check it against the page's length before they touch it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace veltra::page {

struct BlockGeometry {
  std::size_t PageSize = 0;          // length of the page as located
  std::size_t FirstPos1d763000 = 0;  // index of the marker's last byte, the mode byte 00
  std::size_t width = 0;             // bytes per row
  std::size_t height = 0;            // rows
  std::size_t datsStartPos = 0;      // index of the first row byte
};

// The first 1D 76 30 00 whose four bytes all lie inside the page. After a
// partial match the scan goes on behind the byte that broke it.
bool parasPageFileByFind1d763000StepOne(std::span<const std::uint8_t> page, std::size_t& FirstPos1d763000);

// Reads the block's size behind the marker at geometry.FirstPos1d763000 and
// accepts it only if the rows and exactly four bytes after them (the cut)
// make up the page. On rejection width, height and datsStartPos are 0.
bool parasPageFileByFindPageSizeStepTwo(std::span<const std::uint8_t> page, BlockGeometry& geometry);

// Both steps; nothing when the page has no block or its length does not add up.
std::optional<BlockGeometry> locateRasterBlock(std::span<const std::uint8_t> page);

}  // namespace veltra::page
