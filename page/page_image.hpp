#pragma once
// A buffered page as its stages see it: its rows, one bit per dot, packed as
// the printer takes them. The stages turn, fit and compact these rows;
// none of them sees a printer command, and only the page's writer
// (job/page_output) turns the result into the printer's bytes, once.

#include <cstddef>
#include <cstdint>

#include "printer/bytes.hpp"

namespace veltra::page {

struct PageImage {
  Bytes storage;  // at least widthBytes * height bytes, kept from page to page
  std::size_t widthBytes = 0;
  std::size_t height = 0;

  std::uint8_t* rows() { return storage.data(); }
  const std::uint8_t* rows() const { return storage.data(); }
  std::size_t bytes() const { return widthBytes * height; }
};

}  // namespace veltra::page
