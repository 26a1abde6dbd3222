#pragma once
// Allocator of the term tables. Small tables come from the ordinary heap;
// a table of several megabytes is placed on 2 MiB boundaries and asked to be
// backed by huge pages, so that filling it costs one page fault per 2 MiB
// instead of one per 4 KiB, and random probes into it miss the TLB far less.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace libsorn {

namespace table_allocation {
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kLargeTable = std::size_t{4} << 20;

inline void* AllocateBytes(std::size_t bytes) {
  if (bytes < kLargeTable) return ::operator new(bytes);
  const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) throw std::bad_alloc();
  ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
  return p;
}

inline void DeallocateBytes(void* p, std::size_t bytes) noexcept {
  if (bytes < kLargeTable) {
    ::operator delete(p);
  } else {
    std::free(p);
  }
}
}  // namespace table_allocation

template <class T>
struct TableAllocator {
  using value_type = T;

  TableAllocator() noexcept = default;
  template <class U>
  TableAllocator(const TableAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(table_allocation::AllocateBytes(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { table_allocation::DeallocateBytes(p, n * sizeof(T)); }

  template <class U>
  friend bool operator==(const TableAllocator&, const TableAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace libsorn
