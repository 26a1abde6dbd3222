#pragma once
// sum += penalty * weight: the one rule by which a constraint term's weighted
// penalty joins a polynomial, for every pairing of coefficient and weight
// types (an integer penalty with a real weight gives real products).

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "core/merge_term.hpp"
#include "core/poly.hpp"
#include "core/quadratizer.hpp"

namespace libsorn {

// Each product is merged directly, with the value and the zero rule of the
// weighted copy that it replaces; a zero (or NaN) real weight adds nothing.
// The step comes before each term (see NoStep): a check for Ctrl-C is passed
// only where no Python code can change `penalty` (a copy of the call's own).
template <class W, class K, class C, class Step = NoStep>
void AddWeighted(Poly<K, W>& sum, const Poly<K, C>& penalty, W weight, Step step = {}) {
  if constexpr (std::is_same_v<C, W>) {
    if constexpr (std::is_same_v<W, double>) {
      if (IsZeroCoef(weight) || std::isnan(weight)) return;
      sum.AddTermsOf(penalty, [weight](C c) { return c * weight; }, step);
    } else {
      if (weight == 0) return;
      sum.AddTermsOf(penalty, [weight](C c) { return detail::FactorTimes<W>(weight, c); }, step);
    }
  } else {
    static_assert(std::is_same_v<C, std::int32_t> && std::is_same_v<W, double>);
    if (IsZeroCoef(weight)) return;
    sum.AddTermsOf(penalty, [weight](C c) { return weight * static_cast<double>(c); }, step);
  }
}

}  // namespace libsorn
