#include "page/block_locator.hpp"

#include <cstring>

namespace veltra::page {

namespace {

constexpr std::uint8_t kMarker[4] = {0x1D, 0x76, 0x30, 0x00};
constexpr std::size_t kSizeBytes = 4;
constexpr std::size_t kCutBytes = 4;
constexpr std::size_t kRowsFor16Bits = 0x10000;

// Rows of a block whose rows and cut fill the page from `dataStart` on, or
// 0 when the page holds no whole number of rows.
std::size_t rowsByLength(std::size_t pageSize, std::size_t dataStart, std::size_t width) {
  if (width == 0 || pageSize < dataStart + kCutBytes) return 0;
  std::size_t dataBytes = pageSize - dataStart - kCutBytes;
  return dataBytes % width == 0 ? dataBytes / width : 0;
}

}  // namespace

bool parasPageFileByFind1d763000StepOne(std::span<const std::uint8_t> page, std::size_t& FirstPos1d763000) {
  const std::size_t size = page.size();
  const std::uint8_t* bytes = page.data();
  std::size_t i = 0;
  while (i < size) {
    const void* hit = std::memchr(bytes + i, kMarker[0], size - i);
    if (hit == nullptr) return false;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
    std::size_t matched = 1;
    while (matched < 4 && i + matched < size && bytes[i + matched] == kMarker[matched]) ++matched;
    if (matched == 4) {
      FirstPos1d763000 = i + 3;
      return true;
    }
    if (i + matched >= size) return false;
    i += matched + 1;  // the byte that broke the match is not tried again
  }
  return false;
}

bool parasPageFileByFindPageSizeStepTwo(std::span<const std::uint8_t> page, BlockGeometry& geometry) {
  const std::size_t f = geometry.FirstPos1d763000;
  const std::size_t pageSize = geometry.PageSize;
  geometry.width = geometry.height = geometry.datsStartPos = 0;
  if (f + kSizeBytes >= pageSize || pageSize > page.size()) return false;

  const std::size_t width = page[f + 1] | std::size_t{page[f + 2]} << 8;
  const std::size_t sizeField = page[f + 3] | std::size_t{page[f + 4]} << 8;
  const std::size_t dataStart = f + 1 + kSizeBytes;
  std::size_t height = sizeField;
  if (dataStart + width * height + kCutBytes != pageSize) {
    // The size field keeps only the low 16 bits of a taller block's row
    // count; the page's length holds the rest.
    std::size_t byLength = rowsByLength(pageSize, dataStart, width);
    if (byLength < kRowsFor16Bits || byLength % kRowsFor16Bits != sizeField) return false;
    height = byLength;
  }
  geometry.width = width;
  geometry.height = height;
  geometry.datsStartPos = dataStart;
  return true;
}

std::optional<BlockGeometry> locateRasterBlock(std::span<const std::uint8_t> page) {
  BlockGeometry geometry;
  geometry.PageSize = page.size();
  if (!parasPageFileByFind1d763000StepOne(page, geometry.FirstPos1d763000)) return std::nullopt;
  if (!parasPageFileByFindPageSizeStepTwo(page, geometry)) return std::nullopt;
  return geometry;
}

}  // namespace veltra::page
