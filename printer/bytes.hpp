#pragma once
// A growable byte buffer that does not clear what it grows into: page and row
// storage is always written before it is read, so clearing it is wasted work.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace veltra {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-init: no zeroing
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using Bytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// Grows `bytes` so that it holds at least `needed` bytes, doubling so that a
// page read row by row costs amortised constant time per row. Returns false
// (and leaves `bytes` as it was) when `needed` is over `limit` or the memory
// cannot be had.
inline bool growTo(Bytes& bytes, std::size_t needed, std::size_t limit) {
  if (needed <= bytes.size()) return true;
  if (needed > limit) return false;
  std::size_t target = bytes.size() < 4096 ? 4096 : bytes.size();
  while (target < needed) target = target > limit / 2 ? limit : target * 2;
  try {
    bytes.resize(target);
  } catch (const std::bad_alloc&) {
    try {
      bytes.resize(needed);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return true;
}

}  // namespace veltra
