#include "loader/term_order.hpp"

#include <memory>
#include <stdexcept>

#include "core/interrupt.hpp"
#include "core/polled_sort.hpp"

namespace libsorn::loader {

namespace {
[[noreturn]] void ThrowDuplicatedKey() {
  throw std::logic_error("Duplicated key found in Expression");
}
}  // namespace

bool TermKeyLess(const TermEntry& a, const TermEntry& b) {
  if (&a == &b) return false;
  const auto& ka = a.first;
  const auto& kb = b.first;
  if (ka.size() == 0) ThrowDuplicatedKey();
  for (std::size_t i = 0; i < ka.size() && i < kb.size(); ++i) {
    if (ka[i] != kb[i]) return ka[i] < kb[i];
  }
  ThrowDuplicatedKey();
}

bool LpTermLess(const TermEntry& a, const TermEntry& b) {
  if (&a == &b) return false;
  const std::size_t da = a.first.size();
  const std::size_t db = b.first.size();
  if (da == db) return TermKeyLess(a, b);
  if (da > 0 && db > 0) return da < db;
  return db == 0;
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
