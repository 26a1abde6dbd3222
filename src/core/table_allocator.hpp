#pragma once
// Allocator of the term tables. Small tables come from the ordinary heap.
// A table of several megabytes is mapped on its own, on 2 MiB boundaries,
// and asked to be backed by huge pages: filling it then costs one page fault
// per 2 MiB instead of one per 4 KiB, random probes into it miss the TLB far
// less, and freeing it gives the memory straight back to the system instead
// of leaving holes in the heap that repeated builds would widen.

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "core/interrupt.hpp"

namespace libsorn {

namespace table_allocation {
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kLargeTable = std::size_t{4} << 20;

// Set on a thread while a loop that checks for Ctrl-C sizes a large table
// that it then fills (PolledFill). The merges into a table land by hash all
// over it, so the first of them fault every page of it in, and the system
// zeroes each, between two of the loop's checks: a quarter of a second for a
// table of 250 MB. Marked, the table's pages are written in as it is
// mapped, a few megabytes between checks.
inline thread_local bool polled_fill = false;

// Writes every page of [p, p + length) in, checking for Ctrl-C between
// chunks. The checks may run code of the host that sizes tables of its own:
// those are not marked.
inline void FillPolled(char* p, std::size_t length) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kChunk = std::size_t{4} << 20;
  polled_fill = false;
  try {
    for (std::size_t at = 0; at < length; at += kChunk) {
      CheckInterrupt();
      const std::size_t end = std::min(length, at + kChunk);
      for (std::size_t q = at; q < end; q += kPage) static_cast<volatile char*>(p)[q] = 0;
    }
  } catch (...) {
    polled_fill = true;
    throw;
  }
  polled_fill = true;
}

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
  if (polled_fill) {
    try {
      FillPolled(static_cast<char*>(p), length);
    } catch (...) {
      ::munmap(p, length);
      throw;
    }
  }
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

// Marks the thread while a loop that checks for Ctrl-C sizes a table it is
// about to fill (see table_allocation::polled_fill).
class PolledFill {
 public:
  PolledFill() noexcept : saved_(table_allocation::polled_fill) { table_allocation::polled_fill = true; }
  PolledFill(const PolledFill&) = delete;
  PolledFill& operator=(const PolledFill&) = delete;
  ~PolledFill() { table_allocation::polled_fill = saved_; }

 private:
  bool saved_;
};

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
