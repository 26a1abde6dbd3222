#pragma once
// Ising matrices travel to the binary services as QUBO matrices (s = 2q - 1):
// the conversion and its constant, summed with the caller's constant. For
// integer matrices the sum is checked (std::overflow_error, never wrapped).

#include <cstddef>
#include <utility>

#include "core/checked_arith.hpp"
#include "core/matrix.hpp"

namespace libsorn::client {

template <class C>
std::pair<QuboMatrix<C>, C> ToBinaryMatrix(const IsingMatrix<C>& matrix, C constant) {
  const std::size_t n = matrix.size();
  auto [qubo, shift] = ConvertToMatrix(ToPoly(matrix).ToBinary(true), n, QuboMatrix<C>(n));
  return {std::move(qubo), ::libsorn::detail::CheckedAdd(constant, shift)};
}

}  // namespace libsorn::client
