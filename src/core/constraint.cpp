/*
 * Turns a constraint's polynomial into a penalty, on its own indices or on logical ones from a
 * shared Quadratizer, and recognises one-hot equalities. Both paths store their results only after
 * penalty_func has returned, so its exception leaves the old logical_poly and penalty in place.
 */
#include "core/constraint.hpp"

#include <cmath>
#include <stdexcept>

#include "core/stream_text.hpp"

namespace libsorn {

template <class K, class C>
std::string Constraint<K, C>::DefaultStrFunc(const PolyType& p) {
  return StreamText([&p](std::ostream& os) { os << p << " == 0"; });
}

template <class K, class C>
bool Constraint<K, C>::DefaultEvalFunc(C x) {
  if constexpr (std::is_floating_point_v<C>) {
    return std::fabs(x) <= kZeroTolerance;
  } else {
    return x == 0;
  }
}

namespace {
template <class P>
bool AboveQuadratic(const P& p) {
  for (const auto& [key, c] : p) {
    if (key.size() > 2) return true;
  }
  return false;
}
}  // namespace

template <class K, class C>
void Constraint<K, C>::ComputePenalty() {
  if (AboveQuadratic(poly)) throw std::runtime_error(kPublishingAncillaryMessage);
  Quadratizer q(0);
  PolyType result = penalty_func(poly, q);
  // The count starts at 0, so any other value means penalty_func took ancillary indices from this
  // throwaway Quadratizer.
  if (q.next_index != 0) throw std::runtime_error(kPublishingAncillaryMessage);
  // Copied before either member changes, because the copy may throw.
  PolyType copy = poly;
  logical_poly = std::move(copy);
  penalty = std::move(result);
}

template <class K, class C>
void Constraint<K, C>::MakeLogical(Quadratizer& q) {
  const Index mark = q.next_index;
  try {
    PolyType logical = MapToLogicalIndices(poly, q);
    PolyType result = penalty_func(logical, q);
    if (AboveQuadratic(logical)) {
      // Without a logical polynomial, OneHotGroup reads the penalty instead.
      logical_poly.reset();
    } else {
      logical_poly = std::move(logical);
    }
    penalty = std::move(result);
  } catch (...) {
    // Gives back the indices taken since mark, so the caller can go on with the same Quadratizer.
    q.RollBack(mark);
    throw;
  }
}

template <class K, class C>
std::optional<std::vector<Index>> Constraint<K, C>::OneHotGroup()
  requires kIsBinary
{
  if (!condition || condition->kind != ConditionKind::eq) return std::nullopt;
  if (!penalty) ComputePenalty();
  const PolyType& w = logical_poly ? *logical_poly : *penalty;
  // The integer sum is formed in 64 bits: it only has to be compared with 1.
  using Rest = std::conditional_t<std::is_floating_point_v<C>, double, std::int64_t>;
  // Constants move to the bound's side: q0 + q1 - 1 == 0 gives rest 0 - (-1) = 1, so the group is
  // {0, 1}.
  Rest rest = condition->bound;
  std::vector<Index> group;
  const auto is_one = [](auto v) {
    if constexpr (std::is_floating_point_v<decltype(v)>) {
      return std::fabs(v - 1.0) <= kZeroTolerance;
    } else {
      return v == 1;
    }
  };
  for (const auto& [key, c] : w) {
    if (key.size() >= 2) return std::nullopt;
    if (key.size() == 1) {
      if (!is_one(c)) return std::nullopt;
      group.push_back(key[0]);
    } else {
      rest -= c;
    }
  }
  if (!group.empty() && is_one(rest)) return group;
  return std::nullopt;
}

template class Constraint<Binary, double>;
template class Constraint<Binary, std::int32_t>;
template class Constraint<Ising, double>;
template class Constraint<Ising, std::int32_t>;

}  // namespace libsorn
