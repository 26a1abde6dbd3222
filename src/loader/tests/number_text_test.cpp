/*
 * Checks that number text and number values convert into each other without loss, and that bad
 * text is refused with the right status. Random doubles go out through FormatReal and back through
 * ParseReal, while a table and a few direct calls pin down the accepted syntax and the limits.
 * Syntax errors and values too large for the target must give different statuses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "loader/number_text.hpp"

namespace libsorn::loader {
namespace {

TEST(NumberTextTest, ShortestTextReadsBackExactly) {
  std::mt19937_64 rng(7);
  for (int k = 0; k < 20000; ++k) {
    // Random bit patterns reach very small and very large exponents that a uniform range of values
    // would hardly touch; the fixed seed repeats the same patterns on each run.
    const std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // An exponent field of all ones encodes infinity or NaN, which FormatReal rejects by throwing.
    if (!std::isfinite(v)) continue;
    const std::string text = FormatReal(v);
    double back = 0.0;
    ASSERT_EQ(ParseReal(text, back, /*allow_sign=*/true), NumberStatus::kOk) << text;
    // Comparing bytes also catches a lost sign of zero, since -0.0 == 0.0 would pass.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
  }
  EXPECT_EQ(FormatReal(1234567.0), "1234567");
  EXPECT_EQ(FormatReal(2.9999999999), "2.9999999999");
  EXPECT_EQ(FormatReal(-1e-5), "-1e-05");
  EXPECT_THROW(FormatReal(std::numeric_limits<double>::infinity()), std::invalid_argument);
  EXPECT_THROW(FormatReal(std::nan("")), std::invalid_argument);
}

struct ParseCase {
  const char* text;
  bool allow_sign;
  NumberStatus status;
  // Read only when status is kOk; the zeros in the failing cases are fillers.
  double value;
};

class ParseRealTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRealTest, Table) {
  const auto& c = GetParam();
  // No case expects 12345, so a parser that reports kOk without storing a result fails.
  double v = 12345.0;
  EXPECT_EQ(ParseReal(c.text, v, c.allow_sign), c.status) << c.text;
  if (c.status == NumberStatus::kOk) EXPECT_EQ(v, c.value) << c.text;
}

// Range is judged on the final value, not on the exponent alone: 0.0001e314 is 1e310, above the
// largest double of about 1.8e308. Underflow is no error: 1e-999 gives 0 and 1e-320 stays a
// subnormal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRealTest,
    ::testing::Values(ParseCase{".5", false, NumberStatus::kOk, 0.5},
                      ParseCase{"5.", false, NumberStatus::kOk, 5.0},
                      ParseCase{"5.5E-3", false, NumberStatus::kOk, 0.0055},
                      ParseCase{"1e+20", false, NumberStatus::kOk, 1e20},
                      ParseCase{"-2", true, NumberStatus::kOk, -2.0},
                      ParseCase{"+2", true, NumberStatus::kOk, 2.0},
                      ParseCase{"-2", false, NumberStatus::kInvalid, 0},
                      ParseCase{"2e", false, NumberStatus::kInvalid, 0},
                      ParseCase{".", false, NumberStatus::kInvalid, 0},
                      ParseCase{"inf", true, NumberStatus::kInvalid, 0},
                      ParseCase{"nan", true, NumberStatus::kInvalid, 0},
                      ParseCase{"0x10", true, NumberStatus::kInvalid, 0},
                      ParseCase{"1e999", false, NumberStatus::kOutOfRange, 0},
                      ParseCase{"0.0001e314", false, NumberStatus::kOutOfRange, 0},
                      ParseCase{"1.7976931348623157e308", false, NumberStatus::kOk,
                                1.7976931348623157e308},
                      ParseCase{"1e-999", false, NumberStatus::kOk, 0.0},
                      ParseCase{"1e-320", false, NumberStatus::kOk, 1e-320}));

TEST(NumberTextTest, Unsigned) {
  std::uint64_t v = 0;
  EXPECT_EQ(ParseUnsigned("4294967295", 4294967295u, v), NumberStatus::kOk);
  EXPECT_EQ(v, 4294967295u);
  // The limit is inclusive, so 4294967295 passes and the next integer does not. The twenty nines
  // below exceed even 64 bits, so the parser must notice overflow while it accumulates digits.
  EXPECT_EQ(ParseUnsigned("4294967296", 4294967295u, v), NumberStatus::kOutOfRange);
  EXPECT_EQ(ParseUnsigned("99999999999999999999", UINT64_MAX, v), NumberStatus::kOutOfRange);
  EXPECT_EQ(ParseUnsigned("-1", UINT64_MAX, v), NumberStatus::kInvalid);
  EXPECT_EQ(ParseUnsigned("1.0", UINT64_MAX, v), NumberStatus::kInvalid);
  EXPECT_EQ(ParseUnsigned("", UINT64_MAX, v), NumberStatus::kInvalid);
}

}  // namespace
}  // namespace libsorn::loader
