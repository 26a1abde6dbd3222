// Reductions to degree two: exactness by brute force, and the worked cases
// whose coefficients, weights and pair reuse are fixed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/interrupt.hpp"
#include "core/quadratizer.hpp"
#include "test_util.hpp"

namespace libsorn {
namespace {

using testing::Term;

// A polynomial as plain (indices, coefficient) rows for fast evaluation.
struct Flat {
  // An empty index list is the constant term: Eval starts each product from the coefficient, so it
  // adds just that.
  std::vector<std::pair<std::vector<Index>, double>> terms;
  double Eval(const std::vector<int>& x) const {
    double v = 0;
    for (const auto& [idx, c] : terms) {
      double t = c;
      for (const Index i : idx) t *= x[i];
      v += t;
    }
    return v;
  }
};

template <class P>
Flat Flatten(const P& p) {
  // Coefficients become doubles, which hold every 32-bit integer exactly, so integer and real
  // polynomials share one evaluator.
  Flat f;
  for (const auto& [key, c] : p) {
    f.terms.emplace_back(std::vector<Index>(key.begin(), key.end()), static_cast<double>(c));
  }
  return f;
}

// For every assignment of the variables 0..n-1, the reduced polynomial
// minimised over its other variables (n..total-1) equals the original.
template <class P>
void ExpectExact(const P& original, const P& reduced, Index n, Index total) {
  // The inner loop runs 2^(total - n) times for each of the 2^n outer assignments, so the number
  // of ancillaries has to stay small.
  ASSERT_LE(total - n, 20u) << "too many ancillary variables to enumerate";
  const bool ising = P::kIsIsing;
  const Flat orig = Flatten(original);
  const Flat red = Flatten(reduced);
  for (const auto& [idx, c] : red.terms) {
    // Checks that the result really is quadratic and, with the index check below, that Eval never
    // reads past x.
    ASSERT_LE(idx.size(), 2u);
    for (const Index i : idx) ASSERT_LT(i, total);
  }
  std::vector<int> x(total);
  // Bit i of the counter becomes variable i: 0 or 1 for binary variables, -1 or +1 for spins.
  const auto value = [ising](std::uint64_t bits, Index i) {
    const int b = static_cast<int>((bits >> i) & 1);
    return ising ? 2 * b - 1 : b;
  };
  for (std::uint64_t a = 0; a < (std::uint64_t{1} << n); ++a) {
    for (Index i = 0; i < n; ++i) x[i] = value(a, i);
    // Ancillary slots of x may still hold values from the previous round; the original has no
    // variable at n or above, so they do not matter here.
    const double target = orig.Eval(x);
    double best = std::numeric_limits<double>::infinity();
    const Index m = total - n;
    for (std::uint64_t b = 0; b < (std::uint64_t{1} << m); ++b) {
      // Ancillaries take the indices directly after the original variables, so bit k of b drives
      // x[n + k].
      for (Index k = 0; k < m; ++k) x[n + k] = value(b, k);
      best = std::min(best, red.Eval(x));
    }
    // Equality is needed both ways: a smaller minimum would make the assignment look cheaper than
    // it is, a larger one would mean that no choice of ancillaries reaches the true value.
    ASSERT_NEAR(best, target, 1e-9) << "assignment " << a;
  }
}

template <class P>
P TermOfDegree(std::size_t d, typename P::Coef c) {
  // The term uses exactly the variables 0..d-1, which makes d the first free index for
  // ancillaries.
  std::vector<Index> idx(d);
  for (std::size_t i = 0; i < d; ++i) idx[i] = static_cast<Index>(i);
  P p;
  p.AddTerm(typename P::Key(idx), c);
  return p;
}

// ---- binary: every method, both signs, degrees 3..10 ----------------------

struct ExactCase {
  // One parameter set; the sign is +1 or -1 and the magnitude is supplied by CheckBinaryExact.
  std::int32_t method;
  std::size_t degree;
  int sign;
};

class BinaryExactness : public ::testing::TestWithParam<ExactCase> {};

template <class C>
void CheckBinaryExact(const ExactCase& e, C magnitude) {
  using P = Poly<Binary, C>;
  const P term = TermOfDegree<P>(e.degree, static_cast<C>(e.sign * magnitude));
  Quadratizer q(e.method);
  // The counter must start past the term's own variables, or an ancillary would coincide with one
  // of them. After the reduction it is one past the last ancillary, which is the total that
  // ExpectExact enumerates up to.
  q.next_index = static_cast<Index>(e.degree);
  const P reduced = PenaltyQuadratizer(term, q);
  ExpectExact(term, reduced, static_cast<Index>(e.degree), q.next_index);
}

TEST_P(BinaryExactness, MinimumOverAncillariesIsTheTerm) {
  // The same case runs with real and with integer coefficients, since the two are separate
  // template instantiations.
  CheckBinaryExact<double>(GetParam(), 2.5);
  CheckBinaryExact<std::int32_t>(GetParam(), 3);
}

// 5 methods, 8 degrees and 2 signs make 80 cases.
std::vector<ExactCase> BinaryCases() {
  std::vector<ExactCase> cases;
  for (const std::int32_t method : {0, 1, 2, 3, 4})
    for (std::size_t d = 3; d <= 10; ++d)
      for (const int sign : {1, -1}) cases.push_back({method, d, sign});
  return cases;
}
INSTANTIATE_TEST_SUITE_P(AllMethods, BinaryExactness, ::testing::ValuesIn(BinaryCases()),
                         [](const auto& test_info) {
                           // Test names must be unique and may not contain a minus sign, so the
                           // sign is spelled out, as in m0_d3_neg.
                           return "m" + std::to_string(test_info.param.method) + "_d" +
                                  std::to_string(test_info.param.degree) +
                                  (test_info.param.sign > 0 ? "_pos" : "_neg");
                         });

// The general loops serve degree 7 and above; run them on the low degrees too
// and check that they agree with the fixed-degree bodies term for term.
class BinaryGeneralLoops : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BinaryGeneralLoops, ExactAndEqualToFixedBodies) {
  using P = BinaryPoly;
  const std::size_t d = GetParam();
  const auto n = static_cast<Index>(d);
  for (const double c : {-2.5, 2.5}) {
    const P term = TermOfDegree<P>(d, c);
    // A reference into term, which therefore has to outlive both reductions.
    const Binary& key = term.begin()->first;
    Quadratizer general;
    general.next_index = n;
    P by_loops;
    if (c < 0) {
      detail::ReduceNegativeTermGeneral(key, c, by_loops, general);
    } else {
      detail::ReducePositiveTermGeneral(key, c, by_loops, general);
    }
    ExpectExact(term, by_loops, n, general.next_index);

    Quadratizer dispatched;
    // Both runs start from the same index, so their ancillaries get equal numbers and the results
    // can be compared term by term.
    dispatched.next_index = n;
    P by_dispatch;
    if (c < 0) {
      ReduceNegativeTerm(key, c, by_dispatch, dispatched);
    } else {
      ReducePositiveTerm(key, c, by_dispatch, dispatched);
    }
    EXPECT_EQ(by_dispatch, by_loops);
    EXPECT_EQ(dispatched.next_index, general.next_index);
  }
}
// The end of Range is exclusive, so this covers degrees 3 to 10.
INSTANTIATE_TEST_SUITE_P(Degrees, BinaryGeneralLoops, ::testing::Range<std::size_t>(3, 11));

// Several terms sharing pairs: the weights must cover every term that used
// a pair, whichever term made it.
TEST(BinaryQuadratize, SharedPairsStayExactForEveryMethod) {
  BinaryPoly p;
  p.AddTerm(Binary{0, 1, 2}, 3.0);
  p.AddTerm(Binary{0, 1, 3}, -5.0);
  p.AddTerm(Binary{0, 1, 2, 3}, 2.0);
  p.AddTerm(Binary{1, 2, 4, 5}, -1.5);
  p.AddTerm(Binary{2, 3, 4}, 4.0);
  p.AddTerm(Binary{0, 1}, 1.0);
  p.AddTerm(Binary{3}, -0.5);
  // Method 3 is left out because it selects the same routine as 0, which
  // MethodValuesSelectTheirRoutine checks.
  for (const std::int32_t method : {0, 1, 2, 4}) {
    SCOPED_TRACE(method);
    Quadratizer q(method);
    // The terms use variables 0 to 5, so 6 is the first free index.
    q.next_index = 6;
    const BinaryPoly reduced = PenaltyQuadratizer(p, q);
    ExpectExact(p, reduced, 6, q.next_index);
  }
}

TEST(BinaryQuadratize, QuadraticInputIsReturnedUnchanged) {
  BinaryPoly p;
  p.AddTerm(Binary{0, 1}, 2.0);
  p.AddTerm(Binary{2}, -1.0);
  p.AddTerm(Binary{}, 4.0);
  for (const std::int32_t method : {0, 1, 2, 3, 4}) {
    Quadratizer q(method);
    q.next_index = 3;
    EXPECT_EQ(PenaltyQuadratizer(p, q), p);
    // With nothing to reduce, no ancillary is drawn and no pair is recorded, whichever method is
    // chosen.
    EXPECT_EQ(q.next_index, 3u);
    EXPECT_TRUE(q.substitutions.empty());
    EXPECT_TRUE(PenaltyQuadratizer(BinaryPoly(), q).empty());
  }
}

// w (x_i x_j - 2 x_i y - 2 x_j y + 3 y)
template <class P>
P Rosenberg(Index i, Index j, Index y, typename P::Coef w) {
  // The penalty is 0 exactly when y = x_i x_j and at least w otherwise. With x_i = x_j = 1, y = 1
  // gives 1 - 2 - 2 + 3 = 0 and y = 0 gives 1; with only x_i = 1, y = 1 gives -2 + 3 = 1; with
  // both 0, y = 1 gives 3.
  P p;
  p.AddTerm(Binary{i, j}, w);
  p.AddTerm(Binary{i, y}, -2 * w);
  p.AddTerm(Binary{j, y}, -2 * w);
  p.AddTerm(Binary{y}, 3 * w);
  return p;
}

TEST(BinaryQuadratize, SubstitutionWeightsAndPairReuse) {
  Quadratizer q(1);
  q.next_index = 3;
  const BinaryPoly first = QuadratizeMethod1(Term<BinaryPoly>(2.0, {0, 1, 2}), q);
  // Pair (0, 1) becomes variable 3, which leaves 2 x_2 x_3. The penalty weight is the coefficient
  // 2 times the default multiplier 1.01, so 2.02.
  BinaryPoly expected = Term<BinaryPoly>(2.0, {2, 3}) + Rosenberg<BinaryPoly>(0, 1, 3, 2 * 1.01);
  EXPECT_EQ(first, expected);
  EXPECT_EQ(q.next_index, 4u);
  ASSERT_EQ(q.substitutions.size(), 1u);
  EXPECT_EQ(q.substitutions.at({0, 1}), 3u);

  // A later call with the same quadratizer reuses the pair, also in a
  // quadratic term, and weights it by its own terms.
  const BinaryPoly again = QuadratizeMethod1(Term<BinaryPoly>(5.0, {0, 1}), q);
  EXPECT_EQ(again, Term<BinaryPoly>(5.0, {3}) + Rosenberg<BinaryPoly>(0, 1, 3, 5 * 1.01));
  EXPECT_EQ(q.next_index, 4u);
  // The queue form leaves quadratic terms alone.
  Quadratizer q4 = q;
  EXPECT_EQ(QuadratizeMethod4(Term<BinaryPoly>(5.0, {0, 1}), q4), Term<BinaryPoly>(5.0, {0, 1}));

  // Method 2 keeps a negative quadratic term, substitutes a positive one.
  EXPECT_EQ(QuadratizeMethod2(Term<BinaryPoly>(-4.0, {0, 1}), q), Term<BinaryPoly>(-4.0, {0, 1}));
  // The quadratizer still maps (0, 1) to 3 from the first call, so the positive term uses 3 and
  // not a new index.
  EXPECT_EQ(QuadratizeMethod2(Term<BinaryPoly>(4.0, {0, 1}), q),
            Term<BinaryPoly>(4.0, {3}) + Rosenberg<BinaryPoly>(0, 1, 3, 4 * 1.01));
}

TEST(BinaryQuadratize, PairWeightIsTheLargerSignSum) {
  Quadratizer q(1);
  q.next_index = 4;
  BinaryPoly p = Term<BinaryPoly>(3.0, {0, 1, 2}) + Term<BinaryPoly>(-5.0, {0, 1, 3});
  const BinaryPoly r = QuadratizeMethod1(p, q);
  EXPECT_EQ(q.next_index, 5u);
  // Pair (0, 1) serves coefficients 3 and -5. Positive and negative ones are summed apart, giving
  // 3 and 5, and the larger sets the weight 5 * 1.01 = 5.05; neither the net -2 nor the total 8 is
  // used.
  const BinaryPoly expected = Term<BinaryPoly>(3.0, {2, 4}) + Term<BinaryPoly>(-5.0, {3, 4}) +
                              Rosenberg<BinaryPoly>(0, 1, 4, 5 * 1.01);
  EXPECT_EQ(r, expected);
}

TEST(BinaryQuadratize, IntegerWeightsTruncate) {
  Quadratizer q(1);
  q.next_index = 3;
  const BinaryIntPoly r = QuadratizeMethod1(Term<BinaryIntPoly>(1, {0, 1, 2}), q);
  // 1 * 1.01 is cut to the integer weight 1.
  EXPECT_EQ(r, Term<BinaryIntPoly>(1, {2, 3}) + Rosenberg<BinaryIntPoly>(0, 1, 3, 1));
}

TEST(BinaryQuadratize, MethodValuesSelectTheirRoutine) {
  BinaryPoly p = Term<BinaryPoly>(1.0, {0, 1, 2, 3}) + Term<BinaryPoly>(-2.0, {1, 2, 4});
  // Each run gets a fresh quadratizer, because the counter and the recorded pairs carry over from
  // call to call and would change the ancillaries of the next result.
  const auto run = [&p](std::int32_t method) {
    Quadratizer q(method);
    q.next_index = 5;
    return PenaltyQuadratizer(p, q);
  };
  const auto with = [&p](auto routine) {
    Quadratizer q;
    q.next_index = 5;
    return routine(p, q);
  };
  const BinaryPoly by_default = with(QuadratizeDefault<double>);
  // Values without a routine of their own, such as 7 and -1, fall back to the default instead of
  // being refused.
  for (const std::int32_t method : {0, 3, 7, -1}) EXPECT_EQ(run(method), by_default) << method;
  EXPECT_EQ(run(1), with(QuadratizeMethod1<double>));
  EXPECT_EQ(run(2), with(QuadratizeMethod2<double>));
  EXPECT_EQ(run(4), with(QuadratizeMethod4<double>));
  // Shows that the polynomial can tell routines apart; if all gave the same result, the equalities
  // above would prove little.
  EXPECT_NE(run(1), by_default);
}

TEST(BinaryQuadratize, DegreeThreeWorkedTerms) {
  Quadratizer q;
  q.next_index = 3;
  BinaryPoly r;
  // The result is the three pairs - (x_0 + x_1 + x_2) y + y. For all ones, y = 1 gives 3 - 3 + 1 =
  // 1; for two ones, y = 1 gives 1 - 2 + 1 = 0, as the cubic term requires.
  ReducePositiveTerm(Binary{0, 1, 2}, 1.0, r, q);
  BinaryPoly expected;
  for (const auto& [i, j] : {std::pair<Index, Index>{0, 1}, {0, 2}, {1, 2}})
    expected.AddTerm(Binary{i, j}, 1.0);
  for (const Index i : {0u, 1u, 2u}) expected.AddTerm(Binary{i, 3}, -1.0);
  expected.AddTerm(Binary{3}, 1.0);
  EXPECT_EQ(r, expected);
  EXPECT_EQ(q.next_index, 4u);

  BinaryIntPoly n;
  q.next_index = 3;
  // The result is -2 y (x_0 + x_1 + x_2) + 4 y. All ones give -6 + 4 = -2 at y = 1; with two ones
  // or fewer y = 0 is already a minimum, with value 0.
  ReduceNegativeTerm(Binary{0, 1, 2}, -2, n, q);
  BinaryIntPoly expected_n;
  for (const Index i : {0u, 1u, 2u}) expected_n.AddTerm(Binary{i, 3}, -2);
  expected_n.AddTerm(Binary{3}, 4);
  EXPECT_EQ(n, expected_n);
}

TEST(BinaryQuadratize, ProducedTermsCancelAgainstInput) {
  BinaryIntPoly p = Term<BinaryIntPoly>(3, {0, 1, 2}) + Term<BinaryIntPoly>(-3, {0, 1});
  Quadratizer q;
  q.next_index = 3;
  // The reduction of the cubic term adds 3 x_0 x_1, which meets the input's -3 x_0 x_1; the key
  // must then disappear and not stay behind with coefficient 0.
  EXPECT_FALSE(QuadratizeDefault(p, q).Contains(Binary{0, 1}));
}

TEST(BinaryQuadratize, LongTermGrowsTheScratchList) {
  const std::size_t d = 300;
  const BinaryPoly term = TermOfDegree<BinaryPoly>(d, 1.0);
  Quadratizer q;
  q.next_index = static_cast<Index>(d);
  const BinaryPoly r = QuadratizeDefault(term, q);
  // A positive term of degree d takes (d - 1) / 2 ancillaries, rounded down: 149 for 300.
  const std::size_t k = (d - 1) / 2;
  EXPECT_EQ(q.next_index, d + k);
  // All pairs of variables, one linear term per ancillary, and each ancillary coupled to each
  // variable: 44850 + 149 + 44700 = 89699 terms.
  EXPECT_EQ(r.size(), d * (d - 1) / 2 + k + k * d);
  // A later short term reuses the list.
  Quadratizer q2;
  q2.next_index = 3;
  // Three pairs, three couplings to the ancillary and its linear term make 7.
  EXPECT_EQ(QuadratizeDefault(TermOfDegree<BinaryPoly>(3, 1.0), q2).size(), 7u);
}

TEST(BinaryQuadratize, IntegerCoefficientsNeverWrap) {
  Quadratizer q;
  q.next_index = 4;
  // The positive degree-4 reduction multiplies by 3.
  EXPECT_THROW(QuadratizeDefault(Term<BinaryIntPoly>(1 << 30, {0, 1, 2, 3}), q),
               std::overflow_error);
  Quadratizer q1(1);
  q1.next_index = 3;
  // The coefficient is already the largest 32-bit value, so neither 1.01 times it nor the
  // penalty's factors 2 and 3 can fit.
  EXPECT_THROW(QuadratizeMethod1(Term<BinaryIntPoly>(testing::kIntMax, {0, 1, 2}), q1),
               std::overflow_error);
}

// ---- substituion_multiplier -------------------------------------------------

TEST(SubstitutionMultiplier, AcceptsOnlyFiniteValuesOfAtLeastOne) {
  // The multiplier is shared by the whole process, and other tests here expect weights built with
  // 1.01, so this test sets it back after each change.
  ASSERT_DOUBLE_EQ(substituion_multiplier(), 1.01);
  for (const double bad : {0.0, 0.5, 0.999, -2.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(set_substituion_multiplier(bad), std::invalid_argument) << bad;
    // A refused value must leave the previous multiplier in force.
    EXPECT_DOUBLE_EQ(substituion_multiplier(), 1.01);
  }
  set_substituion_multiplier(2.0);
  Quadratizer q(1);
  q.next_index = 3;
  const BinaryPoly r = QuadratizeMethod1(Term<BinaryPoly>(2.0, {0, 1, 2}), q);
  set_substituion_multiplier(1.01);
  // With multiplier 2.0 the weight is 2 * 2.0 = 4.0.
  EXPECT_EQ(r, Term<BinaryPoly>(2.0, {2, 3}) + Rosenberg<BinaryPoly>(0, 1, 3, 4.0));
  // The bound itself is accepted.
  set_substituion_multiplier(1.0);
  EXPECT_DOUBLE_EQ(substituion_multiplier(), 1.0);
  set_substituion_multiplier(1.01);
}

// ---- the variable counter -----------------------------------------------------

TEST(QuadratizerTest, CounterRefusesToWrap) {
  Quadratizer q(3);
  EXPECT_EQ(q.method, 3);
  // The largest index is never handed out: stepping past it would wrap the counter to 0. The last
  // usable index is therefore one below it.
  q.next_index = std::numeric_limits<Index>::max() - 1;
  EXPECT_EQ(q.NewIndex(), std::numeric_limits<Index>::max() - 1);
  EXPECT_THROW(q.NewIndex(), std::overflow_error);
  // The refusal leaves the counter where it was, so later calls are refused as well.
  EXPECT_EQ(q.next_index, std::numeric_limits<Index>::max());

  // A reduction at the limit refuses instead of reusing index 0.
  Quadratizer full;
  full.next_index = std::numeric_limits<Index>::max();
  EXPECT_THROW(QuadratizeDefault(Term<BinaryPoly>(1.0, {0, 1, 2}), full), std::overflow_error);
  EXPECT_THROW(QuadratizeIsing(Term<IsingPoly>(1.0, {0, 1, 2}), full), std::overflow_error);
}

// ---- Ising ----------------------------------------------------------------------

class IsingExactness : public ::testing::TestWithParam<std::tuple<std::size_t, int>> {};

template <class C>
void CheckIsingExact(std::size_t d, C c) {
  using P = Poly<Ising, C>;
  const auto n = static_cast<Index>(d);
  const P term = TermOfDegree<P>(d, c);
  // Refers into term, which stays alive until the general loops below have used it.
  const Ising& key = term.begin()->first;

  Quadratizer q(1);  // the method is not read for Ising polynomials
  q.next_index = n;
  const P reduced = PenaltyQuadratizer(term, q);
  ExpectExact(term, reduced, n, q.next_index);

  Quadratizer general;
  general.next_index = n;
  P by_loops;
  detail::QuadratizeIsingTermGeneral(key, c, by_loops, general);
  ExpectExact(term, by_loops, n, general.next_index);
  // PenaltyQuadratizer and the general loops must produce identical terms, on top of both being
  // exact.
  EXPECT_EQ(by_loops, reduced);
  EXPECT_EQ(general.next_index, q.next_index);
}

TEST_P(IsingExactness, MinimumOverAncillariesIsTheTerm) {
  // The sign is a plain factor, so each degree is tried with 1.5 and -1.5 as reals and with 3 and
  // -3 as integers.
  const auto [d, sign] = GetParam();
  CheckIsingExact<double>(d, sign * 1.5);
  CheckIsingExact<std::int32_t>(d, sign * 3);
}
INSTANTIATE_TEST_SUITE_P(Degrees, IsingExactness,
                         ::testing::Combine(::testing::Range<std::size_t>(3, 11),
                                            ::testing::Values(1, -1)));

TEST(IsingQuadratize, WorkedTermsOfBothForms) {
  Quadratizer q;
  q.next_index = 10;
  // The expected form for 3 s_0 s_1 s_2 can be checked by hand. All spins +1 give 9 + 9 + 9 - 18 y
  // - 6 y, which is 3 at y = +1; all spins -1 give 9 - 9 + 9 + 18 y - 6 y, which is -3 at y = -1.
  const IsingIntPoly a = QuadratizeIsing(Term<IsingIntPoly>(3, {0, 1, 2}), q);
  IsingIntPoly expected_a;
  expected_a.AddTerm(Ising{}, 9);
  for (const Index i : {0u, 1u, 2u}) {
    expected_a.AddTerm(Ising{i}, 3);
    expected_a.AddTerm(Ising{i, 10}, -6);
  }
  for (const auto& [i, j] : {std::pair<Index, Index>{0, 1}, {0, 2}, {1, 2}})
    expected_a.AddTerm(Ising{i, j}, 3);
  expected_a.AddTerm(Ising{10}, -6);
  EXPECT_EQ(a, expected_a);
  EXPECT_EQ(q.next_index, 11u);

  // Form B of degree 4: the ancillary's linear factor is 0 and gives no term.
  q.next_index = 4;
  const IsingPoly b = QuadratizeIsing(Term<IsingPoly>(0.5, {0, 1, 2, 3}), q);
  EXPECT_EQ(q.next_index, 5u);
  EXPECT_FALSE(b.Contains(Ising{4}));
  EXPECT_DOUBLE_EQ(b.Coefficient(Ising{}), 1.5);
  EXPECT_DOUBLE_EQ(b.Coefficient(Ising{0, 4}), -1.0);
  // The constant, six pairs and four couplings to the ancillary; no spin has a linear term in this
  // form.
  EXPECT_EQ(b.size(), 1u + 6u + 4u);
}

TEST(IsingQuadratize, SharedVariablesGetDistinctAncillaries) {
  IsingPoly p = Term<IsingPoly>(1.0, {0, 1, 2}) + Term<IsingPoly>(1.0, {0, 1, 3});
  Quadratizer q(1);
  q.next_index = 4;
  const IsingPoly r = QuadratizeIsing(p, q);
  // Each term takes its own ancillary, 4 and 5, although both contain the pair (0, 1), and no pair
  // is recorded for reuse.
  EXPECT_EQ(q.next_index, 6u);
  EXPECT_TRUE(q.substitutions.empty());
  // Each term contributes 1 to this pair, and the contributions add up.
  EXPECT_DOUBLE_EQ(r.Coefficient(Ising{0, 1}), 2.0);
  ExpectExact(p, r, 4, q.next_index);

  IsingIntPoly cancel = Term<IsingIntPoly>(3, {0, 1, 2}) + Term<IsingIntPoly>(-3, {0, 1});
  q.next_index = 3;
  EXPECT_FALSE(QuadratizeIsing(cancel, q).Contains(Ising{0, 1}));
}

TEST(IsingQuadratize, LetterIsTheCurrentIsingSymbol) {
  IsingPoly p = Term<IsingPoly>(1.0, {0, 1, 2});
  p.set_symbol('z');
  Quadratizer q;
  q.next_index = 3;
  // The letter of the input is not carried over to the result.
  EXPECT_EQ(QuadratizeIsing(p, q).symbol(), IsingSymbol);
}

TEST(IsingQuadratize, IntegerMagnitudeNeverWraps) {
  Quadratizer q;
  q.next_index = 3;
  // The magnitude of the smallest 32-bit integer is 2^31, one more than the largest. The second
  // case, 2^30, fits itself, but a cubic term's couplings are twice its coefficient, which is 2^31
  // again.
  EXPECT_THROW(QuadratizeIsing(Term<IsingIntPoly>(testing::kIntMin, {0, 1, 2}), q),
               std::overflow_error);
  EXPECT_THROW(QuadratizeIsing(Term<IsingIntPoly>(1 << 30, {0, 1, 2}), q), std::overflow_error);
}

// ---- a call nested in the Ctrl-C hook ---------------------------------------

// The hook may run host code (a Python signal handler) that quadratizes a
// term of its own on the same thread while the outer reduction is half done:
// each must use scratch lists of its own, so the outer result is the one
// made without the nested call, for every method and both term kinds.
TEST(NestedQuadratization, AHookThatQuadratizesLeavesTheOuterResultAlone) {
  for (std::int32_t method = 0; method <= 4; ++method) {
    for (const double c : {-2.5, 2.5}) {
      // One long term and enough short ones for the loop over terms to poll.
      BinaryPoly outer = TermOfDegree<BinaryPoly>(600, c);
      for (Index i = 0; i < 20000; ++i) outer.AddTerm(Binary{i, i + 1, i + 7}, i % 3 == 0 ? -1.0 : 2.0);
      // The counter keeps its starting value here and in the hooked run, so the two can be
      // compared directly.
      Quadratizer plain(method);
      const BinaryPoly expected = PenaltyQuadratizer(outer, plain);
      // The hook is installed as a plain function, so its lambda cannot capture; a static can be
      // used without capturing. It survives from one round to the next and is therefore reset.
      static int nested = 0;
      nested = 0;
      SetInterruptHook([] {
        ++nested;
        // Successive calls rotate through the five methods and alternate the sign, so the nested
        // work takes different paths.
        Quadratizer inner(static_cast<std::int32_t>(nested % 5));
        (void)PenaltyQuadratizer(TermOfDegree<BinaryPoly>(9, nested % 2 ? 3.0 : -3.0), inner);
        (void)PenaltyQuadratizer(TermOfDegree<IsingPoly>(9, 3.0), inner);
      });
      Quadratizer hooked(method);
      const BinaryPoly got = PenaltyQuadratizer(outer, hooked);
      SetInterruptHook(nullptr);
      // Without this check the comparison would also pass if the hook had never run.
      EXPECT_GT(nested, 0) << "method " << method;
      EXPECT_EQ(got, expected) << "method " << method << ", c " << c;
      EXPECT_EQ(hooked.next_index, plain.next_index);
    }
  }
  // The Ising routine has scratch use of its own to protect. The method is not read for these
  // polynomials, so one pass is enough, again with nested terms of both kinds.
  IsingPoly outer = TermOfDegree<IsingPoly>(700, 2.0);
  for (Index i = 0; i < 20000; ++i) outer.AddTerm(Ising{i, i + 1, i + 7}, i % 3 == 0 ? -1.0 : 2.0);
  Quadratizer plain;
  const IsingPoly expected = PenaltyQuadratizer(outer, plain);
  SetInterruptHook([] {
    Quadratizer inner;
    (void)PenaltyQuadratizer(TermOfDegree<IsingPoly>(9, -3.0), inner);
    (void)PenaltyQuadratizer(TermOfDegree<BinaryPoly>(9, 3.0), inner);
  });
  Quadratizer hooked;
  const IsingPoly got = PenaltyQuadratizer(outer, hooked);
  SetInterruptHook(nullptr);
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace libsorn
