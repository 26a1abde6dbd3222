#pragma once
// Small builders shared by the core tests.

#include <initializer_list>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/poly.hpp"

namespace libsorn::testing {

inline constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

// The four polynomial variants, for typed test suites.
using AllPolyVariants = ::testing::Types<BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly>;

// The single term c * (product of the given variables).
template <class P>
P Term(typename P::Coef c, std::initializer_list<Index> vars = {}) {
  P p;
  p.AddTerm(typename P::Key(vars), c);
  return p;
}

template <class P>
P Var(Index i) {
  return Term<P>(typename P::Coef{1}, {i});
}

inline BinaryPoly q(Index i) { return Var<BinaryPoly>(i); }
inline IsingPoly s(Index i) { return Var<IsingPoly>(i); }
inline BinaryIntPoly qi(Index i) { return Var<BinaryIntPoly>(i); }
inline IsingIntPoly si(Index i) { return Var<IsingIntPoly>(i); }

template <class P>
std::string Text(const P& p) {
  return ToString(p);
}

}  // namespace libsorn::testing
