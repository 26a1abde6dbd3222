#include "loader/term_order.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>

#include "core/interrupt.hpp"
#include "core/polled_sort.hpp"

namespace libsorn::loader {

namespace {
[[noreturn]] void ThrowDuplicatedKey() {
  throw std::logic_error("Duplicated key found in Expression");
}

// Two index lists position by position. Each key's list is read once, as a
// span: read through the key at every position, its words are decoded
// again at each one, and the comparison grows large enough that the
// compiler splits it and calls most of it out of line. The first positions
// are compared before the lengths are looked at: most pairs of a sort
// differ there, and for two inline keys that is a compare of their words.
inline bool IndicesLess(std::span<const Index> x, std::span<const Index> y) {
  if (x.empty() || y.empty()) ThrowDuplicatedKey();
  if (x[0] != y[0]) return x[0] < y[0];
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 1; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i];
  }
  ThrowDuplicatedKey();
}
}  // namespace

bool TermKeyLess(const TermEntry& a, const TermEntry& b) {
  if (&a == &b) return false;
  return IndicesLess(a.first.indices(), b.first.indices());
}

bool LpTermLess(const TermEntry& a, const TermEntry& b) {
  if (&a == &b) return false;
  const std::span<const Index> x = a.first.indices();
  const std::span<const Index> y = b.first.indices();
  if (x.size() == y.size()) return IndicesLess(x, y);
  if (!x.empty() && !y.empty()) return x.size() < y.size();
  return y.empty();
}

void SortLpTerms(std::vector<const TermEntry*>::iterator first,
                 std::vector<const TermEntry*>::iterator last) {
  // The sort of a large polynomial takes seconds: it looks for Ctrl-C on
  // the way (the writers sort pointers into polynomials of their own, which
  // no Python code can change).
  InterruptPoll poll;
  const auto less = [](const TermEntry* a, const TermEntry* b) { return LpTermLess(*a, *b); };
  PolledSort(std::to_address(first), std::to_address(last), less, poll);
}

}  // namespace libsorn::loader
