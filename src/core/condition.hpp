#pragma once
// The comparison of a constraint: its polynomial's value against a bound.
//
// A condition yields the two callables a constraint keeps: the value test and
// the text function. Both capture only the bound, so they outlive the
// condition. Double comparisons allow 1e-10, which widens ==, <= and >= and
// narrows < and >. A kind outside 0..4 behaves exactly as equality.

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "core/poly.hpp"
#include "core/stream_text.hpp"

namespace libsorn {

// Stored as a plain 32-bit value: every value is accepted.
enum class ConditionKind : std::int32_t { eq = 0, le = 1, ge = 2, lt = 3, gt = 4 };

template <class C>
struct Condition {
  static_assert(std::is_same_v<C, double> || std::is_same_v<C, std::int32_t>);

  ConditionKind kind = ConditionKind::eq;
  C bound{};

  Condition() = default;
  Condition(ConditionKind k, C b) : kind(k), bound(b) {}

  // The kind with every value outside 0..4 folded onto eq.
  ConditionKind EffectiveKind() const noexcept {
    const auto v = static_cast<std::int32_t>(kind);
    return v >= 0 && v <= 4 ? kind : ConditionKind::eq;
  }

  std::function<bool(C)> EvalFuncDetector() const {
    const C v = bound;
    if constexpr (std::is_same_v<C, double>) {
      switch (EffectiveKind()) {
        case ConditionKind::le: return [v](double x) { return x <= v + kZeroTolerance; };
        case ConditionKind::ge: return [v](double x) { return x >= v + (-kZeroTolerance); };
        case ConditionKind::lt: return [v](double x) { return x < v + (-kZeroTolerance); };
        case ConditionKind::gt: return [v](double x) { return x > v + kZeroTolerance; };
        default: return [v](double x) { return std::fabs(x - v) <= kZeroTolerance; };
      }
    } else {
      switch (EffectiveKind()) {
        case ConditionKind::le: return [v](C x) { return x <= v; };
        case ConditionKind::ge: return [v](C x) { return x >= v; };
        case ConditionKind::lt: return [v](C x) { return x < v; };
        case ConditionKind::gt: return [v](C x) { return x > v; };
        default: return [v](C x) { return x == v; };
      }
    }
  }

  // Text between polynomial and bound.
  const char* OperatorText() const noexcept {
    switch (EffectiveKind()) {
      case ConditionKind::le: return " <= ";
      case ConditionKind::ge: return " >= ";
      case ConditionKind::lt: return " < ";
      case ConditionKind::gt: return " > ";
      default: return " == ";
    }
  }

  // "<polynomial><operator><bound>", written into a default-configured stream.
  template <class P>
  std::function<std::string(const P&)> StrFuncDetector() const {
    const C v = bound;
    const char* op = OperatorText();
    return [v, op](const P& p) {
      return StreamText([&](std::ostream& os) { os << p << op << v; });
    };
  }
};

extern template struct Condition<double>;
extern template struct Condition<std::int32_t>;

}  // namespace libsorn
