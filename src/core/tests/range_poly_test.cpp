#include "core/range_poly.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/interrupt.hpp"
#include "core/interruptible.hpp"
#include "core/merge_term.hpp"
#include "core/tests/test_util.hpp"

namespace libsorn::range_poly {
namespace {

using libsorn::testing::kIntMax;
using libsorn::testing::q;
using libsorn::testing::qi;
using libsorn::testing::s;
using libsorn::testing::si;
using libsorn::testing::Term;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

std::vector<std::int64_t> Values(const IntRange& r) {
  std::vector<std::int64_t> out;
  for (std::uint64_t k = 0; k < r.size(); ++k) out.push_back(r[k]);
  return out;
}

struct RangeCase {
  std::int32_t start, stop, step;
  std::vector<std::int64_t> values;
};

TEST(IntRangeTest, ValuesStopStrictlyBeforeStopInTheStepDirection) {
  const std::vector<RangeCase> cases = {
      {0, 3, 1, {0, 1, 2}},
      {2, 8, 3, {2, 5}},
      {5, 0, -2, {5, 3, 1}},
      {0, 5, -1, {}},
      {4, 4, 1, {}},
      {5, 2, 1, {}},
      {-2, 2, 1, {-2, -1, 0, 1}},
      // 64-bit arithmetic: the sums near the limits do not wrap.
      {kMin, kMax, kMax, {kMin, -1, kMax - 1}},
      {kMax - 1, kMax, 5, {kMax - 1}},
      {kMax, kMin, kMin, {kMax, -1}},
  };
  for (const auto& c : cases) {
    const IntRange r(c.start, c.stop, c.step);
    EXPECT_EQ(Values(r), c.values) << c.start << ", " << c.stop << ", " << c.step;
  }
}

TEST(IntRangeTest, ZeroStepIsRefused) {
  try {
    IntRange(0, 5, 0);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), kZeroStepMessage);
  }
}

TEST(IntRangeTest, NegativeValuesHaveNoVariableIndex) {
  EXPECT_EQ(IntRange(3, 0, -1).Indices(), (std::vector<Index>{3, 2, 1}));
  EXPECT_TRUE(IntRange(-5, -10, 1).Indices().empty());  // no value, nothing to refuse
  EXPECT_THROW(IntRange(-1, 1, 1).Indices(), std::overflow_error);
  EXPECT_THROW(IntRange(2, -3, -2).Indices(), std::overflow_error);  // last value -2
}

// The class forms, over indices with a repeat where it matters.
TEST(SetFoldTest, OfVariables) {
  const std::vector<Index> three = {0, 1, 2};
  EXPECT_EQ((SetFold<SetOp::kSum, BinaryPoly>::OfVariables(std::vector<Index>{2, 2, 7})),
            q(2) * 2 + q(7));
  EXPECT_EQ((SetFold<SetOp::kSum, IsingPoly>::OfVariables(std::vector<Index>{2, 2})), s(2) * 2);
  EXPECT_EQ((SetFold<SetOp::kProduct, IsingIntPoly>::OfVariables(std::vector<Index>{2, 2, 5})),
            si(5));
  EXPECT_EQ((SetFold<SetOp::kProduct, IsingPoly>::OfVariables(std::vector<Index>{3, 3})),
            IsingPoly::One());
  EXPECT_EQ((SetFold<SetOp::kProduct, BinaryPoly>::OfVariables(std::vector<Index>{2, 2, 5})),
            q(2) * q(5));
  EXPECT_EQ((SetFold<SetOp::kIntersection, BinaryPoly>::OfVariables({})), BinaryPoly::One());
  EXPECT_EQ((SetFold<SetOp::kUnion, BinaryPoly>::OfVariables(three)),
            q(0) + q(1) + q(2) - q(0) * q(1) - q(0) * q(2) - q(1) * q(2) + q(0) * q(1) * q(2));
  EXPECT_EQ((SetFold<SetOp::kSymmetricDifference, BinaryIntPoly>::OfVariables(three)),
            qi(0) + qi(1) + qi(2) - qi(0) * qi(1) * 2 - qi(0) * qi(2) * 2 - qi(1) * qi(2) * 2 +
                qi(0) * qi(1) * qi(2) * 4);
  EXPECT_EQ((SetFold<SetOp::kUnion, BinaryPoly>::OfVariables(std::vector<Index>{0, 0})), q(0));
  EXPECT_TRUE(
      (SetFold<SetOp::kSymmetricDifference, BinaryPoly>::OfVariables(std::vector<Index>{0, 0}))
          .empty());
  EXPECT_EQ(
      (SetFold<SetOp::kSymmetricDifference, BinaryPoly>::OfVariables(std::vector<Index>{0, 1, 0})),
      q(1));
}

// Folding p1..pn as Start, Fold(p2..pn), Finish(p1).
template <SetOp kOp, class P>
P FoldAll(std::vector<P> operands) {
  using F = SetFold<kOp, P>;
  typename F::Acc acc = F::Start();
  for (std::size_t k = 1; k < operands.size(); ++k) F::Fold(acc, operands[k]);
  return F::Finish(std::move(acc), operands[0]);
}

TEST(SetFoldTest, FoldsAreThePolynomialIdentities) {
  const BinaryPoly a = q(0) * 2;
  const BinaryPoly b = q(1) * 2;
  EXPECT_EQ((FoldAll<SetOp::kUnion, BinaryPoly>({a, b})), a + b - a * b);
  EXPECT_EQ((FoldAll<SetOp::kSymmetricDifference, BinaryPoly>({a, b})), a + b - a * b * 2);
  EXPECT_EQ((FoldAll<SetOp::kIntersection, BinaryPoly>({a, b})), a * b);
  EXPECT_EQ((FoldAll<SetOp::kProduct, BinaryIntPoly>({qi(0), qi(0) + 1})), qi(0) * 2);
  EXPECT_EQ((FoldAll<SetOp::kSum, IsingPoly>({s(0), s(1), s(2)})), s(0) + s(1) + s(2));
  // The first operand comes last: x + (-x) leaves no term.
  EXPECT_TRUE((FoldAll<SetOp::kSum, BinaryPoly>({q(0), -q(0)})).empty());
  const BinaryIntPoly same = qi(0);
  EXPECT_EQ((FoldAll<SetOp::kUnion, BinaryIntPoly>({same, same})), same);
  EXPECT_TRUE((FoldAll<SetOp::kSymmetricDifference, BinaryIntPoly>({same, same})).empty());
}

TEST(SetFoldTest, IntegerOverflowIsRaisedNotWrapped) {
  // Only the total decides: the partial sum kIntMax + 1 is no refusal.
  const BinaryIntPoly max = Term<BinaryIntPoly>(kIntMax, {0});
  EXPECT_EQ((FoldAll<SetOp::kSum, BinaryIntPoly>({-qi(0), max, qi(0)})), max);
  EXPECT_THROW((FoldAll<SetOp::kSum, BinaryIntPoly>({qi(0), max})), std::overflow_error);
  EXPECT_THROW((FoldAll<SetOp::kProduct, IsingIntPoly>({Term<IsingIntPoly>(kIntMax, {0}), si(1) * 2})),
               std::overflow_error);
  // Products too: kIntMax * 2 x0 leaves 32 bits, times (1 - x0) it is 0.
  EXPECT_TRUE((FoldAll<SetOp::kProduct, BinaryIntPoly>({qi(0) * 2, BinaryIntPoly(kIntMax), 1 - qi(0)})).empty());
  EXPECT_TRUE((FoldAll<SetOp::kIntersection, BinaryIntPoly>({qi(0) * 2, BinaryIntPoly(kIntMax), 1 - qi(0)})).empty());
  PolySum<BinaryIntPoly> pairs;
  pairs.AddProduct(BinaryIntPoly(1 << 16), BinaryIntPoly(1 << 16));
  pairs.AddProduct(BinaryIntPoly(1 << 16), BinaryIntPoly(-(1 << 15)) * 2);
  EXPECT_TRUE(std::move(pairs).Take().empty());
}

TEST(MultiplyByMonomialTest, MergesTermsAndKeepsTheLetter) {
  BinaryPoly p = q(1) - q(1) * q(2);
  p.set_symbol('z');
  MultiplyAssign(p, Binary{2});
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.symbol(), 'z');
  const BinaryPoly r = Multiply(q(1) + 1, Binary{1});
  EXPECT_EQ(r, q(1) * 2);
  EXPECT_EQ(Multiply(s(1) + 1, Ising{1}), s(1) + 1);  // s1 * s1 = 1: no merge for Ising
}

TEST(PairSumTest, OfVariablesPairsPositions) {
  EXPECT_EQ(PairSumOfVariables<BinaryPoly>(std::vector<Index>{0, 1, 2}),
            q(0) * q(1) + q(0) * q(2) + q(1) * q(2));
  EXPECT_EQ(PairSumOfVariables<BinaryPoly>(std::vector<Index>{3, 3, 5}), q(3) + q(3) * q(5) * 2);
  EXPECT_EQ(PairSumOfVariables<IsingIntPoly>(std::vector<Index>{3, 3, 5}), si(3) * si(5) * 2 + 1);
  EXPECT_TRUE(PairSumOfVariables<BinaryPoly>(std::vector<Index>{7}).empty());
}

TEST(PairSumTest, CallsAndProductsVisitPairsRowByRow) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  const BinaryPoly sum = PairSumOfCalls<BinaryPoly>(3, [&](std::uint64_t i, std::uint64_t j) {
    pairs.emplace_back(i, j);
    return q(static_cast<Index>(i)) - q(static_cast<Index>(j));
  });
  EXPECT_EQ(pairs, (decltype(pairs){{0, 1}, {0, 2}, {1, 2}}));
  EXPECT_EQ(sum, q(0) * 2 - q(2) * 2);

  std::vector<std::uint64_t> asked;
  const IsingPoly products = PairSumOfProducts<IsingPoly>(3, [&](std::uint64_t k) {
    asked.push_back(k);
    return s(static_cast<Index>(k));
  });
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, 1, 0, 2, 1, 2}));
  EXPECT_EQ(products, s(0) * s(1) + s(0) * s(2) + s(1) * s(2));
  EXPECT_TRUE(PairSumOfCalls<BinaryPoly>(1, [](auto, auto) -> BinaryPoly { throw 1; }).empty());
}

// ---- Ctrl-C in the logical folds -------------------------------------------------

// The hook counts the checks and throws at the check after the first
// `allowed` ones (never while `allowed` is negative).
struct Interrupted {};
int checks = 0;
int allowed = -1;
void TestHook() {
  ++checks;
  if (allowed >= 0 && allowed-- == 0) throw Interrupted{};
}

class FoldInterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    checks = 0;
    allowed = -1;
    SetInterruptHook(&TestHook);
  }
  void TearDown() override { SetInterruptHook(nullptr); }

  // 2^16 quadratic terms: every loop over them checks four times.
  static constexpr Index kWideTerms = Index{1} << 16;
  static constexpr int kChecks = 4;
  template <class P>
  static P Wide() {
    P p;
    for (Index i = 0; i < kWideTerms; ++i) p.AddTerm(Binary{i, i + kWideTerms}, typename P::Coef{1});
    return p;
  }

  // Interrupts `step` at each of its checks in turn: every time the
  // operand must come out as it went in.
  template <class P, class Step>
  static void InterruptAtEveryCheck(const P& operand, Step&& step) {
    for (int k = 0;; ++k) {
      P p = operand;
      allowed = k;
      try {
        step(p);
      } catch (const Interrupted&) {
        ASSERT_EQ(p, operand) << "interrupted at check " << k;
        continue;
      }
      allowed = -1;
      EXPECT_GE(k, 2 * kChecks);  // the step checked in more than one pass
      return;
    }
  }
};

TEST_F(FoldInterruptTest, EveryPassOfAStepChecks) {
  const BinaryPoly wide = Wide<BinaryPoly>();
  const std::vector<std::pair<const char*, std::function<void()>>> passes = {
      {"1 - p", [&] { (void)wide.SubtractedFrom(1.0); }},
      {"2 p", [&] { (void)(wide * 2); }},
      {"p x", [&] { (void)Multiply(wide, Binary{kWideTerms * 2}); }},
      {"sum", [&] { BinaryPoly sum = q(0); AddInterruptibly(sum, wide); }},
  };
  for (const auto& [name, pass] : passes) {
    checks = 0;
    pass();
    EXPECT_GE(checks, kChecks) << name;
  }
}

TEST_F(FoldInterruptTest, InterruptedStepLeavesTheOperandAsItWas) {
  InterruptAtEveryCheck(Wide<BinaryPoly>(), [](BinaryPoly& p) { p.OrAssign(q(kWideTerms * 2)); });
  InterruptAtEveryCheck(Wide<BinaryPoly>(), [](BinaryPoly& p) { p.XorAssign(q(kWideTerms * 2) + 1.5); });
  InterruptAtEveryCheck(Wide<BinaryIntPoly>(), [](BinaryIntPoly& p) { p.OrAssign(qi(kWideTerms * 2)); });
  InterruptAtEveryCheck(Wide<BinaryIntPoly>(), [](BinaryIntPoly& p) { p.XorAssign(qi(kWideTerms * 2)); });
}

// A sum that grows long, of many one-term operands and then of a large
// one, checks for Ctrl-C throughout: between the operands, while the table
// grows (in the step of a one-term operand) and within the large operand;
// and it ends with its terms in the order of the same sum made by +=.
TEST_F(FoldInterruptTest, LongSumsCheckAndEndAsPlainSums) {
  constexpr Index n = Index{1} << 21;
  BinaryPoly plain;
  PolySum<BinaryPoly> sum;
  int longest = 0;
  for (Index i = 0; i < n; ++i) {
    const BinaryPoly x = q(i);
    plain += x;
    const int before = checks;
    sum += x;
    longest = std::max(longest, checks - before);
  }
  EXPECT_GE(checks, static_cast<int>(n / InterruptPoll::kEvery));
  EXPECT_GE(longest, static_cast<int>(detail::kStepwiseGrowthTerms / InterruptPoll::kEvery));  // a growth
  BinaryPoly large;
  for (Index i = n / 2; i < n / 2 + n; ++i) large.AddTerm(Binary{i, i + 1}, 1.0);
  plain += large;
  const int before = checks;
  sum += large;
  EXPECT_GE(checks - before, static_cast<int>(large.size() / InterruptPoll::kEvery));
  const BinaryPoly total = std::move(sum).Take();
  using Terms = std::vector<std::pair<Binary, double>>;
  EXPECT_TRUE(Terms(total.begin(), total.end()) == Terms(plain.begin(), plain.end()));
}

// ---- a hook that changes what the loop reads -------------------------------------

// The hook may run host code (a Python signal handler) that changes, in
// place, the very polynomial a polling loop walks: the loop must go on with
// what it was given (its result is the one of the values at its start), and
// the host's change stays.
class HookChangesOperand : public ::testing::Test {
 protected:
  static inline std::function<void()> change = [] {};
  static inline int runs = 0;
  static void Hook() {
    if (runs++ == 0) change();
  }
  void SetUp() override { SetInterruptHook(&Hook); }
  void TearDown() override { SetInterruptHook(nullptr); }

  // 2^15 terms; the change adds 2^17 more, so the table grows (and the one
  // the loop started on is given up) at the first check.
  template <class P>
  static P Wide() {
    P p;
    for (Index i = 0; i < (Index{1} << 15); ++i) p.AddTerm(Binary{i, i + (Index{1} << 20)}, typename P::Coef{2});
    return p;
  }
  template <class P>
  static void Grow(P& p) {
    for (Index i = 0; i < (Index{1} << 17); ++i) p.AddTerm(Binary{(Index{1} << 22) + i}, typename P::Coef{1});
  }

  // op(a, b) while the hook grows a (or b): the result op gives on copies
  // of their values before.
  template <class P, class Op>
  static void Check(const char* name, P a, P b, bool grow_a, Op&& op) {
    SetInterruptHook(nullptr);
    P a0 = a, b0 = b;
    const auto expected = op(a0, b0);
    SetInterruptHook(&Hook);
    runs = 0;
    P& grown = grow_a ? a : b;
    const std::size_t before = grown.size();
    change = [&grown] { Grow(grown); };
    const auto got = op(a, b);
    change = [] {};
    EXPECT_GT(runs, 0) << name;
    EXPECT_EQ(got, expected) << name;
    EXPECT_GT(grown.size(), before) << name;
  }
};

TEST_F(HookChangesOperand, PollingLoopsFinishOnTheValuesTheyStartedWith) {
  using P = BinaryPoly;
  const P wide = Wide<P>();
  const P small = q(1 << 25) + q((1 << 25) + 1) + 0.5;
  Check("1 - a", wide, P(), true, [](const P& a, const P&) { return a.SubtractedFrom(1.0); });
  Check("a * 3", wide, P(), true, [](const P& a, const P&) { return a * std::int32_t{3}; });
  Check("a x", wide, P(), true, [](const P& a, const P&) { return Multiply(a, Binary{1u << 30}); });
  Check("q0 + a", wide, P(), true, [](const P& a, const P&) {
    P sum = q(0);
    AddInterruptibly(sum, a);
    return sum;
  });
  Check("a * b, a grows", wide, small, true, [](const P& a, const P& b) { return a * b; });
  Check("a * b, b grows", wide, small, false, [](const P& a, const P& b) { return b * a; });
  Check("b |= a", wide, small, true, [](const P& a, P& b) { return b.OrAssign(a), b; });
  // The target of an in-place step itself: the finished result replaces
  // what the hook made of it.
  Check("a ^= b", wide, q(3), true, [](P& a, const P& b) { return a.XorAssign(b), a; });
  Check("integer a * 3", Wide<BinaryIntPoly>(), BinaryIntPoly(), true,
        [](const BinaryIntPoly& a, const BinaryIntPoly&) { return a * std::int32_t{3}; });
}

}  // namespace
}  // namespace libsorn::range_poly
