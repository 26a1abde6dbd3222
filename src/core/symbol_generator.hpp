#pragma once
// Symbol generators hand out fresh variables from a counter.

#include <cstdint>
#include <stdexcept>

#include "core/poly.hpp"

namespace libsorn {

inline constexpr const char* kVariablesExhaustedMessage =
    "no variable index is left: the generator has handed out index 4294967295";

template <class... Args>
class SymbolGenerator2;

template <class K, class C>
class SymbolGenerator2<K, C> {
 public:
  using PolyType = Poly<K, C>;
  static constexpr std::uint64_t kIndexCount = std::uint64_t{1} << 32;

  SymbolGenerator2() = default;
  explicit SymbolGenerator2(std::uint32_t start) noexcept : next_(start) {}

  // The variable with the next index; the counter grows by one. Once index
  // 4294967295 has been handed out the generator refuses, rather than
  // starting again at 0 and handing out variables that already exist.
  PolyType NextVariable() { return Variable(Take(1)); }

  // Reserves `count` consecutive indices and returns the first. All or
  // nothing: a count that does not fit leaves the counter unchanged.
  Index Take(std::uint64_t count) {
    if (count > kIndexCount - next_) throw std::overflow_error(kVariablesExhaustedMessage);
    const auto first = static_cast<Index>(next_);
    next_ += count;
    return first;
  }

  // The polynomial of variable i alone, coefficient 1.
  static PolyType Variable(Index i) {
    PolyType p;
    p.AddTerm(K{i}, C{1});
    return p;
  }

 private:
  std::uint64_t next_ = 0;  // kIndexCount once every index has been handed out
};

}  // namespace libsorn
