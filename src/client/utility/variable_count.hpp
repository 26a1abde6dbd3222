#pragma once
// How many variables a problem sent to a machine names: one more than its
// largest variable index (0 without variables). A reply's solutions are sized
// by this count, never by what the reply itself says.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/constraint.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client {

template <class K, class C>
std::size_t VariableCount(const Poly<K, C>& poly) {
  std::size_t count = 0;
  for (const auto& [key, coefficient] : poly) {
    if (!key.empty()) count = std::max<std::size_t>(count, std::size_t{key[key.size() - 1]} + 1);
  }
  return count;
}

template <class C>
std::size_t VariableCount(const QuboMatrix<C>& matrix) {
  return matrix.size();
}

// The variables of the terms' penalties and logical polynomials.
template <class K, class C, class W>
std::size_t VariableCount(const std::vector<ConstraintTerm<K, C, W>>& terms) {
  std::size_t count = 0;
  for (const auto& [constraint, weight] : terms) {
    if (constraint.penalty) count = std::max(count, VariableCount(*constraint.penalty));
    if (constraint.logical_poly) count = std::max(count, VariableCount(*constraint.logical_poly));
  }
  return count;
}

}  // namespace libsorn::client
