// Constraints: construction, texts and tests, conversion, penalties outside a
// model and one-hot groups.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/constraint.hpp"
#include "test_util.hpp"

namespace libsorn {
namespace {

using testing::q;
using testing::qi;

// (p - c)^2, the equality penalty; no ancillary variable for a linear p.
template <class P>
auto EqualityGenerator(typename P::Coef c) {
  // The bound is captured by value, as the generator runs long after this call has returned. For p
  // = q_0 + q_1 and c = 1 the result is 2 q_0 q_1 - q_0 - q_1 + 1, which is 0 when exactly one
  // variable is set.
  return [c](const P& p, Quadratizer&) {
    const P d = p - c;
    return d * d;
  };
}

TEST(ConstraintTest, PlainPenaltyHasDefaultTextAndTest) {
  const BinaryConstraint k = constraint::Penalty(q(0) + q(1), "lbl");
  EXPECT_EQ(k.str_func(k.poly), "q_0 + q_1 == 0");
  EXPECT_EQ(k.label, "lbl");
  // No condition is stored even though the text and the test act as "equals 0"; code that reads
  // the condition must handle its absence.
  EXPECT_FALSE(k.condition);
  EXPECT_FALSE(k.penalty);
  EXPECT_FALSE(k.logical_poly);
  // The limit itself is accepted: 1e-10 passes, while 2e-10 fails on either side of zero.
  for (const auto& [x, ok] : std::vector<std::pair<double, bool>>{
           {0.0, true}, {1e-10, true}, {2e-10, false}, {-2e-10, false}, {1.0, false}}) {
    EXPECT_EQ(k.eval_func(x), ok) << x;
  }
  const BinaryConstraint zero = constraint::Penalty(BinaryPoly());
  EXPECT_EQ(zero.str_func(zero.poly), "0 == 0");
}

TEST(ConstraintTest, ConditionChangesTextAndTestNotPenalty) {
  BinaryConstraint k =
      constraint::Penalty(q(0) + q(1), Condition<double>(ConditionKind::le, 1.0), "");
  EXPECT_EQ(k.str_func(k.poly), "q_0 + q_1 <= 1");
  EXPECT_TRUE(k.eval_func(1.0));
  EXPECT_TRUE(k.eval_func(1.00000000005));
  EXPECT_FALSE(k.eval_func(2.0));
  k.ComputePenalty();
  // The penalty is the polynomial as given, not derived from the bound. At q_0 = 1, q_1 = 0 the
  // condition holds, yet the penalty is 1.
  EXPECT_EQ(*k.penalty, q(0) + q(1));
  EXPECT_EQ(*k.logical_poly, q(0) + q(1));
}

TEST(ConstraintTest, PenaltyOfASequenceSumsItsElements) {
  // The repeated q(0) is deliberate: equal terms must add up to a coefficient of 2 rather than
  // collapse into one.
  const std::vector<BinaryPoly> elements = {q(0), q(0), q(1)};
  const BinaryConstraint k = constraint::Penalty(std::span<const BinaryPoly>(elements), "s");
  EXPECT_EQ(k.poly, 2.0 * q(0) + q(1));
  EXPECT_TRUE(constraint::Penalty(std::span<const BinaryPoly>()).poly.empty());
}

TEST(ConstraintTest, IntegerConstraintConvertsToDouble) {
  BinaryIntConstraint source = constraint::Penalty(
      qi(0) + 2 * qi(1), Condition<std::int32_t>(ConditionKind::ge, 3), "keep");
  // Filling the source's penalty first gives the checks below their meaning: conversion must drop
  // computed results, not merely find none to copy.
  source.ComputePenalty();
  const BinaryConstraint k(source);
  EXPECT_EQ(k.poly, q(0) + 2.0 * q(1));
  ASSERT_TRUE(k.condition);
  EXPECT_EQ(k.condition->kind, ConditionKind::ge);
  EXPECT_EQ(k.condition->bound, 3.0);
  EXPECT_EQ(k.str_func(k.poly), "q_0 + 2 q_1 >= 3");
  // The value must not be rounded to the nearest integer, or 2.9 would become 3 and pass.
  EXPECT_TRUE(k.eval_func(3.9));
  EXPECT_FALSE(k.eval_func(2.9));
  EXPECT_EQ(k.label, "keep");
  EXPECT_FALSE(k.penalty);
  EXPECT_FALSE(k.logical_poly);
  // The generator sees the truncated polynomial and returns doubles.
  Quadratizer qz;
  // The default generator returns its input, so the cut from 2.7 to 2 shows directly in the
  // result.
  EXPECT_EQ(k.penalty_func(q(0) + 2.7 * q(1), qz), q(0) + 2.0 * q(1));

  // An empty source test stays empty; an empty generator fails when called.
  BinaryIntConstraint empty = source;
  empty.eval_func = nullptr;
  empty.penalty_func = nullptr;
  // Converting with an empty generator must succeed; the failure comes only once the penalty is
  // computed.
  BinaryConstraint converted(empty);
  EXPECT_FALSE(converted.eval_func);
  EXPECT_THROW(converted.ComputePenalty(), std::bad_function_call);
}

TEST(ConstraintTest, ComputePenaltyRefusesAncillaryVariables) {
  // Counts generator calls, to tell a refusal made before the generator runs from one made after.
  int calls = 0;
  const auto counting = [&calls](const BinaryPoly& p, Quadratizer& qz) {
    ++calls;
    return PenaltyQuadratizer(p, qz);
  };
  BinaryConstraint cubic(q(0) * q(1) * q(2), counting);
  try {
    cubic.ComputePenalty();
    // Reached only if nothing was thrown. The explicit try block is there so that the message can
    // be compared as well as the type.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Publishing ancillary variables is prohibited.");
  }
  // The cubic polynomial is refused on its own degree, before the generator gets a chance to add
  // variables.
  EXPECT_EQ(calls, 0);

  // Quadratic polynomial, but its square needs ancillary variables.
  const auto square = [](const BinaryPoly& p, Quadratizer& qz) {
    return PenaltyQuadratizer(p * p, qz);
  };
  // Squaring gives q_0 q_1 + q_2 q_3 + 2 q_0 q_1 q_2 q_3. The degree-four term needs ancillary
  // variables, so this refusal can come only after the generator has run.
  BinaryConstraint squared(q(0) * q(1) + q(2) * q(3), square);
  EXPECT_THROW(squared.ComputePenalty(), std::runtime_error);
  // A refused computation must leave both results unset, so that no half-finished penalty can be
  // read.
  EXPECT_FALSE(squared.penalty);
  EXPECT_FALSE(squared.logical_poly);

  // A generator's own error passes through and changes nothing.
  BinaryConstraint failing(q(0), [](const BinaryPoly&, Quadratizer&) -> BinaryPoly {
    throw std::invalid_argument("generator");
  });
  // std::invalid_argument does not derive from std::runtime_error, so this also shows that the
  // error is not turned into the refusal tested above.
  EXPECT_THROW(failing.ComputePenalty(), std::invalid_argument);
  EXPECT_FALSE(failing.penalty);
}

TEST(ConstraintTest, ComputePenaltyReplacesAndCopiesAreIndependent) {
  BinaryConstraint k(q(0) + q(1), EqualityGenerator<BinaryPoly>(1.0));
  // Copied before the penalty exists, so that the last check can show that computing on one object
  // leaves its copy untouched.
  const BinaryConstraint before = k;
  k.ComputePenalty();
  // Holds a copy, because the next call replaces the stored penalty; a reference would compare the
  // new value with itself.
  const BinaryPoly first = *k.penalty;
  k.ComputePenalty();
  EXPECT_EQ(*k.penalty, first);
  EXPECT_EQ(first, (q(0) + q(1) - 1.0) * (q(0) + q(1) - 1.0));
  EXPECT_FALSE(before.penalty);
}

struct OneHotCase {
  const char* name;
  std::function<BinaryConstraint()> make;
  // Variable indices in ascending order, or nullopt when the constraint must not be recognised as
  // a one-hot group.
  std::optional<std::vector<Index>> expected;
};

// The one bound feeds both the generator and the condition. The generator stays the equality
// penalty whatever the kind, so the "at most" and "kind five" cases differ from "sum is one" in
// their condition alone.
BinaryConstraint OneHot(BinaryPoly p, double bound, ConditionKind kind = ConditionKind::eq) {
  return BinaryConstraint(std::move(p), EqualityGenerator<BinaryPoly>(bound),
                          Condition<double>(kind, bound));
}

TEST(ConstraintTest, OneHotGroups) {
  const BinaryPoly three = q(0) + q(1) + q(2);
  // Moving the constant turns q_0 + q_1 + q_2 - 1 == 0 into a sum equal to 1, which is a group.
  // Nothing is divided out, though: 2 q_0 + 2 q_1 == 2 has the same solutions but gives nullopt.
  // Several lambdas capture the polynomial by reference, so it must outlive the table.
  const std::vector<OneHotCase> cases = {
      {"sum is one", [&] { return OneHot(three, 1.0); }, std::vector<Index>{0, 1, 2}},
      {"constant moves to bound", [&] { return OneHot(three - 1.0, 0.0); },
       std::vector<Index>{0, 1, 2}},
      {"single variable", [] { return OneHot(q(3), 1.0); }, std::vector<Index>{3}},
      {"tolerant coefficient", [] { return OneHot(1.00000000005 * q(0) + q(1), 1.00000000005); },
       std::vector<Index>{0, 1}},
      {"bound two", [&] { return OneHot(three, 2.0); }, std::nullopt},
      {"coefficient two", [] { return OneHot(2.0 * q(0) + 2.0 * q(1), 2.0); }, std::nullopt},
      {"quadratic term", [] { return OneHot(q(0) * q(1) + q(2), 1.0); }, std::nullopt},
      {"at most", [&] { return OneHot(three, 1.0, ConditionKind::le); }, std::nullopt},
      {"kind five", [&] { return OneHot(three, 1.0, static_cast<ConditionKind>(5)); },
       std::nullopt},
      {"no condition", [&] { return constraint::Penalty(BinaryPoly(three)); }, std::nullopt},
      {"constant only", [] { return OneHot(BinaryPoly(1.0), 1.0); }, std::nullopt},
  };
  for (const auto& c : cases) {
    BinaryConstraint k = c.make();
    auto group = k.OneHotGroup();
    // Sorted because the comparison is about which variables belong to the group, not the order in
    // which they are returned.
    if (group) std::sort(group->begin(), group->end());
    EXPECT_EQ(group, c.expected) << c.name;
  }
  // Integer coefficients: only exact 1.
  BinaryIntConstraint exact(qi(0) + qi(1), EqualityGenerator<BinaryIntPoly>(1),
                            Condition<std::int32_t>(ConditionKind::eq, 1));
  EXPECT_TRUE(exact.OneHotGroup());
  // A cubic polynomial cannot publish its penalty.
  BinaryConstraint cubic = OneHot(q(0) * q(1) * q(2), 1.0);
  // A cubic term raises an error, whereas the quadratic term in the table merely gives nullopt;
  // callers must expect both outcomes.
  EXPECT_THROW(cubic.OneHotGroup(), std::runtime_error);
}

}  // namespace
}  // namespace libsorn
