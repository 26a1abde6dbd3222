/*
 * Converts polynomials between 0/1 variables and ±1 variables, and between double and 32-bit
 * integer coefficients, comparing mostly the printed text, where higher degrees come first. The
 * flag passed to the conversions picks the substitution: true means s = 2q - 1, false means s = 1
 * - 2q. Tables pin single results, then random polynomials go there and back under the same flag
 * and must return unchanged.
 */
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/test_util.hpp"

namespace libsorn {
namespace {

using namespace libsorn::testing;

TEST(PolyToIsing, Table) {
  EXPECT_EQ(Text((q(0) * 2.0).ToIsing(true)), "s_0 + 1");
  EXPECT_EQ(Text((q(0) * 2.0).ToIsing(false)), "- s_0 + 1");
  EXPECT_EQ(Text((q(0) * q(1)).ToIsing(true)), "0.25 s_0 s_1 + 0.25 s_0 + 0.25 s_1 + 0.25");
  EXPECT_EQ(Text((q(0) * q(1)).ToIsing(false)), "0.25 s_0 s_1 - 0.25 s_0 - 0.25 s_1 + 0.25");
  EXPECT_EQ(Text((q(0) - 0.5).ToIsing(true)), "0.5 s_0");
  EXPECT_TRUE(BinaryPoly().ToIsing(true).empty());
  EXPECT_EQ(BinaryPoly().Constant(), 0.0);
  // With the flag false each q is (1 - s)/2, so three factors give 1/8 for every subset, negative
  // where the subset has odd size.
  EXPECT_EQ(Text(BinaryMonomialToIsing(Binary{2, 5, 7}, false)),
            "- 0.125 s_2 s_5 s_7 + 0.125 s_2 s_5 + 0.125 s_2 s_7 + 0.125 s_5 s_7 - 0.125 s_2 - 0.125 s_5 - "
            "0.125 s_7 + 0.125");
}

TEST(PolyToIsing, TinySharesVanish) {
  std::vector<Index> twenty(20);
  for (Index i = 0; i < 20; ++i) twenty[i] = i;
  // The degree-20 monomial spreads 1e-5 over 2^20 subsets, about 9.5e-12 each. Shares that small
  // must not stay as terms, so only the constant is printed.
  const BinaryPoly p = Term<BinaryPoly>(1e-5, {}) + BinaryPoly{{Binary(twenty), 1e-5}};
  EXPECT_EQ(Text(p.ToIsing(true)), "1e-05");
}

TEST(PolyToIsing, LetterFollowsIsingSymbolAtConversion) {
  // The letter is global state, so it is put back before the checks; the result must keep the one
  // in force when it was converted.
  const char saved = IsingSymbol;
  IsingSymbol = 'y';
  const IsingPoly r = q(3).ToIsing(true);
  IsingSymbol = saved;
  EXPECT_EQ(r.symbol(), 'y');
  EXPECT_EQ(Text(r), "0.5 y_3 + 0.5");
}

TEST(PolyToBinary, Table) {
  EXPECT_EQ(Text(s(0).ToBinary(true)), "2 q_0 - 1");
  EXPECT_EQ(Text(s(0).ToBinary(false)), "- 2 q_0 + 1");
  EXPECT_EQ(Text((s(0) * s(1)).ToBinary(true)), "4 q_0 q_1 - 2 q_0 - 2 q_1 + 1");
  EXPECT_EQ(Text((si(0) * si(1)).ToBinary(false)), "4 q_0 q_1 - 2 q_0 - 2 q_1 + 1");
  EXPECT_EQ(Text((s(0) * s(1) * s(2)).ToBinary(true)),
            "8 q_0 q_1 q_2 - 4 q_0 q_1 - 4 q_0 q_2 - 4 q_1 q_2 + 2 q_0 + 2 q_1 + 2 q_2 - 1");
  EXPECT_EQ(Text(IsingMonomialToBinary<std::int32_t>(Ising{4}, true)), "2 q_4 - 1");
  EXPECT_EQ(Text(IsingMonomialToBinary<double>(Ising{}, false)), "1");
  EXPECT_TRUE(IsingIntPoly().ToBinary(false).empty());
}

TEST(PolyToBinary, IntegerCoefficientsNeverWrap) {
  // The q_0 q_1 coefficient would be 4 * 2^30 = 2^32, beyond 32 bits.
  EXPECT_THROW((void)(si(0) * si(1) * (1 << 30)).ToBinary(true), std::overflow_error);
  // Contributions to the constant leave the range in some orders but the sum fits.
  const IsingIntPoly p = si(0) * -(1 << 30) + si(1) * ((1 << 30) - 1) + (kIntMax - 1);
  // The constant is 2^30 - (2^30 - 1) + (2^31 - 2) = 2^31 - 1. Adding 2^30 to 2^31 - 2 first would
  // pass the limit, so the range can only be judged on the total. The q_0 coefficient sits exactly
  // on the lower limit.
  EXPECT_EQ(Text(p.ToBinary(true)), "- 2147483648 q_0 + 2147483646 q_1 + 2147483647");
}

// Round trips, with integer coefficients so that every step is exact.
TEST(PolyConvert, RoundTrips) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coef(-9, 9);
  std::uniform_int_distribution<Index> var(0, 7);
  std::uniform_int_distribution<int> degree(0, 5);
  for (int round = 0; round < 40; ++round) {
    BinaryPoly b;
    IsingPoly i;
    for (int t = 0; t < 20; ++t) {
      std::vector<Index> vars(static_cast<std::size_t>(degree(rng)));
      for (auto& v : vars) v = var(rng);
      b.AddTerm(Binary(vars), coef(rng));
      i.AddTerm(Ising(vars), coef(rng));
    }
    for (const bool ascending : {true, false}) {
      EXPECT_EQ(b.ToIsing(ascending).ToBinary(ascending), b);
      EXPECT_EQ(i.ToBinary(ascending).ToIsing(ascending), i);
      // Integer and double paths must agree. No overflow can occur: 20 terms of at most 9 * 2^5 =
      // 288 add up to 5760 at most.
      EXPECT_EQ(ToIntPoly(i).ToBinary(ascending), ToIntPoly(i.ToBinary(ascending)));
    }
    EXPECT_EQ(ToDoublePoly(ToIntPoly(b), 1.0), b);
    EXPECT_EQ(BinaryPoly(ToIntPoly(b)), b);
  }
}

TEST(PolyConvert, CoefficientTypes) {
  // Conversion truncates toward zero: 0.5 becomes 0 and its term disappears, while 2.9 and -2.9
  // become 2 and -2.
  EXPECT_EQ(Text(ToIntPoly(q(0) * 0.5 + q(1) * 2.9 - q(2) * 2.9)), "2 q_1 - 2 q_2");
  EXPECT_THROW((void)ToIntPoly(q(0) * 3e9), std::overflow_error);
  EXPECT_THROW((void)ToIntPoly(IsingPoly{{Ising{0}, std::nan("")}}), std::overflow_error);
  // The second argument scales every coefficient. Here the products are 1e-5 and 5e-11, and
  // neither remains as a term.
  EXPECT_TRUE(ToDoublePoly(qi(0) * 1000000 + 5, 1e-11).empty());
  EXPECT_EQ(Text(ToDoublePoly(qi(0) * 3, 0.5)), "1.5 q_0");
  EXPECT_EQ(Text(IsingPoly(si(2) * -4 + 1)), "- 4 s_2 + 1");
  EXPECT_EQ((q(0) + 2.5).Constant(), 2.5);
}

}  // namespace
}  // namespace libsorn
