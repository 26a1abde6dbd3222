/*
 * Exercises the logical operators on binary polynomials, then evaluation and substitution of
 * variables. The logical tests run for double and integer coefficients alike, and compare
 * operators with their assigning forms. Evaluation turns a polynomial into a number from a list
 * indexed by variable or from a map, while substitution fixes some variables and leaves a
 * polynomial. The last test ties the two together: substituting every variable must leave the
 * constant that evaluation returns.
 */
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/test_util.hpp"

namespace libsorn {
namespace {

using namespace libsorn::testing;

// ---- logical operations, both binary variants ---------------------------------

template <class P>
class BinaryLogic : public ::testing::Test {};
using BinaryVariants = ::testing::Types<BinaryPoly, BinaryIntPoly>;
TYPED_TEST_SUITE(BinaryLogic, BinaryVariants);

TYPED_TEST(BinaryLogic, Table) {
  using P = TypeParam;
  const P a = Var<P>(0);
  const P b = Var<P>(1);
  const P one(1);
  const P none;
  struct Case {
    P x, y;
    const char* or_text;
    const char* xor_text;
  };
  // Or is x + y - xy and xor is x + y - 2xy, with q * q = q. The formulas apply to whole
  // polynomials, not just to 0/1 values: for 2q_0 and q_0, or gives 3q_0 - 2q_0 = q_0 and xor
  // gives 3q_0 - 4q_0 = -q_0.
  const Case cases[] = {
      {a, b, "- q_0 q_1 + q_0 + q_1", "- 2 q_0 q_1 + q_0 + q_1"},
      {a, a, "q_0", "0"},
      {a, none, "q_0", "q_0"},
      {none, b, "q_1", "q_1"},
      {one, a, "1", "- q_0 + 1"},
      {one, one, "1", "0"},
      {a * 2, a, "q_0", "- q_0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.x) + " op " + Text(c.y));
    EXPECT_EQ(Text(c.x | c.y), c.or_text);
    EXPECT_EQ(Text(c.x ^ c.y), c.xor_text);
    P acc = c.x;
    acc |= c.y;
    EXPECT_EQ(Text(acc), c.or_text);
    acc = c.x;
    acc ^= c.y;
    EXPECT_EQ(Text(acc), c.xor_text);
  }
}

TYPED_TEST(BinaryLogic, FoldsAndSelfOperands) {
  using P = TypeParam;
  P acc;
  // An empty polynomial is zero, the neutral element of or, so the fold can start from it. The
  // result is the inclusion-exclusion sum over three variables.
  for (Index i = 0; i < 3; ++i) acc.OrAssign(Var<P>(i));
  EXPECT_EQ(Text(acc), "q_0 q_1 q_2 - q_0 q_1 - q_0 q_2 - q_1 q_2 + q_0 + q_1 + q_2");
  P x = Var<P>(0) + Var<P>(1);
  x.set_symbol('z');
  // The copy keeps the old value, because x |= x overwrites the operand it is still reading.
  // Updating x term by term without care for this aliasing would give a different result from y |
  // y.
  const P y = x;
  x |= x;
  EXPECT_EQ(x, y | y);
  EXPECT_EQ(x.symbol(), 'z');
  x = y;
  x ^= x;
  EXPECT_EQ(x, y ^ y);
}

// ---- evaluation and substitution --------------------------------------------------

TEST(PolyEvaluate, ListAndMaps) {
  EXPECT_EQ(BinaryPoly().Evaluate(std::vector<std::int32_t>{}), 0.0);
  EXPECT_EQ(BinaryPoly(2.5).Evaluate(std::vector<std::int32_t>{}), 2.5);
  EXPECT_EQ((q(0) + q(1)).Evaluate(std::vector<std::int32_t>{1, 1}), 2.0);
  EXPECT_EQ((s(0) * s(1)).Evaluate(IndexValueMap{{0, 1}, {1, -1}}), -1.0);
  // Variable 7 is in the map but not in the polynomial, and is ignored: 3 * -1 - 1 = -4.
  EXPECT_EQ((si(0) * 3 - 1).Evaluate(NumberValueMap{{0, -1}, {7, 1}}), -4);
  static_assert(std::is_same_v<decltype(qi(0).Evaluate(IndexValueMap{})), std::int32_t>);
}

TEST(PolyEvaluate, MissingVariables) {
  const std::vector<std::int32_t> two{1, 1};
  // Checks the message as well as the type, since the list and map forms throw the same exception
  // class with different texts.
  auto expect_out_of_range = [](auto&& f, const char* what) {
    try {
      f();
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), what);
    }
  };
  expect_out_of_range([&] { (void)q(3).Evaluate(two); }, "list size is too small");
  expect_out_of_range([&] { (void)(q(0) * q(1) * q(2)).Evaluate(two); }, "list size is too small");
  // A tiny coefficient does not excuse a missing value: variable 5 appears only with 1e-12 and
  // 1e-9, yet its absence from the map must still throw.
  expect_out_of_range([&] { (void)(q(0) + q(5) * 1e-12 + q(5) * q(0) * 1e-9).Evaluate(IndexValueMap{{0, 1}}); },
                      "unordered_map::at");
  expect_out_of_range([&] { (void)qi(9).Evaluate(NumberValueMap{{0, 1}}); }, "unordered_map::at");
}

TEST(PolyEvaluate, IntegerSumsNeverWrap) {
  const std::vector<std::int32_t> ones{1, 1};
  EXPECT_THROW((void)(qi(0) * kIntMax + qi(1) * kIntMax).Evaluate(ones), std::overflow_error);
  // Partial sums may leave the range as long as the value fits.
  EXPECT_EQ((qi(0) * kIntMax + qi(1) * kIntMax - qi(0) * qi(1) * kIntMax).Evaluate(ones), kIntMax);
}

TEST(PolySubstitute, Table) {
  const BinaryPoly p = q(0) * q(1) * 3.0 - q(0) + 2.0;
  EXPECT_EQ(Text(p.Substitute({{1, 0}})), "- q_0 + 2");
  EXPECT_EQ(Text(p.Substitute({{1, 1}})), "2 q_0 + 2");
  // Values are not limited to 0 and 1: q_1 = 2 turns 3 q_0 q_1 - q_0 into 6 q_0 - q_0 = 5 q_0.
  EXPECT_EQ(Text(p.Substitute({{1, 2}})), "5 q_0 + 2");
  EXPECT_EQ(Text((s(0) * s(1) * 2.0 + s(0)).Substitute({{0, -1}})), "- 2 s_1 - 1");
  EXPECT_TRUE((q(0) - q(1)).Substitute({{0, 1}, {1, 1}}).empty());
  EXPECT_EQ(Text((q(0) * q(1) + q(0)).Substitute({{1, 1}})), "2 q_0");
  BinaryPoly lettered = p;
  lettered.set_symbol('z');
  EXPECT_EQ(lettered.Substitute({}), p);
  // The result starts with the default letter; the operand's 'z' is not carried over, even when
  // nothing is substituted.
  EXPECT_EQ(lettered.Substitute({}).symbol(), 'q');
  // Splits one monomial into the variables that stay and the product of the values put in, here -1
  // * 3.
  const auto [rest, factor] = BinaryPoly::SubstituteTerm(Binary{1, 2, 3, 4, 5, 6}, {{2, -1}, {5, 3}});
  EXPECT_EQ(rest, (Binary{1, 3, 4, 6}));
  EXPECT_EQ(factor, -3);
}

// Substituting a complete assignment yields the constant that Evaluate gives.
template <class P>
class EvaluateAgainstSubstitute : public ::testing::Test {};
using AllVariants = testing::AllPolyVariants;
TYPED_TEST_SUITE(EvaluateAgainstSubstitute, AllVariants);

TYPED_TEST(EvaluateAgainstSubstitute, RandomPolynomials) {
  using P = TypeParam;
  using K = typename P::Key;
  // The fixed seed makes each run repeat the same polynomials, so a failure can be reproduced.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> coef(-20, 20);
  std::uniform_int_distribution<Index> var(0, 9);
  std::uniform_int_distribution<int> degree(0, 6);
  for (int round = 0; round < 50; ++round) {
    P p;
    for (int t = 0; t < 30; ++t) {
      std::vector<Index> vars(static_cast<std::size_t>(degree(rng)));
      for (auto& v : vars) v = var(rng);
      p.AddTerm(K(vars), static_cast<typename P::Coef>(coef(rng)));
    }
    std::vector<std::int32_t> list(10);
    IndexValueMap map;
    for (Index i = 0; i < 10; ++i) {
      const int bit = static_cast<int>(rng() % 2);
      // Binary variants take 0 or 1; the others map the bit to -1 or 1.
      list[i] = P::kIsBinary ? bit : 2 * bit - 1;
      map[i] = list[i];
    }
    const P constant = p.Substitute(map);
    ASSERT_LE(constant.size(), 1u);
    // Terms that cancel to zero leave an empty polynomial, which stands for the value 0. The exact
    // comparison below also holds for doubles, because all coefficients are integers and sums stay
    // within 30 * 20 = 600.
    const auto value = constant.empty() ? typename P::Coef{} : constant.Coefficient(K{});
    EXPECT_EQ(p.Evaluate(list), value);
    EXPECT_EQ(p.Evaluate(map), value);
  }
}

}  // namespace
}  // namespace libsorn
