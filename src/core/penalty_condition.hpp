#pragma once
// The condition of a penalty constraint given by optional bounds, as
// penalty(p, eq=, le=, ge=, lt=, gt=) takes them: the first bound given, in
// the order eq, le, ge, lt, gt, decides; the others are ignored. None given
// means no condition.

#include <optional>

#include "core/condition.hpp"

namespace libsorn::constraint {

template <class C>
std::optional<Condition<C>> FirstGivenCondition(const std::optional<C>& eq, const std::optional<C>& le,
                                                const std::optional<C>& ge, const std::optional<C>& lt,
                                                const std::optional<C>& gt) {
  if (eq) return Condition<C>(ConditionKind::eq, *eq);
  if (le) return Condition<C>(ConditionKind::le, *le);
  if (ge) return Condition<C>(ConditionKind::ge, *ge);
  if (lt) return Condition<C>(ConditionKind::lt, *lt);
  if (gt) return Condition<C>(ConditionKind::gt, *gt);
  return std::nullopt;
}

}  // namespace libsorn::constraint
