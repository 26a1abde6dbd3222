#pragma once
// Allocator of the term tables. Small tables come from the ordinary heap.
// A table of several megabytes is mapped on its own, on 2 MiB boundaries,
// and asked to be backed by huge pages: filling it then costs one page fault
// per 2 MiB instead of one per 4 KiB, random probes into it miss the TLB far
// less, and freeing it gives the memory straight back to the system instead
// of leaving holes in the heap that repeated builds would widen.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace libsorn {

namespace table_allocation {
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kLargeTable = std::size_t{4} << 20;

inline std::size_t MappedLength(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// Memory mapped apart from the heap: `bytes` rounded up to whole huge pages,
// aligned to them and asked to be backed by them. Unmapping it gives it
// straight back to the system.
inline void* MapBytes(std::size_t bytes) {
  const std::size_t length = MappedLength(bytes);
  // Over-map by one huge page, then cut the unaligned ends off.
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  if (aligned != start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + kHugePage;
  if (end != aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  void* p = reinterpret_cast<void*>(aligned);
  ::madvise(p, length, MADV_HUGEPAGE);  // advice only: failure changes nothing
  return p;
}

inline void UnmapBytes(void* p, std::size_t bytes) noexcept { ::munmap(p, MappedLength(bytes)); }

inline void* AllocateBytes(std::size_t bytes) {
  if (bytes < kLargeTable) return ::operator new(bytes);
  return MapBytes(bytes);
}

inline void DeallocateBytes(void* p, std::size_t bytes) noexcept {
  if (bytes < kLargeTable) {
    ::operator delete(p);
  } else {
    UnmapBytes(p, bytes);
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
