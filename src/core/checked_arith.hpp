#pragma once
// Coefficient arithmetic: doubles follow IEEE, 32-bit (and 64-bit
// accumulator) integers never wrap but raise std::overflow_error.

#include <functional>
#include <limits>
#include <type_traits>

#include "core/errors.hpp"

namespace libsorn::detail {

// `exact(a, b)` for doubles; for integers `overflows(a, b, &r)` computes r
// and says whether it wrapped.
template <class V, class Exact, class Overflows>
inline V CheckedOp(V a, V b, Exact exact, Overflows overflows) {
  if constexpr (std::is_floating_point_v<V>) {
    return exact(a, b);
  } else {
    V r;
    if (overflows(a, b, &r)) ThrowCoefficientOverflow();
    return r;
  }
}
template <class V>
inline V CheckedAdd(V a, V b) {
  return CheckedOp(a, b, std::plus<>{}, [](auto x, auto y, auto* r) { return __builtin_add_overflow(x, y, r); });
}
template <class V>
inline V CheckedSub(V a, V b) {
  return CheckedOp(a, b, std::minus<>{}, [](auto x, auto y, auto* r) { return __builtin_sub_overflow(x, y, r); });
}
template <class V>
inline V CheckedMul(V a, V b) {
  return CheckedOp(a, b, std::multiplies<>{}, [](auto x, auto y, auto* r) { return __builtin_mul_overflow(x, y, r); });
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
