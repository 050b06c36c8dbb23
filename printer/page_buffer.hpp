#pragma once
// The buffered page: when a page is to be turned or compacted, every byte
// the page loop produces for it is collected here first. Its storage follows
// the page and is kept from page to page.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "printer/bytes.hpp"
#include "printer/limits.hpp"

namespace veltra::printer {

struct PageBuffer {
  Bytes storage;
  std::size_t PageBufferLen = 0;  // bytes of the page in use

  std::span<std::uint8_t> page() { return {storage.data(), PageBufferLen}; }
  std::span<const std::uint8_t> page() const { return {storage.data(), PageBufferLen}; }

  // Makes room for `bytes` more bytes behind the page.
  bool reserveTail(std::size_t bytes) {
    return bytes <= limits::kMaxPageBytes - PageBufferLen &&
           growTo(storage, PageBufferLen + bytes, limits::kMaxPageBytes);
  }
  bool append(std::span<const std::uint8_t> bytes) {
    if (!reserveTail(bytes.size())) return false;
    if (!bytes.empty()) std::memcpy(storage.data() + PageBufferLen, bytes.data(), bytes.size());
    PageBufferLen += bytes.size();
    return true;
  }
  void clear() { PageBufferLen = 0; }
};

}  // namespace veltra::printer
