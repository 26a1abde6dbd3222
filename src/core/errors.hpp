#pragma once

#include <stdexcept>

namespace libsorn {

// Raised by every division whose divisor is zero; the bindings translate it to
// Python's ZeroDivisionError. The operand is left unchanged.
struct ZeroDivisionError : std::domain_error {
  using std::domain_error::domain_error;
};

inline constexpr const char* kDivisionByZeroMessage = "division by zero";

// Messages of the std::overflow_error raised when a 32-bit integer coefficient
// (or a variable index) would not fit: integer arithmetic never wraps.
inline constexpr const char* kCoefficientOverflowMessage = "integer coefficient overflow";
inline constexpr const char* kCoefficientRangeMessage =
    "value does not fit in a 32-bit integer coefficient";
inline constexpr const char* kIndexRangeMessage = "variable index does not fit in 32 bits";

[[noreturn]] inline void ThrowCoefficientOverflow() {
  throw std::overflow_error(kCoefficientOverflowMessage);
}

}  // namespace libsorn
