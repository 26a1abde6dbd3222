#pragma once
// Coefficient arithmetic: doubles follow IEEE, 32-bit (and 64-bit
// accumulator) integers never wrap but raise std::overflow_error.

#include <limits>
#include <type_traits>

#include "core/errors.hpp"

namespace libsorn::detail {

template <class V>
inline V CheckedAdd(V a, V b) {
  if constexpr (std::is_floating_point_v<V>) {
    return a + b;
  } else {
    V r;
    if (__builtin_add_overflow(a, b, &r)) ThrowCoefficientOverflow();
    return r;
  }
}
template <class V>
inline V CheckedSub(V a, V b) {
  if constexpr (std::is_floating_point_v<V>) {
    return a - b;
  } else {
    V r;
    if (__builtin_sub_overflow(a, b, &r)) ThrowCoefficientOverflow();
    return r;
  }
}
template <class V>
inline V CheckedMul(V a, V b) {
  if constexpr (std::is_floating_point_v<V>) {
    return a * b;
  } else {
    V r;
    if (__builtin_mul_overflow(a, b, &r)) ThrowCoefficientOverflow();
    return r;
  }
}
template <class V>
inline bool CanNegate(V v) noexcept {
  if constexpr (std::is_floating_point_v<V>) {
    return true;
  } else {
    return v != std::numeric_limits<V>::min();
  }
}

}  // namespace libsorn::detail
