#pragma once
// The merge rule of polynomial terms, in a header of its own so that code
// building a term table outside the Poly members keeps the same rule.

#include <utility>

#include "core/checked_arith.hpp"
#include "core/poly.hpp"

namespace libsorn::detail {

// The merge rule, used by every operation that adds a coefficient into a map:
// a zero incoming value changes nothing; an absent key is inserted; otherwise
// the sum replaces the stored value, and a zero sum erases the entry. With
// kSubtract the value is subtracted instead. An integer overflow throws before
// the map is touched.
template <bool kSubtract = false, class Map, class KeyArg, class V>
inline void MergeTerm(Map& terms, KeyArg&& m, V c) {
  if (IsZeroCoef(c)) return;
  V add = c;
  if constexpr (kSubtract) {
    if (!CanNegate(c)) {  // -c does not fit, d - c may
      auto it = terms.find(m);
      if (it == terms.end()) ThrowCoefficientOverflow();
      const V s = CheckedSub(it->second, c);
      if (IsZeroCoef(s)) {
        terms.erase(it);
      } else {
        it->second = s;
      }
      return;
    }
    add = -c;
  }
  auto [it, inserted] = terms.try_emplace(std::forward<KeyArg>(m), add);
  if (inserted) return;
  const V s = CheckedAdd(it->second, add);
  if (IsZeroCoef(s)) {
    terms.erase(it);
  } else {
    it->second = s;
  }
}

}  // namespace libsorn::detail
