// Constraint encodings: the slack weights, and for every formulation but the
// relaxations, by enumerating every assignment, that the penalty minimised
// over its ancillary variables is zero exactly on the feasible assignments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/encoding.hpp"
#include "test_util.hpp"

namespace libsorn {
namespace {

using constraint::SlackEncoding;
using testing::q;
using testing::qi;
using testing::s;
using testing::si;

constexpr SlackEncoding kEncodings[] = {SlackEncoding::kUnary,  SlackEncoding::kBinary,
                                        SlackEncoding::kInverseBinary, SlackEncoding::kLinear,
                                        SlackEncoding::kInverseLinear, SlackEncoding::kAuto};

// ---- slack weights ----------------------------------------------------------

struct WeightCase {
  SlackEncoding encoding;
  std::int32_t width;
  std::vector<std::int32_t> weights;
};

class SlackWeightsTest : public ::testing::TestWithParam<WeightCase> {};

TEST_P(SlackWeightsTest, MatchesTable) {
  EXPECT_EQ(constraint::SlackWeights(GetParam().encoding, GetParam().width), GetParam().weights);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlackWeightsTest,
    ::testing::Values(WeightCase{SlackEncoding::kUnary, 3, {1, 1, 1}},
                      WeightCase{SlackEncoding::kBinary, 1, {1}},
                      WeightCase{SlackEncoding::kBinary, 2, {1, 1}},
                      WeightCase{SlackEncoding::kBinary, 6, {1, 2, 3}},
                      WeightCase{SlackEncoding::kBinary, 7, {1, 2, 4}},
                      WeightCase{SlackEncoding::kBinary, 100, {1, 2, 4, 8, 16, 32, 37}},
                      WeightCase{SlackEncoding::kLinear, 3, {1, 1, 1}},
                      WeightCase{SlackEncoding::kLinear, 7, {1, 1, 2, 1, 2}},
                      WeightCase{SlackEncoding::kLinear, 10, {1, 1, 2, 2, 3, 1}},
                      WeightCase{SlackEncoding::kLinear, 24, {1, 1, 2, 2, 3, 3, 4, 4, 4}},
                      WeightCase{SlackEncoding::kAuto, 2, {1, 1}},
                      WeightCase{SlackEncoding::kAuto, 3, {1, 2}},
                      WeightCase{SlackEncoding::kAuto, 4, {1, 1, 2}},
                      WeightCase{SlackEncoding::kAuto, 8, {1, 2, 4, 1}},
                      WeightCase{SlackEncoding::kAuto, 0, {}}));

// Every encoding of every width up to 40 takes exactly the values lo..hi.
TEST(MakeSlackTest, TakesExactlyTheRange) {
  for (const SlackEncoding e : kEncodings) {
    for (std::int32_t w = 0; w <= 40; ++w) {
      Quadratizer qz;
      qz.next_index = 5;
      const BinaryIntPoly slack = constraint::MakeSlack<std::int32_t>(e, -3, -3 + w, qz);
      const Index n = qz.next_index - 5;
      ASSERT_LE(n, 40u);
      std::set<std::int64_t> values;
      // Unary widths above 16 are checked by their weights alone.
      if (n > 16) {
        EXPECT_EQ(n, static_cast<Index>(w));
        continue;
      }
      std::vector<std::int32_t> x(qz.next_index, 0);
      for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
        for (Index i = 0; i < n; ++i) x[5 + i] = (bits >> i) & 1u;
        values.insert(slack.Evaluate(x));
      }
      std::set<std::int64_t> expected;
      for (std::int32_t v = -3; v <= -3 + w; ++v) expected.insert(v);
      EXPECT_EQ(values, expected) << "encoding " << static_cast<int>(e) << " width " << w;
    }
  }
}

TEST(MakeSlackTest, NumbersVariablesFromTheQuadratizer) {
  Quadratizer qz;
  qz.next_index = 10;
  EXPECT_EQ(testing::Text(constraint::MakeSlack<double>(SlackEncoding::kInverseBinary, 2, 9, qz)),
            "- q_10 - 2 q_11 - 4 q_12 + 9");
  EXPECT_EQ(qz.next_index, 13u);
  EXPECT_EQ(testing::Text(constraint::MakeSlack<double>(SlackEncoding::kBinary, 2, 12, qz)),
            "q_13 + 2 q_14 + 4 q_15 + 3 q_16 + 2");
  EXPECT_EQ(testing::Text(constraint::MakeSlack<double>(SlackEncoding::kLinear, 3, 3, qz)), "3");
  EXPECT_EQ(qz.next_index, 17u);
}

TEST(SlackRangeTest, RoundsInwardAndRefusesEmptyRanges) {
  EXPECT_EQ(constraint::SlackRange(0, 2.5), std::make_pair(0, 2));
  EXPECT_EQ(constraint::SlackRange(-0.5, 1.5), std::make_pair(0, 1));
  EXPECT_EQ(constraint::SlackRange(2.5, 3), std::make_pair(3, 3));
  // An end within rounding of an integer is that integer.
  EXPECT_EQ(constraint::SlackRange(1.0000000000000002, 3.9999999999999996), std::make_pair(1, 4));
  EXPECT_THROW(constraint::SlackRange(0.2, 0.4), std::invalid_argument);
  EXPECT_THROW(constraint::SlackRange(-3e9, 0), std::overflow_error);
  EXPECT_THROW(constraint::SlackRange(-2e9, 2e9), std::overflow_error);
}

// ---- brute force over assignments -----------------------------------------------

enum class Op { kLe, kGe, kClamp, kEq };

template <class P>
struct Variant {
  using Poly = P;
  using K = typename P::Key;
  using C = typename P::Coef;
  static constexpr bool kIsing = std::is_same_v<K, Ising>;
};

// Small polynomials with integer coefficients over the variables 0..n-1.
template <class P>
std::vector<P> Polys() {
  const auto v = [](Index i) { return testing::Var<P>(i); };
  using C = typename P::Coef;
  return {
      v(0) + v(1) + v(2),
      v(0) * C{2} + v(1) * C{3} - v(2),
      v(0) * v(1) + v(2) * C{2} + C{1},
  };
}

// The lowest penalty over all assignments of the ancillary variables, for
// the given values of the first n variables.
template <class P>
double MinOverAncillary(const P& penalty, std::vector<std::int32_t> x, Index n, Index total,
                        bool ising) {
  double best = std::numeric_limits<double>::infinity();
  const Index m = total - n;
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << m); ++bits) {
    for (Index i = 0; i < m; ++i) {
      const int b = (bits >> i) & 1u;
      x[n + i] = ising ? 2 * b - 1 : b;
    }
    best = std::min(best, static_cast<double>(penalty.Evaluate(x)));
  }
  return best;
}

template <class P>
std::vector<double> Bounds(const P& p) {
  const auto [lo, hi] = constraint::ValueRange(p);
  const double step = Poly<typename P::Key, typename P::Coef>::kIsInteger ? 1.0 : 0.5;
  std::vector<double> out;
  for (double b = lo - 1; b <= hi + 1; b += step) out.push_back(b);
  return out;
}

template <class P>
Index NumVariables(const P& p) {
  Index n = 0;
  for (const auto& [key, c] : p) {
    for (const Index i : key) n = std::max(n, i + 1);
  }
  return n;
}

template <class P>
class EncodingBruteForce : public ::testing::Test {};

using Variants = testing::AllPolyVariants;
TYPED_TEST_SUITE(EncodingBruteForce, Variants);

TYPED_TEST(EncodingBruteForce, PenaltyVanishesExactlyOnFeasibleAssignments) {
  using P = TypeParam;
  using C = typename P::Coef;
  constexpr bool kIsing = Variant<P>::kIsing;
  int checked = 0;
  for (const P& p : Polys<P>()) {
    const Index n = NumVariables(p);
    const std::vector<double> bounds = Bounds(p);
    for (const SlackEncoding e : kEncodings) {
      const auto method = static_cast<InequalityFormulation>(
          e == SlackEncoding::kAuto ? 8 : static_cast<int>(e));
      for (const Op op : {Op::kLe, Op::kGe, Op::kClamp, Op::kEq}) {
        for (const double b1 : bounds) {
          for (const double b2 : bounds) {
            if (op != Op::kClamp && b2 != bounds.front()) continue;
            std::optional<Constraint<typename P::Key, C>> c;
            try {
              const C lo = static_cast<C>(b1);
              const C hi = static_cast<C>(b2);
              switch (op) {
                case Op::kLe: c = constraint::LessEqualSelect(p, lo, "", method, 0.5); break;
                case Op::kGe: c = constraint::GreaterEqualSelect(p, lo, "", method, 0.5); break;
                case Op::kClamp: c = constraint::ClampSelect(p, lo, hi, "", method); break;
                case Op::kEq: c = constraint::EqualTo(p, lo, ""); break;
              }
            } catch (const std::invalid_argument&) {
              continue;  // bounds outside the range or without an integer value
            }
            Quadratizer qz;
            qz.next_index = n;
            const P penalty = c->penalty_func(c->poly, qz);
            ASSERT_LE(qz.next_index - n, 16u);
            for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
              std::vector<std::int32_t> x(qz.next_index, 0);
              for (Index i = 0; i < n; ++i) {
                const int bit = (bits >> i) & 1u;
                x[i] = kIsing ? 2 * bit - 1 : bit;
              }
              const bool feasible = c->eval_func(c->poly.Evaluate(x));
              const double best = MinOverAncillary(penalty, x, n, qz.next_index, kIsing);
              if (feasible) {
                EXPECT_NEAR(best, 0.0, 1e-9) << c->str_func(c->poly) << " at " << bits;
              } else {
                EXPECT_GT(best, 1e-9) << c->str_func(c->poly) << " at " << bits;
              }
              ++checked;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// ---- random linear constraints ---------------------------------------------------------
//
// On a fixed seed: random linear polynomials on up to 8 variables, with
// integer data (every variant) and with two-decimal fractional data (real
// variants), under every formulation. Each penalty is minimised by brute
// force over its ancillary variables at every assignment. The slack
// formulations and the equality: zero exactly on the feasible assignments,
// and elsewhere at least 1 for integer data, (1/100)^2 for hundredths. All
// formulations: never negative, and a constraint is refused only when no
// assignment satisfies it.

// A penalty flattened for fast evaluation.
struct FlatPoly {
  std::vector<std::vector<Index>> keys;
  std::vector<double> coefs;
  template <class P>
  explicit FlatPoly(const P& p) {
    for (const auto& [key, c] : p) {
      keys.emplace_back(key.begin(), key.end());
      coefs.push_back(static_cast<double>(c));
    }
  }
  double Evaluate(const std::vector<std::int32_t>& x) const {
    double sum = 0.0;
    for (std::size_t t = 0; t < keys.size(); ++t) {
      std::int32_t prod = 1;
      for (const Index i : keys[t]) prod *= x[i];
      sum += coefs[t] * prod;
    }
    return sum;
  }
};

struct RandomCase {
  Op op;
  InequalityFormulation method;
  double b1;
  double b2;  // upper bound of a clamp
};

template <class P>
class RandomLinearConstraints : public ::testing::Test {};
TYPED_TEST_SUITE(RandomLinearConstraints, Variants);

TYPED_TEST(RandomLinearConstraints, PenaltyIsExactAndNeverNegative) {
  using P = TypeParam;
  using K = typename P::Key;
  using C = typename P::Coef;
  constexpr bool kIsing = Variant<P>::kIsing;
  constexpr bool kReal = !P::kIsInteger;
  std::mt19937 rng(20261217);
  const auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int exact_checked = 0;
  int built = 0;
  for (int round = 0; round < 60; ++round) {
    const bool fractional = kReal && round % 2 == 1;
    // Coefficients in hundredths for fractional data, whole numbers otherwise.
    const auto draw = [&](int magnitude) -> double {
      return fractional ? uniform(-100 * magnitude, 100 * magnitude) / 100.0
                        : static_cast<double>(uniform(-magnitude, magnitude));
    };
    // Small coefficients on many variables keep the slack (and the brute
    // force over it) small.
    const Index n = static_cast<Index>(uniform(1, 8));
    P p;
    for (Index i = 0; i < n; ++i) {
      const double c = draw(n >= 5 ? 1 : 3);
      p.AddTerm(K{i}, static_cast<C>(c == 0 ? 1 : c));
    }
    p.AddTerm(K{}, static_cast<C>(draw(2)));
    // Every value of p, one per assignment.
    std::vector<double> values;
    for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
      std::vector<std::int32_t> x(n);
      for (Index i = 0; i < n; ++i) x[i] = kIsing ? 2 * ((bits >> i) & 1u) - 1 : (bits >> i) & 1u;
      values.push_back(static_cast<double>(p.Evaluate(x)));
    }
    const auto [vmin, vmax] = std::minmax_element(values.begin(), values.end());
    const auto bound = [&] {
      const double b = *vmin - 1 + (*vmax - *vmin + 2) * uniform(0, 100) / 100.0;
      return fractional ? std::round(b * 100) / 100 : std::round(b);
    };
    std::vector<RandomCase> cases;
    for (int method = 0; method <= 8; ++method) {
      const auto f = static_cast<InequalityFormulation>(method);
      cases.push_back({Op::kLe, f, bound(), 0});
      cases.push_back({Op::kGe, f, bound(), 0});
      const double a = bound();
      const double b = bound();
      cases.push_back({Op::kClamp, f, std::min(a, b), std::max(a, b)});
    }
    cases.push_back({Op::kEq, InequalityFormulation::Default, values[uniform(0, (1 << n) - 1)], 0});
    cases.push_back({Op::kEq, InequalityFormulation::Default, bound(), 0});
    for (const RandomCase& rc : cases) {
      const bool relaxation = rc.op != Op::kClamp && rc.op != Op::kEq &&
                              static_cast<int>(rc.method) >= 5 && static_cast<int>(rc.method) <= 7;
      if (kIsing && relaxation) continue;  // not offered for Ising polynomials
      const auto holds = [&rc](double v) {
        constexpr double kTol = 1e-9;
        switch (rc.op) {
          case Op::kLe: return v <= rc.b1 + kTol;
          case Op::kGe: return v >= rc.b1 - kTol;
          case Op::kClamp: return rc.b1 - kTol <= v && v <= rc.b2 + kTol;
          default: return std::fabs(v - rc.b1) <= kTol;
        }
      };
      const bool satisfiable = std::any_of(values.begin(), values.end(), holds);
      std::optional<Constraint<K, C>> c;
      try {
        const C b1 = static_cast<C>(rc.b1);
        switch (rc.op) {
          case Op::kLe: c = constraint::LessEqualSelect(p, b1, "", rc.method, 0.5); break;
          case Op::kGe: c = constraint::GreaterEqualSelect(p, b1, "", rc.method, 0.5); break;
          case Op::kClamp:
            c = constraint::ClampSelect(p, b1, static_cast<C>(rc.b2), "", rc.method);
            break;
          case Op::kEq: c = constraint::EqualTo(p, b1, ""); break;
        }
      } catch (const std::invalid_argument& e) {
        EXPECT_FALSE(satisfiable) << ToString(p) << " refused: " << e.what() << " bounds " << rc.b1
                                  << ", " << rc.b2 << " op " << static_cast<int>(rc.op);
        continue;
      }
      Quadratizer qz;
      qz.next_index = n;
      const FlatPoly penalty(c->penalty_func(c->poly, qz));
      const Index m = qz.next_index - n;
      if (n + m > 16) continue;  // a long unary slack: too many assignments
      ++built;
      const bool exact = !relaxation;
      const double least = fractional ? 1e-4 - 1e-12 : 1.0 - 1e-9;
      std::vector<std::int32_t> x(qz.next_index);
      for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
        for (Index i = 0; i < n; ++i) x[i] = kIsing ? 2 * ((bits >> i) & 1u) - 1 : (bits >> i) & 1u;
        double best = std::numeric_limits<double>::infinity();
        for (std::uint32_t y = 0; y < (1u << m); ++y) {
          for (Index j = 0; j < m; ++j) x[n + j] = kIsing ? 2 * ((y >> j) & 1u) - 1 : (y >> j) & 1u;
          best = std::min(best, penalty.Evaluate(x));
        }
        ASSERT_GE(best, -1e-9) << c->str_func(c->poly) << " at " << bits;
        if (exact) {
          ++exact_checked;
          if (holds(values[bits])) {
            EXPECT_NEAR(best, 0.0, 1e-9) << c->str_func(c->poly) << " at " << bits;
          } else {
            EXPECT_GE(best, least) << c->str_func(c->poly) << " at " << bits;
          }
        }
      }
    }
  }
  EXPECT_GT(built, 0);
  EXPECT_GT(exact_checked, 0);
}

// The cases that went wrong with fractional data and with sums of doubles.
TEST(EncodingTest, FractionalDataAreAcceptedAndNeverPenalisedBelowZero) {
  const auto best = [](const BinaryConstraint& c, Index n, std::uint32_t bits) {
    Quadratizer qz;
    qz.next_index = n;
    const BinaryPoly penalty = c.penalty_func(c.poly, qz);
    std::vector<std::int32_t> x(qz.next_index, 0);
    for (Index i = 0; i < n; ++i) x[i] = (bits >> i) & 1u;
    return MinOverAncillary(penalty, x, n, qz.next_index, false);
  };
  const SlackEncoding e = SlackEncoding::kAuto;
  // 0.88 x >= 0.5 holds at x = 1.
  const BinaryConstraint ge = constraint::GreaterEqual(q(0) * 0.88, 0.5, "", e);
  EXPECT_LT(best(ge, 1, 1), best(ge, 1, 0));
  // -1.75 x0 - 2.07 x1 <= -1.8: no negative penalty anywhere.
  const BinaryConstraint le = constraint::LessEqual(q(0) * -1.75 + q(1) * -2.07, -1.8, "", e);
  for (std::uint32_t bits = 0; bits < 4; ++bits) EXPECT_GE(best(le, 2, bits), 0.0);
  // The maximum 0.7 + 2.4 + 0.6 + 0.3 sums to 4, so x = (1, 1, 1, 1) costs nothing.
  const BinaryConstraint sum =
      constraint::GreaterEqual(q(0) * 0.7 + q(1) * 2.4 + q(2) * 0.6 + q(3) * 0.3, 2.0, "", e);
  EXPECT_NEAR(best(sum, 4, 15), 0.0, 1e-12);
  // 2.3 - 0.5 is one unit in the last place below 1.8, yet equal to it.
  const BinaryConstraint eq = constraint::EqualTo(q(0) * 2.3 - 0.5, 1.8, "");
  EXPECT_TRUE(eq.eval_func(eq.poly.Evaluate(std::vector<std::int32_t>{1})));
  EXPECT_NEAR(best(eq, 1, 1), 0.0, 1e-12);
  // The tolerance grows with the numbers only as far as their rounding does:
  // 500 above 1e13 is above it.
  const BinaryConstraint big = constraint::LessEqual(q(0) * 500.0 + 1e13, 1e13, "", e);
  EXPECT_FALSE(big.eval_func(big.poly.Evaluate(std::vector<std::int32_t>{1})));
  EXPECT_GT(best(big, 1, 1), 1.0);
}

// ---- cases, texts and conditions ---------------------------------------------------

TEST(EncodingTest, NonIntegerBoundNeverAdmitsAnInfeasibleValue) {
  const BinaryPoly p = q(0) + q(1) + q(2);
  for (const SlackEncoding e : kEncodings) {
    const BinaryConstraint c = constraint::LessEqual(p, 2.5, "", e);
    EXPECT_EQ(c.str_func(c.poly), "q_0 + q_1 + q_2 <= 2.5");
    Quadratizer qz;
    qz.next_index = 3;
    const BinaryPoly penalty = c.penalty_func(c.poly, qz);
    std::vector<std::int32_t> x(qz.next_index, 0);
    x[0] = x[1] = x[2] = 1;
    EXPECT_GT(MinOverAncillary(penalty, x, 3, qz.next_index, false), 0.5);
  }
}

// Fractional data: the slack steps by the data's resolution from the
// polynomial's constant, so it takes exactly the values p can take inside
// the bounds.
TEST(EncodingTest, FractionalSlackStepsByTheResolution) {
  struct Case {
    std::function<BinaryConstraint()> build;
    Index inputs;
    std::string penalty;
  };
  const auto e = SlackEncoding::kUnary;
  const std::vector<Case> cases = {
      // halves: the slack takes 0, 0.5, 1, 1.5
      {[&] { return constraint::LessEqual(q(0) * 0.5 + q(1) + q(2), 1.5, "", e); }, 3,
       "q_0 q_1 + q_0 q_2 - 0.5 q_0 q_3 - 0.5 q_0 q_4 - 0.5 q_0 q_5 + 2 q_1 q_2 - q_1 q_3 "
       "- q_1 q_4 - q_1 q_5 - q_2 q_3 - q_2 q_4 - q_2 q_5 + 0.5 q_3 q_4 + 0.5 q_3 q_5 "
       "+ 0.5 q_4 q_5 + 0.25 q_0 + q_1 + q_2 + 0.25 q_3 + 0.25 q_4 + 0.25 q_5"},
      // a fractional constant: the slack takes -0.5 and 0.5 only, so the
      // product of the two differences serves, without slack variables
      {[&] { return constraint::LessEqual(q(0) + q(1) + q(2) - 0.5, 1.0, "", e); }, 3,
       "2 q_0 q_1 + 2 q_0 q_2 + 2 q_1 q_2"},
      // no resolution up to the limit: -pi, 1 - pi, 2 - pi, 3 - pi
      {[&] { return constraint::LessEqual(q(0) * -M_PI + q(1), 0.0, "", e); }, 2,
       "- 6.28319 q_0 q_1 + 6.28319 q_0 q_2 + 6.28319 q_0 q_3 + 6.28319 q_0 q_4 - 2 q_1 q_2 "
       "- 2 q_1 q_3 - 2 q_1 q_4 + 2 q_2 q_3 + 2 q_2 q_4 + 2 q_3 q_4 - 9.8696 q_0 + 7.28319 q_1 "
       "- 5.28319 q_2 - 5.28319 q_3 - 5.28319 q_4 + 9.8696"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const BinaryConstraint c = cases[i].build();
    Quadratizer qz;
    qz.next_index = cases[i].inputs;
    EXPECT_EQ(testing::Text(c.penalty_func(c.poly, qz)), cases[i].penalty) << i;
  }
  // A range with no value of the polynomial is refused, as for integer data.
  EXPECT_THROW(
      {
        try {
          constraint::Clamp(q(0) * 0.5 + q(1), 0.1, 0.4, "", e);
        } catch (const std::invalid_argument& x) {
          EXPECT_STREQ(x.what(), constraint::kEmptyGridMessage);
          throw;
        }
      },
      std::invalid_argument);
  // Steps of 1e-6 over a range of 3000 pass 32 bits: far too fine for a
  // penalty beside 3000, refused rather than held to steps of 1.
  EXPECT_THROW(
      {
        try {
          constraint::LessEqual(q(0) * 1e-6 + q(1) * 3000.0, 3000.0, "", SlackEncoding::kBinary);
        } catch (const constraint::PenaltyRefusal& x) {
          EXPECT_STREQ(x.what(),
                       "the values of the polynomial step by 1e-06, too finely beside its "
                       "magnitude 9000 for a penalty in double precision: round the coefficients "
                       "and bounds to a coarser step (scaling does not help)");
          throw;
        }
      },
      constraint::PenaltyRefusal);
  // Data without a step (pi) keep the unit steps from the lower end:
  // 3000 of them, binary weights.
  const BinaryConstraint unit =
      constraint::LessEqual(q(0) * M_PI + q(1) * 3000.0, 3000.0, "", SlackEncoding::kBinary);
  Quadratizer qz;
  qz.next_index = 2;
  (void)unit.penalty_func(unit.poly, qz);
  EXPECT_EQ(qz.next_index - 2, 12u);
}

TEST(EncodingTest, CasesOfTheRangeWorker) {
  const BinaryPoly p = q(0) + q(1) + q(2);
  const SlackEncoding e = SlackEncoding::kAuto;
  // Always satisfied: no condition, zero penalty, the caller's bound shown.
  const BinaryConstraint always = constraint::LessEqual(p, 5.0, "", e);
  EXPECT_FALSE(always.condition);
  EXPECT_TRUE(always.eval_func(1e9));
  Quadratizer qz;
  EXPECT_TRUE(always.penalty_func(always.poly, qz).empty());
  EXPECT_EQ(always.str_func(always.poly), "q_0 + q_1 + q_2 <= 5");
  // At the minimum: linear equality penalty.
  BinaryConstraint at_min = constraint::LessEqual(p, 0.0, "", e);
  at_min.ComputePenalty();
  EXPECT_EQ(testing::Text(*at_min.penalty), "q_0 + q_1 + q_2");
  EXPECT_EQ(at_min.condition->kind, ConditionKind::eq);
  // Width one: the product of the two differences, condition le 1.
  BinaryConstraint one = constraint::LessEqual(p, 1.0, "", e);
  one.ComputePenalty();
  EXPECT_EQ(testing::Text(*one.penalty), "2 q_0 q_1 + 2 q_0 q_2 + 2 q_1 q_2");
  EXPECT_EQ(one.condition->kind, ConditionKind::le);
  // Two-sided: range test, no condition, the clamp text.
  const BinaryConstraint two = constraint::Clamp(p + q(3), 1.0, 2.0, "lbl", e);
  EXPECT_FALSE(two.condition);
  EXPECT_TRUE(two.eval_func(1.5));
  EXPECT_FALSE(two.eval_func(2.5));
  EXPECT_EQ(two.str_func(two.poly), "1 <= q_0 + q_1 + q_2 + q_3 <= 2");
  EXPECT_EQ(two.label, "lbl");
}

TEST(EncodingTest, RangeErrors) {
  const BinaryIntPoly p = qi(0) + qi(1);
  const auto message = [](auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  const auto e = SlackEncoding::kAuto;
  EXPECT_EQ(message([&] { constraint::EqualTo(p, 3, ""); }), constraint::kOutOfRangeMessage);
  EXPECT_EQ(message([&] { constraint::LessEqual(p, -1, "", e); }), constraint::kBelowMinimumMessage);
  EXPECT_EQ(message([&] { constraint::GreaterEqual(p, 3, "", e); }),
            constraint::kAboveMaximumMessage);
  EXPECT_EQ(message([&] { constraint::Clamp(p, 2, 1, "", e); }), constraint::kClampOrderMessage);
  EXPECT_EQ(message([&] { constraint::Clamp(p, -3, -1, "", e); }),
            constraint::kClampBelowMinimumMessage);
  EXPECT_EQ(message([&] { constraint::Clamp(p, 3, 4, "", e); }), constraint::kAboveMaximumMessage);
  EXPECT_EQ(message([&] { constraint::Clamp(q(0) + q(1), 0.2, 0.4, "", e); }),
            constraint::kEmptySlackMessage);
  EXPECT_EQ(message([&] { constraint::LessEqualSelect(s(0) + s(1), 0.0, "", InequalityFormulation::Relaxation, 0.5); }),
            constraint::kIsingRelaxationMessage);
  EXPECT_EQ(message([&] { constraint::LessEqualSelect(s(0) + s(1), -3.0, "", InequalityFormulation::RelaxationLinear, 0.5); }),
            constraint::kBelowMinimumMessage);
  EXPECT_THROW(constraint::ValueRange(qi(0) * testing::kIntMax + qi(1) * testing::kIntMax),
               std::overflow_error);
}

TEST(EncodingTest, IsingSpinSlack) {
  // s0 + s1 <= 0: range [-2, 0], two slack spins, penalty (2p + 2 - s2 - s3)^2.
  const IsingConstraint c = constraint::LessEqual(s(0) + s(1), 0.0, "", SlackEncoding::kBinary);
  Quadratizer qz;
  qz.next_index = 2;
  const IsingPoly penalty = c.penalty_func(c.poly, qz);
  EXPECT_EQ(qz.next_index, 4u);
  EXPECT_EQ(testing::Text(penalty),
            "8 s_0 s_1 - 4 s_0 s_2 - 4 s_0 s_3 - 4 s_1 s_2 - 4 s_1 s_3 + 2 s_2 s_3 + 8 s_0 + 8 s_1 "
            "- 4 s_2 - 4 s_3 + 14");
}

// A slack penalty that could never be generated is refused when the
// constraint is built (nothing is generated here): spin slack whose doubled
// polynomial leaves 32 bits, or more slack variables than the square of the
// penalty can hold in memory.
TEST(EncodingTest, WideSlackRangesAreRefusedWhenBuilt) {
  constexpr std::int32_t k29 = 1 << 29, k30 = 1 << 30;
  const auto e = SlackEncoding::kAuto;
  const auto doubled = [](const char* range) {
    return std::string("overflow: the value range ") + range +
           " of the doubled polynomial of the inequality does not fit in 32-bit integers";
  };
  const auto wide = [](const char* range, const char* count) {
    return std::string("invalid: the admissible range ") + range + " of the inequality needs " +
           count + " ancillary variables, more than fit in memory";
  };
  struct Case {
    std::function<void()> build;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {[&] { constraint::Clamp(si(0) * k30, -k30 + 1, k30 - 1, "", e); },
       doubled("[-2147483648, 2147483648]")},
      {[&] { constraint::LessEqual(si(0) * k30 + si(1), 0, "", e); },
       doubled("[-2147483650, 2147483650]")},
      // one short of 2^30 doubles within 32 bits; two spins
      {[&] { constraint::Clamp(si(0) * (k30 - 1), -k30 + 1, -k30 + 3, "", e); }, "built"},
      {[&] { constraint::Clamp(si(0) * k29, -k29 + 1, k29 - 1, "", e); },
       wide("[-536870911, 536870911]", "1073741822")},
      {[&] { constraint::LessEqual(si(0) * k29, k29 - 1, "", e); },
       wide("[-536870912, 536870911]", "1073741823")},
      {[&] { constraint::GreaterEqual(si(0) * k29, -k29 + 1, "", e); },
       wide("[-536870911, 536870912]", "1073741823")},
      // real data that wide cannot be held by their penalty at all
      {[&] { constraint::Clamp(s(0) * double(k30), -k30 + 1.0, k30 - 1.0, "", e); },
       "invalid: the values of the polynomial step by 1, too finely beside its magnitude "
       "4.29497e+09 for a penalty in double precision: round the coefficients and bounds to a "
       "coarser step (scaling does not help)"},
      {[&] { constraint::Clamp(s(0) * 1000.0, -999.0, 999.0, "", e); }, "built"},
      // binary slack: as many variables as the encoding gives the width
      {[&] { constraint::Clamp(qi(0) * k30, 1, k30 - 1, "", SlackEncoding::kUnary); },
       wide("[1, 1073741823]", "1073741822")},
      {[&] { constraint::Clamp(qi(0) * k30, 1, k30 - 1, "", SlackEncoding::kLinear); },
       wide("[1, 1073741823]", "65535")},
      {[&] { constraint::Clamp(qi(0) * k30, 1, k30 - 1, "", SlackEncoding::kBinary); }, "built"},
      {[&] { constraint::Clamp(qi(0) * k30, 1, k30 - 1, "", e); }, "built"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string outcome = "built";
    try {
      cases[i].build();
    } catch (const std::overflow_error& x) {
      outcome = std::string("overflow: ") + x.what();
    } catch (const std::invalid_argument& x) {
      outcome = std::string("invalid: ") + x.what();
    }
    EXPECT_EQ(outcome, cases[i].outcome) << i;
  }
}

TEST(EncodingTest, Relaxations) {
  using constraint::LinearPenaltyRelaxationTag;
  using constraint::QuadraticPenaltyRelaxationTag;
  Quadratizer qz;
  // Integer coefficients divide with truncation.
  const BinaryIntConstraint lin =
      constraint::LessEqual(qi(0) * 4 + qi(1) * 6 + qi(2) * 2, 6, "", LinearPenaltyRelaxationTag{});
  EXPECT_EQ(testing::Text(lin.penalty_func(lin.poly, qz)), "q_1");
  const BinaryIntConstraint quad =
      constraint::LessEqual(qi(0) + qi(1) + qi(2), 2, "", QuadraticPenaltyRelaxationTag{}, 0.5);
  EXPECT_EQ(testing::Text(quad.penalty_func(quad.poly, qz)),
            "2 q_0 q_1 + 2 q_0 q_2 + 2 q_1 q_2 - q_0 - q_1 - q_2 + 1");
  // greater_equal stores -p with a le condition; its text shows p.
  const BinaryConstraint ge =
      constraint::GreaterEqual(q(0) + q(1) + q(2), 2.0, "", LinearPenaltyRelaxationTag{});
  EXPECT_EQ(testing::Text(ge.poly), "- q_0 - q_1 - q_2");
  EXPECT_EQ(testing::Text(ge.penalty_func(ge.poly, qz)), "- q_0 - q_1 - q_2 + 3");
  EXPECT_EQ(ge.str_func(ge.poly), "q_0 + q_1 + q_2 >= 2");
  EXPECT_EQ(ge.condition->kind, ConditionKind::le);
  EXPECT_EQ(ge.condition->bound, -2.0);
}

}  // namespace
}  // namespace libsorn
