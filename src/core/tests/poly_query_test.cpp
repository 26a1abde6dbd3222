/*
 * Pins the read-only queries on polynomials and the renumbering of their variables against small
 * literals whose answers can be worked out by hand. The cases lean on the edges: the zero
 * polynomial, constants, terms that merge, and variables without a value.
 */
#include <gtest/gtest.h>

#include "core/poly_query.hpp"

using namespace libsorn;

TEST(PolyQuery, TermsMatchIsTolerantOnlyForRealCoefficients) {
  const BinaryPoly a{{Binary{0}, 1.0}, {Binary{0, 1}, 2.0}};
  const BinaryPoly near{{Binary{0}, 1.0 + 5e-11}, {Binary{0, 1}, 2.0}};
  // Brackets the tolerance: a difference of 5e-11 still matches, one of 1e-9 does not.
  const BinaryPoly far{{Binary{0}, 1.0 + 1e-9}, {Binary{0, 1}, 2.0}};
  const BinaryPoly other_key{{Binary{1}, 1.0}, {Binary{0, 1}, 2.0}};
  EXPECT_TRUE(TermsMatch(a, near));
  EXPECT_FALSE(TermsMatch(a, far));
  EXPECT_FALSE(TermsMatch(a, other_key));
  EXPECT_FALSE(TermsMatch(a, BinaryPoly{{Binary{0}, 1.0}}));
  const BinaryIntPoly ai{{Binary{0}, 1}, {Binary{0, 1}, 2}};
  EXPECT_TRUE(TermsMatch(a, ai));
  EXPECT_TRUE(TermsMatch(ai, a));
}

TEST(PolyQuery, NumbersTermsAndDegrees) {
  const BinaryPoly zero;
  const BinaryPoly three(3.0);
  const BinaryPoly p{{Binary{2, 7}, 1.0}, {Binary{4}, -1.0}};
  EXPECT_TRUE(IsNumber(zero));
  EXPECT_TRUE(IsNumber(three));
  EXPECT_FALSE(IsNumber(p));
  // Zero and a nonzero constant are told apart by degree, -1 against 0, though IsNumber accepts
  // both.
  EXPECT_EQ(Degree(zero), -1);
  EXPECT_EQ(Degree(three), 0);
  EXPECT_EQ(Degree(p), 2);
  EXPECT_TRUE(DegreeAtMost(p, 2));
  EXPECT_FALSE(DegreeAtMost(p, 1));
  EXPECT_EQ(MaxIndex(p), 7U);
  EXPECT_EQ(MaxIndex(three), 0U);
  EXPECT_TRUE(EqualsNumber(three, 3));
  EXPECT_TRUE(EqualsNumber(zero, 0.0));
  EXPECT_FALSE(EqualsNumber(p, 0));
  EXPECT_TRUE(EqualsTerm(BinaryPoly{{Binary{4}, -1.0}}, Binary{4}, -1.0));
}

TEST(PolyQuery, RenumberingMergesTermsThatMeet) {
  // Ising: s0 s1 + s2 with 0 -> 5, 1 -> 5, 2 -> 6 becomes 1 + s6.
  const IsingIntPoly p{{Ising{0, 1}, 2}, {Ising{2}, 3}};
  // Both factors land on spin 5, and a spin squared is 1, so the coefficient 2 moves to the empty
  // key.
  const IsingIntPoly r = RenumberVariables(p, [](Index i) { return i < 2 ? Index{5} : Index{6}; });
  EXPECT_EQ(r, (IsingIntPoly{{Ising{}, 2}, {Ising{6}, 3}}));
}

TEST(PolyQuery, EvaluateWithDefaultFillsUnassignedVariables) {
  const BinaryIntPoly p{{Binary{0, 3}, 2}, {Binary{1}, 5}, {Binary{}, 1}};
  // x_3 lies past the vector and takes the default 1: 2*1*1 + 5*1 + 1 = 8.
  EXPECT_EQ(EvaluateWithDefault(p, std::vector<std::int32_t>{1, 1}, 1), 8);
  EXPECT_EQ(EvaluateWithDefault(p, std::vector<std::int32_t>{1, 0, 0, 1}, 0), 3);
  EXPECT_EQ(EvaluateWithDefault(p, IndexValueMap{{3, 1}}, 0), 1);
  EXPECT_EQ(EvaluateWithDefault(p, IndexValueMap{{3, 1}}, 1), 8);
}
