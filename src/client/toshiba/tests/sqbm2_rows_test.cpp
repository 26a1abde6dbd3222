// The bounded rows of linear constraints.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/toshiba/sqbm2_client.hpp"

namespace libsorn::client::toshiba {
namespace {

// Builds small constraints through Row, hands them to MakeConstraintRows and compares the bounds
// and the CSR arrays with values worked out by hand. The later tests cover the refusals: strict
// comparisons on fractional numbers, integer bounds that would overflow, and numbers too large for
// float. An infinite bound marks the side a comparison leaves open.
constexpr float kInf = std::numeric_limits<float>::infinity();

// A term on the empty monomial Binary{} is the polynomial's constant, which the tests use to see
// it moved into the bound.
template <class C>
Constraint<Binary, C> Row(std::initializer_list<std::pair<Binary, C>> terms, ConditionKind kind,
                          C bound, const std::string& label = {}) {
  Poly<Binary, C> p;
  for (const auto& [m, c] : terms) p.AddTerm(m, c);
  auto constraint = constraint::Penalty(p, Condition<C>(kind, bound), label);
  constraint.ComputePenalty();
  return constraint;
}

TEST(ConstraintRows, BoundsByKindWithTheConstantMoved) {
  using I = std::int32_t;
  const std::vector<Constraint<Binary, I>> rows = {
      Row<I>({{Binary{0}, 1}, {Binary{1}, 1}}, ConditionKind::eq, 1),
      Row<I>({{Binary{0}, 1}, {Binary{2}, 2}, {Binary{}, -1}}, ConditionKind::le, 1),
      Row<I>({{Binary{1}, 3}}, ConditionKind::ge, 2),
      Row<I>({{Binary{0}, 1}, {Binary{1}, 1}}, ConditionKind::lt, 2),
      Row<I>({{Binary{0}, 1}, {Binary{}, 1}}, ConditionKind::gt, 0),
  };
  // Worked through: x0 + 2 x2 - 1 <= 1 gives upper 2, x0 + x1 < 2 gives upper 1, and x0 + 1 > 0
  // means x0 > -1, so lower 0. The constants take no CSR entry, which is why the second row spans
  // entries 2 to 4.
  const ConstraintRows out = MakeConstraintRows(rows);
  EXPECT_EQ(out.lower, (std::vector<float>{1, -kInf, 2, -kInf, 0}));
  EXPECT_EQ(out.upper, (std::vector<float>{1, 2, kInf, 1, kInf}));
  EXPECT_EQ(out.coeff.indptr, (std::vector<std::uint32_t>{0, 2, 4, 5, 7, 8}));
  EXPECT_EQ(out.coeff.indices, (std::vector<std::uint32_t>{0, 1, 0, 2, 1, 0, 1, 0}));
  EXPECT_EQ(out.coeff.data, (std::vector<float>{1, 1, 1, 2, 3, 1, 1, 1}));
}

TEST(ConstraintRows, RealStrictRowsAreRefusedByName) {
  const std::vector<Constraint<Binary, double>> integral = {
      Row<double>({{Binary{0}, 1.0}}, ConditionKind::lt, 1.0)};
  EXPECT_EQ(MakeConstraintRows(integral).upper, (std::vector<float>{0}));
  // Each pass breaks one condition: first the coefficient 0.5 with bound 1, then coefficient 1
  // with the bound 0.5.
  for (const double coefficient : {0.5, 1.0}) {
    const std::vector<Constraint<Binary, double>> rows = {
        Row<double>({{Binary{0}, coefficient}}, ConditionKind::gt, coefficient == 1.0 ? 0.5 : 1.0,
                    "cap")};
    EXPECT_THROW(
        {
          try {
            MakeConstraintRows(rows);
          } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "the strict comparison of constraint cap needs integer "
                                   "coefficients and bound");
            throw;
          }
        },
        std::invalid_argument);
  }
}

TEST(ConstraintRows, IntegerBoundsNeverWrapAndFloatRangeIsChecked) {
  using I = std::int32_t;
  // Moving the constant 1 across would need the smallest int32 minus 1.
  const std::vector<Constraint<Binary, I>> wraps = {
      Row<I>({{Binary{0}, 1}, {Binary{}, 1}}, ConditionKind::le, std::numeric_limits<I>::min())};
  EXPECT_THROW(MakeConstraintRows(wraps), std::overflow_error);
  // Strict x0 > max would become x0 >= max + 1, which int32 cannot hold.
  const std::vector<Constraint<Binary, I>> strict = {
      Row<I>({{Binary{0}, 1}}, ConditionKind::gt, std::numeric_limits<I>::max())};
  EXPECT_THROW(MakeConstraintRows(strict), std::overflow_error);
  // 1e39 is a finite double but lies above the float maximum of about 3.4e38.
  const std::vector<Constraint<Binary, double>> huge = {
      Row<double>({{Binary{0}, 1e39}}, ConditionKind::eq, 1.0)};
  EXPECT_THROW(MakeConstraintRows(huge), std::invalid_argument);
}

}  // namespace
}  // namespace libsorn::client::toshiba
