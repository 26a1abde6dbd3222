#pragma once
// The constraint-aware bodies of the third- and fourth-generation clients:
// linear comparisons travel as "inequalities" with their own multipliers,
// everything else as weighted penalties, either in "penalty_binary_polynomial"
// or added into "binary_polynomial". Ising input is rewritten with s = 2q - 1.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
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

// One-hot groups among the equality constraints of a binary problem: blocks
// of consecutive variables tiling the variables from 0 ("one way"), and
// squares of such blocks whose columns are one-hot too ("two way").
struct OneHotGroups {
  std::vector<std::uint64_t> one_way;
  std::vector<std::uint64_t> two_way;
  std::vector<std::size_t> used;  // positions of the constraints the groups stand for
};

struct OneHotRun {
  Index first, last, step;
  std::size_t position;
};

// How rows are chosen: kListOrder lets each step-1 run claim its variables
// in list order (a run overlapping an earlier claim is left out);
// kVariableOrder takes all of them and tiles in the order of their first
// variable, skipping overlaps.
enum class OneHotClaims { kListOrder, kVariableOrder };

template <class C, class W>
OneHotGroups MakeOneHotGroups(std::vector<ConstraintTerm<Binary, C, W>>& terms, bool one_way,
                              bool two_way, OneHotClaims claims) {
  OneHotGroups groups;
  if (!one_way && !two_way) return groups;
  std::vector<OneHotRun> runs;
  for (std::size_t position = 0; position < terms.size(); ++position) {
    std::optional<std::vector<Index>> indices = terms[position].first.OneHotGroup();
    if (!indices || indices->empty()) continue;
    std::sort(indices->begin(), indices->end());
    const Index step = indices->size() == 1 ? 1 : (*indices)[1] - (*indices)[0];
    bool progression = true;
    for (std::size_t i = 1; i < indices->size(); ++i) {
      progression = progression && (*indices)[i] - (*indices)[i - 1] == step;
    }
    if (progression) runs.push_back({indices->front(), indices->back(), step, position});
  }

  std::vector<OneHotRun> candidates;
  std::vector<bool> claimed;
  for (const OneHotRun& run : runs) {
    if (run.step != 1) continue;
    if (claims == OneHotClaims::kListOrder) {
      if (claimed.size() <= run.last) claimed.resize(std::size_t{run.last} + 1, false);
      if (std::any_of(claimed.begin() + run.first, claimed.begin() + run.last + 1,
                      [](bool b) { return b; })) {
        continue;
      }
      std::fill(claimed.begin() + run.first, claimed.begin() + run.last + 1, true);
    }
    candidates.push_back(run);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const OneHotRun& a, const OneHotRun& b) { return a.first < b.first; });
  std::vector<OneHotRun> rows;
  std::uint64_t expected = 0;
  for (const OneHotRun& run : candidates) {
    if (run.first > expected) break;
    if (run.first < expected) continue;
    rows.push_back(run);
    expected = std::uint64_t{run.last} + 1;
  }

  if (one_way) {
    for (const OneHotRun& row : rows) {
      groups.one_way.push_back(std::uint64_t{row.last} - row.first + 1);
      if (!two_way) groups.used.push_back(row.position);
    }
  }
  if (two_way) {
    std::size_t k = 0;
    std::uint64_t offset = 0;
    while (k < rows.size()) {
      const std::uint64_t order = std::uint64_t{rows[k].last} - rows[k].first + 1;
      if (order < 2 || rows.size() - k < order) break;
      bool square = true;
      for (std::size_t r = k; r < k + order; ++r) {
        square = square && std::uint64_t{rows[r].last} - rows[r].first + 1 == order;
      }
      std::vector<std::size_t> columns;
      for (std::uint64_t c = 0; square && c < order; ++c) {
        const auto column = std::find_if(runs.begin(), runs.end(), [&](const OneHotRun& run) {
          return run.first == offset + c && run.last == offset + c + order * (order - 1) &&
                 run.step == order;
        });
        square = column != runs.end();
        if (square) columns.push_back(column->position);
      }
      if (!square) break;
      groups.two_way.push_back(order * order);
      for (std::size_t r = k; r < k + order; ++r) groups.used.push_back(rows[r].position);
      groups.used.insert(groups.used.end(), columns.begin(), columns.end());
      offset += order * order;
      k += order;
    }
  }
  std::sort(groups.used.begin(), groups.used.end());
  return groups;
}

// {"numbers":[..]}
inline std::string NumbersObject(const std::vector<std::uint64_t>& numbers) {
  std::string out = "{\"numbers\":[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(numbers[i]);
  }
  return out + "]}";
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
