#pragma once
// What the clients share about the problems they send: the conversion of
// Ising matrices, and (client/utility/variable_count.hpp) the number of
// variables a problem reaches.

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/checked_arith.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"
#include "client/utility/variable_count.hpp"

namespace libsorn::client {

// Ising matrices travel to the binary services as QUBO matrices (s = 2q - 1):
// the conversion and its constant, summed with the caller's constant. For
// integer matrices the sum is checked (std::overflow_error, never wrapped).
template <class C>
std::pair<QuboMatrix<C>, C> ToBinaryMatrix(const IsingMatrix<C>& matrix, C constant) {
  const std::size_t n = matrix.size();
  auto [qubo, shift] = ConvertToMatrix(ToPoly(matrix).ToBinary(true), n, QuboMatrix<C>(n));
  return {std::move(qubo), ::libsorn::detail::CheckedAdd(constant, shift)};
}

}  // namespace libsorn::client
