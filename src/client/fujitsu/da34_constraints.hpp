#pragma once
// The constraint-aware bodies of the third- and fourth-generation clients:
// linear comparisons travel as "inequalities" with their own multipliers,
// everything else as weighted penalties, either in "penalty_binary_polynomial"
// or added into "binary_polynomial". Ising input is rewritten with s = 2q - 1.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "client/fujitsu/fujitsu_body.hpp"
#include "core/checked_arith.hpp"
#include "core/constraint.hpp"
#include "core/poly.hpp"

namespace libsorn::client::fujitsu {

inline constexpr std::int64_t kMaxLambda = 1000000000;

// A weight as an inequality's multiplier: truncated, then held within 1 to
// 10^9. A weight that is not a finite number is refused.
template <class W>
std::int64_t Lambda(W weight) {
  double value = static_cast<double>(weight);
  if (!std::isfinite(value)) throw std::invalid_argument("constraint weights must be finite numbers");
  value = std::trunc(value);
  if (value < 2) return 1;
  if (value >= static_cast<double>(kMaxLambda)) return kMaxLambda;
  return static_cast<std::int64_t>(value);
}

// How a constraint is named in a message: its label, or its text.
template <class K, class C>
std::string ConstraintName(const Constraint<K, C>& constraint) {
  return constraint.label.empty() ? constraint.str_func(constraint.poly) : constraint.label;
}

template <class C>
bool WholeNumber(C value) {
  if constexpr (std::is_integral_v<C>) {
    return true;
  } else {
    return std::trunc(value) == value;
  }
}

template <class K, class C>
void CheckFinite(const Poly<K, C>& poly, const Constraint<K, C>& constraint) {
  if constexpr (std::is_floating_point_v<C>) {
    for (const auto& [key, coefficient] : poly) {
      if (!std::isfinite(coefficient)) {
        throw std::invalid_argument("constraint coefficients must be finite numbers: " +
                                    ConstraintName(constraint));
      }
    }
  }
}

template <class K, class C>
Poly<Binary, C> AsBinary(const Poly<K, C>& poly) {
  if constexpr (std::is_same_v<K, Ising>) {
    return poly.ToBinary(true);
  } else {
    return poly;
  }
}

// The entry polynomial of a linear comparison, brought to "value <= 0". A
// strict comparison over whole numbers is moved by one (p < v is p <= v - 1);
// over other numbers it cannot be stated and is refused.
template <class K, class C>
Poly<Binary, C> InequalityPoly(const Poly<K, C>& tested, const Condition<C>& condition,
                               const Constraint<K, C>& constraint) {
  const ConditionKind kind = condition.EffectiveKind();
  C bound = condition.bound;
  if constexpr (std::is_floating_point_v<C>) {
    if (!std::isfinite(bound)) {
      throw std::invalid_argument("constraint bounds must be finite numbers: " +
                                  ConstraintName(constraint));
    }
  }
  if (kind == ConditionKind::lt || kind == ConditionKind::gt) {
    bool whole = WholeNumber(bound);
    for (const auto& [key, coefficient] : tested) whole = whole && WholeNumber(coefficient);
    if (!whole) {
      throw std::invalid_argument(
          "a strict inequality needs whole-number coefficients and bound: " +
          ConstraintName(constraint));
    }
    if constexpr (std::is_integral_v<C>) {
      bound = kind == ConditionKind::lt ? libsorn::detail::CheckedSub<C>(bound, 1)
                                         : libsorn::detail::CheckedAdd<C>(bound, 1);
    } else {
      bound += kind == ConditionKind::lt ? -1.0 : 1.0;
    }
  }
  Poly<Binary, C> binary = AsBinary(tested);
  if (kind == ConditionKind::le || kind == ConditionKind::lt) return binary - bound;
  Poly<Binary, C> negated = -std::move(binary);
  negated += bound;
  return negated;
}

// The weighted penalty of one constraint in the penalty's coefficient type.
template <class P, class K, class C, class W>
Poly<Binary, P> WeightedPenalty(const Constraint<K, C>& constraint, W weight) {
  if constexpr (std::is_floating_point_v<W>) {
    if (!std::isfinite(weight)) {
      throw std::invalid_argument("constraint weights must be finite numbers: " +
                                  ConstraintName(constraint));
    }
  }
  const Poly<Binary, C> penalty = AsBinary(*constraint.penalty);
  if constexpr (std::is_same_v<P, C>) {
    return penalty * weight;
  } else {
    return ToDoublePoly(penalty, static_cast<double>(weight));
  }
}

// One past the largest variable index of a polynomial of either kind.
template <class K, class C>
std::size_t IndexCount(const Poly<K, C>& poly) {
  std::size_t count = 0;
  for (const auto& [key, coefficient] : poly) {
    for (const Index index : key) count = std::max<std::size_t>(count, std::size_t{index} + 1);
  }
  return count;
}

// The inequalities' text ("[..]") and the penalty of every other constraint;
// with `inequalities` off, every constraint goes to the penalty. `count`
// grows to cover every variable the constraints name.
template <class P, class K, class C, class W>
Poly<Binary, P> SplitConstraints(std::vector<ConstraintTerm<K, C, W>>& terms, bool inequalities,
                                 std::string& text, std::size_t& count) {
  Poly<Binary, P> penalty;
  text = "[";
  bool first = true;
  for (auto& [constraint, weight] : terms) {
    if (!constraint.penalty) constraint.ComputePenalty();
    count = std::max(count, IndexCount(*constraint.penalty));
    const bool compared = constraint.condition && constraint.logical_poly &&
                          constraint.condition->EffectiveKind() != ConditionKind::eq;
    const Poly<K, C>& tested = compared ? *constraint.logical_poly : *constraint.penalty;
    CheckFinite(tested, constraint);
    bool linear = true;
    for (const auto& [key, coefficient] : tested) linear = linear && key.size() <= 1;
    if (inequalities && compared && linear) {
      const std::int64_t lambda = Lambda(weight);
      std::string entry;
      AppendProblem(entry, InequalityPoly(tested, *constraint.condition, constraint),
                    kShortTermKeys);
      entry.pop_back();
      entry += ",\"lambda\":" + std::to_string(lambda) + "}";
      if (!first) text += ',';
      first = false;
      text += entry;
    } else {
      penalty += WeightedPenalty<P>(constraint, weight);
    }
  }
  text += ']';
  return penalty;
}

// "terms" of a polynomial; with `zero_diagonal`, every variable below the
// largest index that has no linear term gets one with coefficient 0.
template <class C>
void AppendTerms(std::string& out, const Poly<Binary, C>& poly, bool zero_diagonal) {
  AppendProblem(out, poly, kShortTermKeys);
  if (!zero_diagonal || poly.empty()) return;
  Index largest = 0;
  for (const auto& [key, coefficient] : poly) {
    for (const Index index : key) largest = std::max(largest, index);
  }
  std::vector<bool> linear(largest, false);
  for (const auto& [key, coefficient] : poly) {
    if (key.size() == 1 && *key.begin() < largest) linear[*key.begin()] = true;
  }
  std::string zero;
  json::AppendNumberText(zero, C{});
  out.resize(out.size() - 2);  // "]}"
  for (Index i = 0; i < largest; ++i) {
    if (linear[i]) continue;
    out += ",{\"c\":" + zero + ",\"p\":[" + std::to_string(i) + "]}";
  }
  out += "]}";
}

}  // namespace libsorn::client::fujitsu
