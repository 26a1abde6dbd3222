/*
 * Converts doubles and unsigned integers to and from text for the model files. Reading a real
 * takes two stages: a hand-written syntax check over the whole text, then std::from_chars for the
 * value. Because from_chars reports too large and too small with the same error, the decimal
 * exponent is then examined to tell them apart. The parsers write their output argument only when
 * they return kOk, so a caller's value survives a failure.
 */
#include "loader/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace libsorn::loader {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal syntax that both formats share; from_chars alone would
// also take "inf", "nan" and forms such as "1e" read as "1".
bool IsDecimalSyntax(std::string_view t) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." and an empty text fail.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < t.size() && IsDigit(t[i])) ++i;
    if (i == start) return false;
  }
  return i == t.size();
}

// True when an out-of-range decimal text is too large (not too small): the
// decimal exponent of its first non-zero digit is positive.
bool IsOverflow(std::string_view t) {
  std::int64_t position = 0;  // exponent of the first non-zero digit + 1
  bool seen_point = false;
  bool found = false;
  std::int64_t leading_zeros_after_point = 0;
  std::int64_t int_digits = 0;
  std::size_t i = 0;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      seen_point = true;
      continue;
    }
    if (!found) {
      if (t[i] != '0') {
        found = true;
      } else if (seen_point) {
        ++leading_zeros_after_point;
      }
    }
    if (found && !seen_point) ++int_digits;
  }
  // For example, 12.5 gives 2, 0.5 gives 0 and 0.001 gives -2.
  position = found && int_digits > 0 ? int_digits : -leading_zeros_after_point;
  std::int64_t exponent = 0;
  if (i < t.size()) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    for (; i < t.size(); ++i) {
      // Further digits are dropped once the exponent reaches this size, which keeps a very long
      // exponent from overflowing the integer.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The text is already known to be out of range, so the sign of the sum decides: 12e400 gives
  // 402, 0.001e-400 gives -402.
  return position + exponent > 0;
}

}  // namespace

void AppendReal(std::string& out, double value) {
  // The shortest form of a double needs at most 24 characters, so the conversion cannot run out of
  // room.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  // Tested after the conversion so that the message can show the text; `out` is still unchanged
  // when this throws.
  if (!std::isfinite(value)) {
    throw std::invalid_argument("Cannot write the number " +
                                std::string(buffer, result.ptr) +
                                ": model files hold finite numbers only");
  }
  out.append(buffer, result.ptr);
}

std::string FormatReal(double value) {
  std::string s;
  AppendReal(s, value);
  return s;
}

NumberStatus ParseReal(std::string_view text, double& value, bool allow_sign) {
  bool negative = false;
  if (allow_sign && !text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // from_chars accepts no leading plus, so the sign is taken off here and applied to the result
    // at the end.
    text.remove_prefix(1);
  }
  if (!IsDecimalSyntax(text)) return NumberStatus::kInvalid;
  double v = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), v);
  if (result.ec == std::errc::result_out_of_range) {
    if (IsOverflow(text)) return NumberStatus::kOutOfRange;
    // Too small for a double: from_chars leaves v unset by the text, and the number counts as
    // zero.
    v = 0.0;
  } else if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) {
    return NumberStatus::kInvalid;
  }
  value = negative ? -v : v;
  return NumberStatus::kOk;
}

NumberStatus ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return NumberStatus::kInvalid;
  for (char c : text) {
    // Also refuses a minus sign or a second plus, so "-1" is invalid rather than out of range.
    if (!IsDigit(c)) return NumberStatus::kInvalid;
  }
  std::uint64_t v = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), v);
  if (result.ec == std::errc::result_out_of_range || (result.ec == std::errc{} && v > max)) {
    return NumberStatus::kOutOfRange;
  }
  if (result.ec != std::errc{}) return NumberStatus::kInvalid;
  value = v;
  return NumberStatus::kOk;
}

}  // namespace libsorn::loader
