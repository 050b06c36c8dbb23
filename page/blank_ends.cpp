#include "page/blank_ends.hpp"

#include <algorithm>
#include <cstring>

#include "page/blank_rows.hpp"

namespace veltra::page {

void trimBlankEnds(PageImage& page, std::size_t keepRows) {
  const std::size_t width = page.widthBytes;
  std::size_t first = 0;
  while (first < page.height && isBlankRow(page.rows() + first * width, width)) ++first;
  if (first == page.height) {
    page.height = std::min(page.height, keepRows);
    return;
  }
  std::size_t end = page.height;
  while (isBlankRow(page.rows() + (end - 1) * width, width)) --end;
  const std::size_t top = first - std::min(first, keepRows);
  const std::size_t bottom = std::min(page.height, end + keepRows);
  if (top > 0) std::memmove(page.rows(), page.rows() + top * width, (bottom - top) * width);
  page.height = bottom - top;
}

}  // namespace veltra::page
