// Value tests and texts of conditions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/condition.hpp"
#include "test_util.hpp"

namespace libsorn {
namespace {

using testing::q;

// Exercises the two callables that a condition hands out: EvalFuncDetector gives a test on a
// value, StrFuncDetector a text for a polynomial. The tests cover a double bound compared with a
// tolerance, an integer bound compared exactly, kinds cast from raw integers, number formatting
// and lifetime. Each test builds its own conditions and shares no state with the others, so their
// order does not matter.
struct DoubleCase {
  double value;
  // Kinds that must hold for the value; a kind left out must fail, so the empty list for NaN
  // demands that all five tests return false.
  std::vector<ConditionKind> satisfied;
};

// Bound 1: the tolerance widens eq, le and ge and narrows lt and gt.
TEST(ConditionTest, DoubleTestsAllowTheTolerance) {
  // The rows bracket the tolerance: 5e-11 away from 1 still counts as equal, 2e-10 away no longer
  // does.
  const std::vector<DoubleCase> cases = {
      {1.0, {ConditionKind::eq, ConditionKind::le, ConditionKind::ge}},
      {1.00000000005, {ConditionKind::eq, ConditionKind::le, ConditionKind::ge}},
      {0.99999999995, {ConditionKind::eq, ConditionKind::le, ConditionKind::ge}},
      {1.0000000002, {ConditionKind::ge, ConditionKind::gt}},
      {0.9999999998, {ConditionKind::le, ConditionKind::lt}},
      {std::numeric_limits<double>::quiet_NaN(), {}},
  };
  const std::vector<ConditionKind> kinds = {ConditionKind::eq, ConditionKind::le,
                                            ConditionKind::ge, ConditionKind::lt,
                                            ConditionKind::gt};
  for (const auto& [value, satisfied] : cases) {
    for (const ConditionKind kind : kinds) {
      const bool expected =
          std::find(satisfied.begin(), satisfied.end(), kind) != satisfied.end();
      EXPECT_EQ(Condition<double>(kind, 1.0).EvalFuncDetector()(value), expected)
          << "value " << value << " kind " << static_cast<int>(kind);
    }
  }
}

TEST(ConditionTest, IntegerTestsAreExact) {
  const auto test = [](ConditionKind k, std::int32_t x) {
    return Condition<std::int32_t>(k, 1).EvalFuncDetector()(x);
  };
  EXPECT_TRUE(test(ConditionKind::eq, 1));
  EXPECT_TRUE(test(ConditionKind::le, 1));
  EXPECT_TRUE(test(ConditionKind::ge, 1));
  EXPECT_FALSE(test(ConditionKind::lt, 1));
  EXPECT_FALSE(test(ConditionKind::gt, 1));
  EXPECT_TRUE(test(ConditionKind::le, 0));
  EXPECT_TRUE(test(ConditionKind::lt, 0));
  EXPECT_FALSE(test(ConditionKind::eq, 0));
}

TEST(ConditionTest, UnknownKindsActAsEquality) {
  for (const std::int32_t raw : {5, 100, -1}) {
    const Condition<double> c(static_cast<ConditionKind>(raw), 2.0);
    EXPECT_TRUE(c.EvalFuncDetector()(2.0));
    EXPECT_FALSE(c.EvalFuncDetector()(1.0));
    EXPECT_EQ(c.StrFuncDetector<BinaryPoly>()(q(0)), "q_0 == 2");
  }
}

TEST(ConditionTest, TextIsPolynomialOperatorAndBound) {
  const BinaryPoly p = q(0) + q(1);
  EXPECT_EQ(Condition<double>(ConditionKind::le, 1.0).StrFuncDetector<BinaryPoly>()(p),
            "q_0 + q_1 <= 1");
  EXPECT_EQ(Condition<double>(ConditionKind::lt, 2.5).StrFuncDetector<BinaryPoly>()(p),
            "q_0 + q_1 < 2.5");
  // The text keeps six significant digits, so 1234567 appears rounded and the bound cannot be read
  // back from it exactly.
  EXPECT_EQ(Condition<double>(ConditionKind::gt, 1234567.0).StrFuncDetector<BinaryPoly>()(p),
            "q_0 + q_1 > 1.23457e+06");
  EXPECT_EQ(Condition<double>(ConditionKind::ge, 0.0).StrFuncDetector<BinaryPoly>()(BinaryPoly()),
            "0 >= 0");
  EXPECT_EQ(
      Condition<std::int32_t>(ConditionKind::eq, -3).StrFuncDetector<BinaryIntPoly>()(
          testing::qi(2)),
      "q_2 == -3");
}

TEST(ConditionTest, CallablesOutliveTheCondition) {
  std::function<bool(double)> test;
  std::function<std::string(const BinaryPoly&)> text;
  {
    // The optional lets the condition be overwritten and then destroyed before the callables run.
    // Callables that read it through a reference would see "greater than 100", or a dead object,
    // instead of "at most 3".
    std::optional<Condition<double>> c(std::in_place, ConditionKind::le, 3.0);
    test = c->EvalFuncDetector();
    text = c->StrFuncDetector<BinaryPoly>();
    *c = Condition<double>(ConditionKind::gt, 100.0);
  }
  EXPECT_TRUE(test(3.0));
  EXPECT_FALSE(test(4.0));
  EXPECT_EQ(text(q(1)), "q_1 <= 3");
}

}  // namespace
}  // namespace libsorn
