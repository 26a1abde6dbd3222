#pragma once
// Numbers of the model files as text, in both directions.
//
// Doubles are written in the shortest form that reads back to the same
// value, so that a saved model loads with exactly its coefficients and
// bounds. Reading accepts decimal numbers only (no "inf", "nan" or hex) and
// refuses a number too large for a double instead of saturating it; a number
// too small for a double reads as zero of its sign.

#include <cstdint>
#include <string>
#include <string_view>

namespace libsorn::loader {

enum class NumberStatus { kOk, kInvalid, kOutOfRange };

// Shortest round-trip text of a finite double ("0.5", "1e-05", "1234567").
// A NaN or an infinity cannot be read back by either format and raises
// std::invalid_argument.
std::string FormatReal(double value);
// Appends the same text to `out`.
void AppendReal(std::string& out, double value);

// The whole of `text` as a decimal floating-point number: optional sign
// (when `allow_sign`), digits with an optional point, optional exponent.
NumberStatus ParseReal(std::string_view text, double& value, bool allow_sign);

// The whole of `text` as an unsigned decimal number of at most `max`.
NumberStatus ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& value);

}  // namespace libsorn::loader
