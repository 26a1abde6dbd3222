/*
 * Builds polynomials, writes them as text and compares the strings exactly. A table covers real
 * coefficients; separate tests cover integer limits, the letters, stream flags and insertion
 * order. The expected strings fix one layout: higher degrees first, indices ascending within a
 * degree, the constant last.
 */
#include <cmath>
#include <iomanip>
#include <sstream>

#include <gtest/gtest.h>

#include "core/tests/test_util.hpp"

namespace libsorn {
namespace {

using namespace libsorn::testing;

// The builder is a plain function pointer, so the lambdas in the table capture nothing and a
// polynomial is made only when its test runs.
struct TextCase {
  const char* name;
  BinaryPoly (*build)();
  const char* text;
};

class BinaryPolyText : public ::testing::TestWithParam<TextCase> {};

TEST_P(BinaryPolyText, Writes) { EXPECT_EQ(Text(GetParam().build()), GetParam().text); }

// A coefficient of 1 + 1e-11 counts as 1 and is left out, while 1 + 1e-9 is written and rounds to
// "1" at six digits. A leading minus is set apart by a space, except when the polynomial is only a
// constant, as in "-1".
INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryPolyText,
    ::testing::Values(
        TextCase{"Empty", [] { return BinaryPoly(); }, "0"},
        TextCase{"ConstantMinusOne", [] { return BinaryPoly(-1); }, "-1"},
        TextCase{"ConstantMinusHalf", [] { return BinaryPoly(-0.5); }, "-0.5"},
        TextCase{"ConstantOneNearly", [] { return BinaryPoly(1 + 1e-11); }, "1"},
        TextCase{"MinusVariable", [] { return q(0) * -1.0; }, "- q_0"},
        TextCase{"SortedByIndex", [] { return q(1) + q(0); }, "q_0 + q_1"},
        TextCase{"DegreeFirstConstantLast", [] { return 3.0 + q(0) * q(1) * 2.0 - q(0); }, "2 q_0 q_1 - q_0 + 3"},
        TextCase{"DetachedConstantSign", [] { return -1.0 - q(2) * 1.5; }, "- 1.5 q_2 - 1"},
        TextCase{"DetachedHalf", [] { return q(2) - 0.5; }, "q_2 - 0.5"},
        TextCase{"HigherDegreeFirst", [] { return q(1) * q(4) * 0.5 + q(0) * q(2) * q(3); }, "q_0 q_2 q_3 + 0.5 q_1 q_4"},
        TextCase{"LexicographicWithinDegree", [] { return q(1) * q(2) + q(0) * q(5); }, "q_0 q_5 + q_1 q_2"},
        TextCase{"UnsignedIndexOrder", [] { return q(2147483648u) + q(7); }, "q_7 + q_2147483648"},
        TextCase{"CoefficientNearOne", [] { return q(0) * (1 + 1e-11) + q(1) * (1 + 1e-9); }, "q_0 + 1 q_1"},
        TextCase{"ConstantOneInside", [] { return q(0) + 1.0; }, "q_0 + 1"},
        TextCase{"ConstantMinusOneInside", [] { return q(0) - 1.0; }, "q_0 - 1"},
        TextCase{"SixDigits", [] { return q(0) * 1234567.0 + q(1) * 0.25; }, "1.23457e+06 q_0 + 0.25 q_1"},
        TextCase{"NaNTakesLastRow", [] { return BinaryPoly{{Binary{0}, std::nan("")}}; }, "- nan q_0"},
        TextCase{"LongMonomial", [] { return q(9) * q(8) * q(7) * q(6) * q(5) - q(0); }, "q_5 q_6 q_7 q_8 q_9 - q_0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IntPolyText, SignsAndMagnitudes) {
  EXPECT_EQ(Text(qi(0) * -1), "- q_0");
  EXPECT_EQ(Text(qi(0) - 1), "q_0 - 1");
  // The magnitude 2147483648 has no signed 32-bit form, so negating the coefficient in its own
  // type would overflow.
  EXPECT_EQ(Text(qi(0) * kIntMin), "- 2147483648 q_0");
  EXPECT_EQ(Text(BinaryIntPoly(kIntMin)), "-2147483648");
  EXPECT_EQ(Text(qi(0) + kIntMin), "q_0 - 2147483648");
  EXPECT_EQ(Text(IsingIntPoly(-1) + si(3) * 4), "4 s_3 - 1");
  EXPECT_EQ(Text(s(0) * s(1) - 2.0), "s_0 s_1 - 2");
}

TEST(PolyText, LettersAreThePolynomialsAndRestored) {
  BinaryPoly p = q(0) * q(3) - q(12);
  p.set_symbol('z');
  EXPECT_EQ(Text(p), "z_0 z_3 - z_12");
  // The letter set on p leaves the global ones alone, and bare monomials are written with those.
  EXPECT_EQ(BinarySymbol, 'x');
  EXPECT_EQ(IsingSymbol, 's');
  EXPECT_EQ(MonomialToString(Binary{3, 0}), "x_0 x_3");
  EXPECT_EQ(MonomialToString(Ising{4, 1}), "s_1 s_4");
  EXPECT_EQ(MonomialToString(Binary{}), "");
}

TEST(PolyText, StreamSettingsApplyToCoefficientsOnly) {
  std::ostringstream os;
  os << std::hex << std::setprecision(2) << (q(20) * 3.14159 + 1.0);
  // Two digits turn 3.14159 into 3.1, but hex must not reach the index, or 20 would read 14.
  EXPECT_EQ(os.str(), "3.1 q_20 + 1");
  std::ostringstream ints;
  ints << std::hex << (qi(17) * 255);
  EXPECT_EQ(ints.str(), "ff q_17");
}

TEST(PolyText, IndependentOfInsertionOrder) {
  BinaryPoly forward;
  BinaryPoly backward;
  for (Index i = 0; i < 200; ++i) forward += q(i) * q(i + 1) * static_cast<double>(i % 7 + 1);
  // Counts from 199 down to 0 and swaps the factors, so terms and keys are both built in the
  // opposite order.
  for (Index i = 200; i-- > 0;) backward += q(i + 1) * q(i) * static_cast<double>(i % 7 + 1);
  EXPECT_EQ(Text(forward), Text(backward));
}

}  // namespace
}  // namespace libsorn
