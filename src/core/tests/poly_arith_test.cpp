#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/table_allocator.hpp"
#include "core/tests/test_util.hpp"

namespace libsorn {
namespace {

using namespace libsorn::testing;

// ---- construction and constants -------------------------------------------------

template <class P>
class PolyVariants : public ::testing::Test {};
using AllVariants = testing::AllPolyVariants;
TYPED_TEST_SUITE(PolyVariants, AllVariants);

TYPED_TEST(PolyVariants, ZeroAndOne) {
  using P = TypeParam;
  const char letter = P::kIsBinary ? 'q' : 's';
  EXPECT_TRUE(P::Zero().empty());
  EXPECT_EQ(P::Zero().symbol(), letter);
  ASSERT_EQ(P::One().size(), 1u);
  EXPECT_EQ(P::One().Coefficient(typename P::Key{}), typename P::Coef{1});
  EXPECT_EQ(P::One().symbol(), letter);
  EXPECT_EQ(P().symbol(), letter);
}

TYPED_TEST(PolyVariants, MergeRuleDuringConstruction) {
  using P = TypeParam;
  using K = typename P::Key;
  const K m{0, 1};
  EXPECT_TRUE((P{{m, 3}, {m, -3}}).empty());
  EXPECT_EQ(Text(P{{m, 1}, {m, -1}, {m, 2}}), Text(Term<P>(2, {0, 1})));
  // Different monomials give two terms whatever the order.
  EXPECT_EQ((P{{K{0}, 1}, {K{1}, 2}}), (P{{K{1}, 2}, {K{0}, 1}}));
  EXPECT_EQ((P({K{0}, 1}, {K{1}, 2})).size(), 2u);
}

TYPED_TEST(PolyVariants, SelfAdditionDoublesAndSelfSubtractionEmpties) {
  using P = TypeParam;
  P p = Term<P>(3, {0}) + Term<P>(-5, {1, 2}) + P(7);
  P expected = Term<P>(6, {0}) + Term<P>(-10, {1, 2}) + P(14);
  p += p;
  EXPECT_EQ(p, expected);
  EXPECT_EQ(p.size(), 3u);
  EXPECT_TRUE((p - p).empty());
  p -= p;
  EXPECT_TRUE(p.empty());
}

TEST(PolyConstruct, DoubleConstants) {
  EXPECT_TRUE(BinaryPoly(0).empty());
  EXPECT_TRUE(BinaryPoly(-0.0).empty());
  EXPECT_TRUE(BinaryPoly(1e-10).empty());
  EXPECT_EQ(BinaryPoly(1.5e-10).size(), 1u);
  EXPECT_EQ(BinaryPoly(-1.5e-10).size(), 1u);
  EXPECT_TRUE(std::isnan(BinaryPoly(std::nan("")).Constant()));
  EXPECT_EQ(BinaryPoly(4294967295u).Constant(), 4294967295.0);
  EXPECT_EQ(BinaryPoly(std::int64_t{4294967296}).Constant(), 4294967296.0);
}

TEST(PolyConstruct, IntegerConstantsTruncateAndNeverWrap) {
  const Binary one{};
  EXPECT_TRUE(BinaryIntPoly(0.9).empty());
  EXPECT_TRUE(BinaryIntPoly(-0.9f).empty());
  EXPECT_EQ(BinaryIntPoly(-2.7).Coefficient(one), -2);
  EXPECT_EQ(BinaryIntPoly(true).Coefficient(one), 1);
  EXPECT_EQ(IsingIntPoly(kIntMin).Coefficient(Ising{}), kIntMin);
  EXPECT_EQ(IsingIntPoly(std::uint8_t{200}).Coefficient(Ising{}), 200);
  EXPECT_THROW(BinaryIntPoly(4294967295u), std::overflow_error);
  EXPECT_THROW(BinaryIntPoly(std::int64_t{4294967296}), std::overflow_error);
  EXPECT_THROW(BinaryIntPoly(2147483648.0), std::overflow_error);
  EXPECT_THROW(BinaryIntPoly(std::nan("")), std::overflow_error);
  EXPECT_THROW(IsingIntPoly(-std::numeric_limits<double>::infinity()), std::overflow_error);
  EXPECT_EQ(BinaryIntPoly(-2147483648.5).Coefficient(one), kIntMin);
}

// ---- additive arithmetic ----------------------------------------------------------

TEST(PolyAdd, ZeroRuleOnConstants) {
  BinaryPoly p = q(0) + 0.5;
  p += 1e-11;
  EXPECT_EQ(Text(p), "q_0 + 0.5");
  p += -0.49999999999;
  EXPECT_EQ(Text(p), "q_0");
  p += 1e-9;
  EXPECT_EQ(Text(p), "q_0 + 1e-09");
  EXPECT_EQ(Text(p - 1e-10), Text(p));
  EXPECT_EQ(p - 1e-10, p);
}

TEST(PolyAdd, MonomialKey) {
  BinaryPoly p = q(1) * 2.0 - q(2);
  p += Binary{0};
  p += Binary{1};
  p += Binary{2};
  EXPECT_EQ(Text(p), "q_0 + 3 q_1");
}

TEST(PolyAdd, DifferencesCancel) {
  EXPECT_TRUE((q(0) * 0.3 - (q(0) * 0.3 + 1e-11)).empty());
  EXPECT_EQ(Text(q(0) - q(1)), "q_0 - q_1");
  EXPECT_EQ(Text(2.5 - BinaryPoly()), "2.5");
  EXPECT_TRUE((1e-11 - BinaryPoly()).empty());
  EXPECT_EQ(Text(1.0 - (q(0) + 1.0)), "- q_0");
  EXPECT_EQ(Text(3 - (qi(0) * 2)), "- 2 q_0 + 3");
}

TEST(PolyAdd, IntegerIntoDouble) {
  BinaryPoly p = q(0);
  p += qi(1) * 3 - qi(2) * 3;
  EXPECT_EQ(Text(p), "q_0 + 3 q_1 - 3 q_2");
}

TEST(PolyAdd, RvalueFormsAgreeWithCopies) {
  const BinaryPoly a = q(0) * 2.0 + q(1) - 4.0;
  const BinaryPoly b = q(1) + q(0) * q(2) + 1.0;
  const std::string expected = Text(a - b);
  EXPECT_EQ(Text(a - BinaryPoly(b)), expected);
  EXPECT_EQ(Text(BinaryPoly(a) - BinaryPoly(b)), expected);
  EXPECT_EQ(Text(BinaryPoly(a) - b), expected);
  EXPECT_EQ(Text(BinaryPoly(a) + b), Text(a + b));
  EXPECT_EQ(Text(2.0 - BinaryPoly(b)), Text(2.0 - b));
  EXPECT_EQ(Text(-BinaryPoly(a)), Text(-a));
}

// Integer results that do not fit raise, and the operand keeps its terms.
class IntOverflow : public ::testing::Test {
 protected:
  BinaryIntPoly p = qi(0) * kIntMin + qi(1) * 5 + qi(2) * kIntMax + BinaryIntPoly(-7);
  std::string before = Text(p);
};

TEST_F(IntOverflow, SumsRaiseAndLeaveOperand) {
  EXPECT_THROW(p += p, std::overflow_error);
  EXPECT_EQ(Text(p), before);
  // The offending term comes among others that are merged first (a new key,
  // a cancelled key): all of it is undone.
  const BinaryIntPoly other = qi(3) * 4 - qi(1) * 5 + qi(2) + BinaryIntPoly(8);
  EXPECT_THROW(p += other, std::overflow_error);
  EXPECT_EQ(Text(p), before);
  EXPECT_THROW(p -= qi(0), std::overflow_error);
  EXPECT_EQ(Text(p), before);
  EXPECT_THROW(p += kIntMin, std::overflow_error);
  EXPECT_THROW((void)-p, std::overflow_error);
  EXPECT_EQ(Text(p), before);
}

TEST_F(IntOverflow, ExactResultsThatFitSucceed) {
  // Subtracting -2^31 works whenever the difference fits.
  EXPECT_EQ(Text(qi(0) * -1 - qi(0) * kIntMin), "2147483647 q_0");
  EXPECT_EQ(Text(p - p), "0");
  EXPECT_EQ(Text(-1 - BinaryIntPoly(kIntMin)), "2147483647");
  EXPECT_EQ(Text(-1 - (BinaryIntPoly(kIntMin) + qi(1))), "- q_1 + 2147483647");
  EXPECT_THROW((void)(0 - p), std::overflow_error);
  EXPECT_THROW((void)(BinaryIntPoly() - BinaryIntPoly(p)), std::overflow_error);
  BinaryIntPoly max = qi(4) * kIntMax;
  EXPECT_THROW(max += qi(4), std::overflow_error);
  EXPECT_EQ(max.Coefficient(Binary{4}), kIntMax);
}

// ---- products and powers ------------------------------------------------------

TEST(PolyProduct, CancellationsAndMonomialRules) {
  EXPECT_EQ(Text((q(0) - q(1)) * (q(0) + q(1))), "q_0 - q_1");
  EXPECT_TRUE(((s(0) - s(1)) * (s(0) + s(1))).empty());
  EXPECT_EQ(Text(s(0) * s(1) * (s(1) * s(2))), "s_0 s_2");
  EXPECT_EQ(Text(s(0) * s(0)), "1");
  EXPECT_TRUE((q(0) * 1e-6 * (q(1) * 1e-5)).empty());
  EXPECT_TRUE((q(0) * BinaryPoly()).empty());
  EXPECT_TRUE((BinaryPoly() * q(0)).empty());
}

TEST(PolyProduct, InPlaceIncludingSelf) {
  BinaryPoly p = q(0) * 2.0 + q(1) - 3.0;
  const BinaryPoly square = p * p;
  BinaryPoly r = p;
  r *= r;
  EXPECT_EQ(r, square);
  EXPECT_EQ(Text(square), "4 q_0 q_1 - 8 q_0 - 5 q_1 + 9");
  r.set_symbol('z');
  r *= BinaryPoly();
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(r.symbol(), 'z');
  EXPECT_EQ((r * q(0)).symbol(), 'q');
}

TEST(PolyProduct, Powers) {
  EXPECT_EQ(Text(BinaryPoly().Pow(0)), "1");
  EXPECT_EQ(Text((q(0) + 1.0).Pow(2)), "3 q_0 + 1");
  EXPECT_EQ(Text((s(0) + 1.0).Pow(2)), "2 s_0 + 2");
  EXPECT_EQ(Text((qi(0) + qi(1)).Pow(3)), "6 q_0 q_1 + q_0 + q_1");
  BinaryPoly base = q(0) - q(1);
  base.set_symbol('z');
  EXPECT_EQ(base.Pow(1), base);
  EXPECT_EQ(base.Pow(1).symbol(), 'z');
  EXPECT_THROW((void)(qi(0) * 2 + 1).Pow(40), std::overflow_error);
}

TEST(PolyProduct, IntegerSumsAreExactNotPartial) {
  // The q_0 q_1 contributions reach 2 * (2^31 - 1) in some orders but cancel.
  const BinaryIntPoly a = qi(0) + qi(1) - qi(0) * qi(1);
  const BinaryIntPoly b = (qi(0) + qi(1)) * kIntMax;
  EXPECT_EQ(Text(a * b), "2147483647 q_0 + 2147483647 q_1");
  BinaryIntPoly big = qi(0) * 65536;
  EXPECT_THROW(big *= qi(1) * 65536, std::overflow_error);
  EXPECT_EQ(Text(big), "65536 q_0");
}

// A linear polynomial times itself takes a shortcut; the product with an
// equal copy takes the general loop. Both must give the same coefficients
// bit for bit (same contributions in the same order), whatever position the
// constant has in the term map, with cancellations and ignored tiny products.
TYPED_TEST(PolyVariants, LinearSquareMatchesGeneralProduct) {
  using P = TypeParam;
  using C = typename P::Coef;
  constexpr bool kInt = std::is_same_v<C, std::int32_t>;
  std::vector<P> cases;
  for (int constant : {0, -1, 3}) {
    for (int n : {3, 9, 40}) {
      P p(constant);
      for (int i = 0; i < n; ++i) {
        const C c = kInt ? C((i % 5) - 2 + (i % 5 == 2)) : C(0.1 * i - 1.7);
        p.AddTerm(typename P::Key{Index(3 * i + 1)}, c);
      }
      cases.push_back(p);
    }
  }
  if constexpr (!kInt) {
    // x - 0.5: the binary linear term cancels; 1e-6 * 1e-6 is below the tolerance.
    cases.push_back(Var<P>(0) + Var<P>(1) * 1e-6 + Var<P>(2) * 1e-6 - 0.5);
  } else {
    // Pair contributions of 2^62 sum beyond 64 bits in both paths.
    cases.push_back(Var<P>(0) * kIntMin + Var<P>(1) * kIntMin + Var<P>(2));
  }
  for (const P& p : cases) {
    const P copy(p);
    bool general_throws = false;
    P general;
    try {
      general = p * copy;
    } catch (const std::overflow_error&) {
      general_throws = true;
    }
    if (general_throws) {
      EXPECT_THROW((void)(p * p), std::overflow_error) << Text(p);
      continue;
    }
    const P square = p * p;
    ASSERT_EQ(square.size(), general.size()) << Text(p);
    for (const auto& [key, c] : general) {
      ASSERT_TRUE(square.Contains(key)) << Text(p);
      if constexpr (kInt) {
        EXPECT_EQ(square.Coefficient(key), c);
      } else {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(square.Coefficient(key)),
                  std::bit_cast<std::uint64_t>(c));
      }
    }
  }
}

// ---- scalar multiplication and division ------------------------------------

TEST(PolyScalar, ZeroFactorsAndTinyProducts) {
  const BinaryPoly p = q(0) * 0.05 + 1.0;
  EXPECT_TRUE((p * 0).empty());
  EXPECT_TRUE((p * 1e-11).empty());
  EXPECT_TRUE((p * 1e-10).empty());
  EXPECT_EQ(Text(q(0) * 1.5e-10), "1.5e-10 q_0");
  EXPECT_EQ(Text(p * 1e-9), "1e-09");
  BinaryPoly inplace = p;
  inplace *= 1e-9;  // 5e-11 q_0 is dropped here as well
  EXPECT_EQ(Text(inplace), "1e-09");
  inplace *= 0.0;
  EXPECT_TRUE(inplace.empty());
  EXPECT_EQ(Text(q(0) * 0.5 * 3), "1.5 q_0");
  EXPECT_EQ(Text(3 * (qi(0) * 3)), "9 q_0");
  EXPECT_EQ((s(0) * 3).symbol(), 's');
}

// A NaN factor is not zero: the product keeps every term with a NaN
// coefficient, from either side and in place alike, so that a NaN never
// silently drops a part of an objective.
TYPED_TEST(PolyVariants, NanFactorKeepsEveryTerm) {
  using P = TypeParam;
  const P p = Term<P>(3, {0}) + Term<P>(-2, {0, 1}) + P(5);
  const double nan = std::nan("");
  std::vector<Poly<typename P::Key, double>> products;
  if constexpr (P::kIsInteger) {
    products.push_back(ToDoublePoly(p, nan));
  } else {
    P in_place = p;
    in_place *= nan;
    products = {p * nan, nan * p, in_place};
  }
  for (const auto& r : products) {
    ASSERT_EQ(r.size(), p.size());
    for (const auto& [m, c] : p) EXPECT_TRUE(std::isnan(r.Coefficient(m)));
  }
}

TEST(PolyScalar, IntegerProductsNeverWrap) {
  BinaryIntPoly p = qi(0) * 65536 + 3;
  EXPECT_THROW((void)(p * 65536), std::overflow_error);
  EXPECT_THROW(p *= 65536, std::overflow_error);
  EXPECT_EQ(Text(p), "65536 q_0 + 3");
  p *= -2;
  EXPECT_EQ(Text(p), "- 131072 q_0 - 6");
}

TEST(PolyScalar, Division) {
  const BinaryIntPoly ip = qi(0) * 7 - qi(1) * 7 + 1;
  EXPECT_EQ(Text(ip / 2), "3 q_0 - 3 q_1");
  BinaryIntPoly inplace = ip;
  inplace /= 2;
  EXPECT_EQ(inplace, ip / 2);
  EXPECT_EQ(Text(qi(0) * 3 / 2.0), "1.5 q_0");
  EXPECT_EQ((qi(0) * 3 / 2.0).symbol(), 'q');
  EXPECT_EQ(Text((q(0) + 3.0) / 4.0), "0.25 q_0 + 0.75");
  EXPECT_THROW((void)(qi(0) * kIntMin / -1), std::overflow_error);
  EXPECT_EQ(Text(qi(0) * kIntMin / 2), "- 1073741824 q_0");
}

TEST(PolyScalar, DivisionByZeroRaisesAndChangesNothing) {
  BinaryPoly d = q(0) + 1.0;
  BinaryIntPoly i = qi(0) + 1;
  EXPECT_THROW((void)(d / 0.0), ZeroDivisionError);
  EXPECT_THROW((void)(d / -0.0), ZeroDivisionError);
  EXPECT_THROW(d /= 0.0, ZeroDivisionError);
  EXPECT_THROW((void)(i / 0), ZeroDivisionError);
  EXPECT_THROW(i /= 0, ZeroDivisionError);
  EXPECT_THROW((void)(i / 0.0), ZeroDivisionError);
  EXPECT_THROW((void)(BinaryIntPoly() / 0), ZeroDivisionError);
  try {
    (void)(d / 0.0);
  } catch (const ZeroDivisionError& e) {
    EXPECT_STREQ(e.what(), "division by zero");
  }
  EXPECT_EQ(Text(d), "q_0 + 1");
  EXPECT_EQ(Text(i), "q_0 + 1");
}

TEST(PolyScalar, AssignTruncated) {
  BinaryIntPoly p = qi(5) * 9;
  p.set_symbol('z');
  p.AssignTruncated(q(0) * 2.9 - q(1) * 2.9 + 0.5);
  EXPECT_EQ(Text(p), "2 z_0 - 2 z_1");
  EXPECT_THROW(p.AssignTruncated(BinaryPoly{{Binary{0}, std::nan("")}}), std::overflow_error);
  EXPECT_THROW(p.AssignTruncated(q(0) * 1e10), std::overflow_error);
  EXPECT_EQ(Text(p), "2 z_0 - 2 z_1");
  // True division in place of an integer polynomial.
  BinaryIntPoly seven = qi(0) * 7;
  seven.AssignTruncated(seven / 2.0);
  EXPECT_EQ(Text(seven), "3 q_0");
}

// Tables of several megabytes are mapped on their own: they must behave as
// any other table through growth, copies, moves and release.
TEST(PolyLargeTable, GrowsCopiesAndReleasesLikeASmallOne) {
  TableAllocator<double> alloc;
  double* block = alloc.allocate(std::size_t{1} << 20);  // 8 MiB
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % table_allocation::kHugePage, 0u);
  block[0] = 1.0;
  block[(std::size_t{1} << 20) - 1] = 2.0;
  alloc.deallocate(block, std::size_t{1} << 20);

  BinaryPoly big;
  for (Index i = 0; i < 300000; ++i) big.AddTerm(Binary{i, i + 1}, 1.0 + i);
  BinaryPoly copy = big;
  EXPECT_EQ(copy, big);
  BinaryPoly moved = std::move(copy);
  moved.AddTerm(Binary{0, 1}, -1.0);  // 1 + (-1): the term goes
  EXPECT_EQ(moved.size(), big.size() - 1);
  EXPECT_EQ(moved.Coefficient(Binary{7, 8}), 8.0);
  big = BinaryPoly();
  EXPECT_TRUE(big.empty());
}

// Copies share one term map until one of them is written; every kind of
// write (merge, scalar, product, negation, erase, clear, self operations)
// leaves the other copy as it was.
TEST(PolyCopyOnWrite, AWriteNeverReachesAnotherCopy) {
  const BinaryPoly base{{Binary{0}, 1.0}, {Binary{0, 1}, 2.0}, {Binary{}, 3.0}};
  const std::string text = ToString(base);
  const std::vector<std::function<void(BinaryPoly&)>> writes = {
      [](BinaryPoly& p) { p.AddTerm(Binary{2}, 1.0); },
      [](BinaryPoly& p) { p += Binary{0}; },
      [](BinaryPoly& p) { p -= 3.0; },
      [](BinaryPoly& p) { p *= 2.0; },
      [](BinaryPoly& p) { p /= 4.0; },
      [](BinaryPoly& p) { p *= p; },
      [](BinaryPoly& p) { p += p; },
      [](BinaryPoly& p) { p -= p; },
      [](BinaryPoly& p) { p = -std::move(p); },
      [](BinaryPoly& p) { EXPECT_TRUE(p.Erase(Binary{0})); },
      [](BinaryPoly& p) { p.Clear(); },
      [](BinaryPoly& p) { p |= BinaryPoly{{Binary{5}, 1.0}}; },
      [](BinaryPoly& p) {
        p.Reserve(1000);  // a shared map is copied once, at the new size
        EXPECT_EQ(p.size(), 3u);
        EXPECT_EQ(p.Coefficient(Binary{0, 1}), 2.0);
        p.AddTerm(Binary{4}, 1.0);
      },
  };
  for (std::size_t w = 0; w < writes.size(); ++w) {
    SCOPED_TRACE(w);
    BinaryPoly copy = base;
    EXPECT_TRUE(copy.SharesTermsWith(base));
    writes[w](copy);
    EXPECT_FALSE(copy.SharesTermsWith(base));
    EXPECT_EQ(ToString(base), text);
    // And the other way round: the original written, the copy kept.
    BinaryPoly original = base;
    const BinaryPoly kept = original;
    writes[w](original);
    EXPECT_EQ(ToString(kept), text);
  }
  // Adding a copy of itself: both read one map while the sum is formed.
  BinaryPoly a = base;
  const BinaryPoly b = a;
  a += b;
  EXPECT_EQ(a, base * 2.0);
  EXPECT_EQ(b, base);
  // Writes that change nothing keep the sharing.
  BinaryPoly same = base;
  same *= 1.0;
  same += BinaryPoly();
  same.AddTerm(Binary{9}, 0.0);
  EXPECT_FALSE(same.Erase(Binary{9}));
  EXPECT_TRUE(same.SharesTermsWith(base));
}

// A copy read on other threads while the owner keeps writing its own.
TEST(PolyCopyOnWrite, ReadersOnOtherThreadsSeeTheirCopyUnchanged) {
  BinaryPoly p;
  for (Index i = 0; i < 2000; ++i) p.AddTerm(Binary{i}, 1.0);
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([copy = BinaryPoly(p), &bad] {
      for (int r = 0; r < 50; ++r) {
        double sum = 0;
        for (const auto& [m, c] : copy) sum += c;
        if (sum != 2000.0) ++bad;
      }
    });
  }
  for (Index i = 0; i < 2000; ++i) p.AddTerm(Binary{i}, 1.0);
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(p.Coefficient(Binary{7}), 2.0);
}

}  // namespace
}  // namespace libsorn
