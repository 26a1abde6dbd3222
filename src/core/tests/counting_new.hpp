#pragma once
// Replaces the global operator new of the program whose one source file
// includes this: while `counting_new::on` is set, every allocation is
// counted with its size. For the native tests and benchmarks that check
// what an operation costs the heap.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace counting_new {
inline std::atomic<bool> on{false};
inline std::atomic<std::size_t> allocations{0};
inline std::atomic<std::size_t> bytes{0};
}  // namespace counting_new

void* operator new(std::size_t n) {
  if (counting_new::on.load(std::memory_order_relaxed)) {
    counting_new::allocations.fetch_add(1, std::memory_order_relaxed);
    counting_new::bytes.fetch_add(n, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
