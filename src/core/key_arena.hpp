#pragma once
// Room for the index lists of the keys of one large table.
//
// A key of more than two variables keeps its index list in room of its own.
// As heap blocks, the keys of a table of millions of terms cost the
// allocator a block each to build and, worse, to give back: freed by the
// million they fill its free lists, and the next larger request of any
// thread of the process then waits seconds while the allocator sorts them
// (at exit too). A table built that large takes its keys' lists from a
// KeyArena instead: blocks of two megabytes and more, mapped apart from the
// heap, handed out one list after the other and unmapped whole when the
// arena goes. Such a key borrows its list and never frees it (see
// Monomial::borrowed); whatever holds the table holds the arena as well.
//
// Under AddressSanitizer the blocks are heap blocks of the sanitizer's
// allocator, so that a key read after its arena went is reported as a use
// after free; every list is fenced by poisoned bytes, and room not handed
// out is poisoned too.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/table_allocator.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define LIBSORN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIBSORN_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(LIBSORN_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace libsorn {

class KeyArena {
 public:
  using Word = std::uint32_t;

  KeyArena() noexcept = default;
  KeyArena(const KeyArena&) = delete;
  KeyArena& operator=(const KeyArena&) = delete;
  ~KeyArena() {
    for (const Block& b : blocks_) Unmap(b);
  }

  // Room for n > 0 words, aligned for them; std::bad_alloc when none is left.
  Word* Allocate(std::size_t n) {
    const std::size_t bytes = Extent(n);
    if (static_cast<std::size_t>(end_ - next_) < bytes) Grow(bytes);
    Word* p = reinterpret_cast<Word*>(next_);
    next_ += bytes;
    ++lists_;
#if defined(LIBSORN_ADDRESS_SANITIZER)
    ASAN_UNPOISON_MEMORY_REGION(p, n * sizeof(Word));
#endif
    return p;
  }

  // Shortens the latest allocation p, of n words, to its first k (none: the
  // room is given back).
  void Trim(Word* p, std::size_t n, std::size_t k) noexcept {
    next_ = reinterpret_cast<char*>(p) + (k == 0 ? 0 : Extent(k));
    if (k == 0) --lists_;
#if defined(LIBSORN_ADDRESS_SANITIZER)
    ASAN_POISON_MEMORY_REGION(p + k, (n - k) * sizeof(Word));
#else
    (void)n;
#endif
  }

  // Gives back allocation p of n words when it is the latest one (a key
  // that found its term already in the table); any other is left alone, as
  // later lists follow it.
  void GiveBack(Word* p, std::size_t n) noexcept {
    if (reinterpret_cast<char*>(p) + Extent(n) == next_) Trim(p, n, 0);
  }

  // Allocations handed out and not given back.
  std::size_t lists() const noexcept { return lists_; }
  // Bytes taken from the system.
  std::size_t reserved() const noexcept {
    std::size_t total = 0;
    for (const Block& b : blocks_) total += b.bytes;
    return total;
  }

  static constexpr std::size_t kFirstBlock = table_allocation::kHugePage;
  static constexpr std::size_t kLargestBlock = std::size_t{64} << 20;

 private:
  struct Block {
    char* base;
    std::size_t bytes;
  };

  // The bytes an allocation of n words advances by: the words themselves,
  // and under the sanitizer a poisoned fence after them.
  static constexpr std::size_t Extent(std::size_t n) noexcept {
#if defined(LIBSORN_ADDRESS_SANITIZER)
    return ((n * sizeof(Word) + 7) & ~std::size_t{7}) + 8;
#else
    return n * sizeof(Word);
#endif
  }

  // A new block, doubling up to kLargestBlock, larger when one list needs it.
  void Grow(std::size_t bytes) {
    std::size_t size = blocks_.empty() ? kFirstBlock : blocks_.back().bytes * 2;
    if (size > kLargestBlock) size = kLargestBlock;
    if (size < bytes) size = (bytes + kFirstBlock - 1) & ~(kFirstBlock - 1);
    blocks_.reserve(blocks_.size() + 1);
    const Block b{Map(size), size};
    blocks_.push_back(b);
    next_ = b.base;
    end_ = b.base + size;
  }

  static char* Map(std::size_t bytes) {
#if defined(LIBSORN_ADDRESS_SANITIZER)
    char* p = static_cast<char*>(::operator new(bytes));
    ASAN_POISON_MEMORY_REGION(p, bytes);
    return p;
#else
    return static_cast<char*>(table_allocation::MapBytes(bytes));
#endif
  }
  static void Unmap(const Block& b) noexcept {
#if defined(LIBSORN_ADDRESS_SANITIZER)
    ASAN_UNPOISON_MEMORY_REGION(b.base, b.bytes);
    ::operator delete(b.base);
#else
    table_allocation::UnmapBytes(b.base, b.bytes);
#endif
  }

  std::vector<Block> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t lists_ = 0;
};

}  // namespace libsorn
