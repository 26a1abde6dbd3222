// The matrix-market problem text, number texts, query encoding and the relay
// endpoint rule.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "client/toshiba/text.hpp"

namespace libsorn::client::toshiba {
namespace {

// Compares the request texts with exact strings: problems as matrix-market text, numbers in
// shortest form, percent-encoded queries, and the endpoint picked from URL, token and environment.
// A polynomial yields its text together with its constant, which the text leaves out, while a
// matrix yields the text alone. The endpoint test changes the environment of the whole process, so
// it clears its variable before and after use.
const std::string kHeader = kMatrixMarketHeader;

Binary B(std::initializer_list<Index> indices) { return Binary(indices); }

// Indices are written from 1, so the term on 5 and 7 becomes "8 6". The size is the highest index
// plus one, 8 here, though only two variables occur, and the constant is not counted among the 2
// entries.
TEST(MatrixMarketText, PolynomialEntriesPutTheLargerIndexFirst) {
  Poly<Binary, double> p;
  p.AddTerm(B({5, 7}), 1.5);
  p.AddTerm(B({7}), 0.25);
  p.AddTerm(B({}), 3.0);
  const auto [text, constant] = ToMatrixMarket(p);
  EXPECT_EQ(constant, 3.0);
  ASSERT_EQ(text.rfind(kHeader + "8 8 2\n", 0), 0u) << text;
  // Skips the five characters of "8 8 2" and keeps the line break before the first entry.
  const std::string entries = text.substr(kHeader.size() + 5);
  // Either order of the terms is accepted.
  EXPECT_TRUE(entries == "\n8 6 1.5\n8 8 0.25" || entries == "\n8 8 0.25\n8 6 1.5") << entries;
  EXPECT_EQ(MatrixMarketSize(p), 8u);
}

TEST(MatrixMarketText, IntegerCoefficientsAreWrittenAsIntegers) {
  Poly<Binary, std::int32_t> p;
  p.AddTerm(B({0}), -4);
  p.AddTerm(B({}), 7);
  const auto [text, constant] = ToMatrixMarket(p);
  EXPECT_EQ(text, kHeader + "1 1 1\n1 1 -4");
  // The constant comes back as a double even for integer coefficients.
  EXPECT_EQ(constant, 7.0);
}

TEST(MatrixMarketText, ShortestRoundTripValues) {
  Poly<Binary, double> p;
  p.AddTerm(B({0}), 0.1);
  p.AddTerm(B({1}), 1e-8);
  p.AddTerm(B({2}), -2.0);
  const std::string text = ToMatrixMarket(p).first;
  EXPECT_NE(text.find("\n1 1 0.1"), std::string::npos) << text;
  EXPECT_NE(text.find("\n2 2 1e-08"), std::string::npos) << text;
  EXPECT_NE(text.find("\n3 3 -2"), std::string::npos) << text;
  // The search above would also match "-2.0", so this one rules out a decimal point.
  EXPECT_EQ(text.find("\n3 3 -2."), std::string::npos) << text;
}

// Without variables the size line is "0 0 0", and a polynomial of only a constant is still
// accepted.
TEST(MatrixMarketText, EmptyAndConstantPolynomials) {
  EXPECT_EQ(ToMatrixMarket(Poly<Binary, double>()).first, kHeader + "0 0 0");
  Poly<Binary, double> five;
  five.AddTerm(B({}), 5.0);
  const auto [text, constant] = ToMatrixMarket(five);
  EXPECT_EQ(text, kHeader + "0 0 0");
  EXPECT_EQ(constant, 5.0);
}

TEST(MatrixMarketText, CubicTermsAndNonFiniteNumbersAreRefused) {
  Poly<Binary, double> cubic;
  // A valid quadratic term stands beside the cubic one, so a single term of too high degree is
  // enough for refusal.
  cubic.AddTerm(B({0, 1}), 1.0);
  cubic.AddTerm(B({0, 1, 2}), 1.0);
  EXPECT_THROW(
      {
        try {
          ToMatrixMarket(cubic);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "argument poly must be quadratic equation");
          // Thrown again so that EXPECT_THROW sees it; the message check alone would pass if
          // nothing were thrown.
          throw;
        }
      },
      std::invalid_argument);
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    Poly<Binary, double> linear;
    linear.AddTerm(B({0}), bad);
    EXPECT_THROW(ToMatrixMarket(linear), std::invalid_argument);
    // The constant is checked too, although it never reaches the text.
    Poly<Binary, double> constant;
    constant.AddTerm(B({}), bad);
    EXPECT_THROW(ToMatrixMarket(constant), std::invalid_argument);
    QuboMatrix<double> m(2);
    m(0, 1) = bad;
    EXPECT_THROW(ToMatrixMarket(m), std::invalid_argument);
  }
}

TEST(MatrixMarketText, MatrixCellsByLargerThenSmallerIndex) {
  QuboMatrix<double> m(3);
  m(0, 0) = -1;
  m(0, 1) = 2;
  m(2, 2) = 0.5;
  // Negative zero compares equal to zero, so the entry count stays at 3.
  m(1, 1) = -0.0;  // not a cell
  EXPECT_EQ(ToMatrixMarket(m), kHeader + "3 3 3\n1 1 -1\n2 1 2\n3 3 0.5");
  QuboMatrix<std::int32_t> k(4);
  k(1, 3) = 7;
  EXPECT_EQ(ToMatrixMarket(k), kHeader + "4 4 1\n4 2 7");
}

TEST(MatrixMarketText, MatrixOrderHoldsAcrossColumnBlocks) {
  // Wider than one block of columns, every cell set: the entries must run
  // column by column, row by row within a column.
  const std::size_t n = 150;
  QuboMatrix<std::int32_t> m(n);
  // Fills only the upper triangle, 150 * 151 / 2 = 11325 cells. The values i * n + j + 1 are
  // nonzero and all different, so a misplaced cell shows up in the text.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i; j < n; ++j) m(i, j) = static_cast<std::int32_t>(i * n + j + 1);
  }
  std::string expected = kHeader + std::to_string(n) + " " + std::to_string(n) + " " +
                         std::to_string(n * (n + 1) / 2);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i <= j; ++i) {
      expected += "\n" + std::to_string(j + 1) + " " + std::to_string(i + 1) + " " +
                  std::to_string(i * n + j + 1);
    }
  }
  EXPECT_EQ(ToMatrixMarket(m), expected);
}

TEST(MatrixMarketText, AllZeroMatricesAreRefused) {
  // Size 0 has no cells and size 3 only zeros; both are refused, unlike an empty polynomial.
  for (const std::size_t n : {0u, 3u}) {
    EXPECT_THROW(
        {
          try {
            ToMatrixMarket(QuboMatrix<double>(n));
          } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "matrix MUST contain non-zero elements.");
            throw;
          }
        },
        std::invalid_argument);
  }
}

TEST(QueryText, NumbersInShortestForm) {
  EXPECT_EQ(NumberToText(10.0), "10");
  // The shortest form is taken at float precision; widened to double, 0.1f would print as
  // 0.10000000149011612.
  EXPECT_EQ(NumberToText(0.1f), "0.1");
  EXPECT_EQ(NumberToText(1e-7f), "1e-07");
  EXPECT_EQ(NumberToText(-0.25), "-0.25");
  EXPECT_EQ(NumberToText(std::int32_t{100}), "100");
  EXPECT_EQ(NumberToText(std::int32_t{-3}), "-3");
}

TEST(QueryText, EncodingKeepsUnreservedBytesOnly) {
  // A space becomes %20 rather than a plus sign, and a byte outside ASCII is escaped by itself in
  // upper-case hex.
  EXPECT_EQ(UrlEncode("a b/c~d-e_f.g!*'()\xE9"), "a%20b%2Fc~d-e_f.g!*'()%E9");
  EXPECT_EQ(EncodeQuery({}), "");
  // Pairs come out ordered by name, with upper case before lower, whatever order they were given
  // in.
  EXPECT_EQ(EncodeQuery({{"loops", "5"}, {"C", "0.1"}, {"prefer", "speed"}}),
            "C=0.1&loops=5&prefer=speed");
}

TEST(RelayEndpoint, UrlFirstThenTokenOfTheRelayForm) {
  const std::string token = std::string(kRelayTokenPrefix) + std::string(32, 'x');
  ASSERT_EQ(token.size(), 38u);
  unsetenv("TESSARY_TEST_RELAY");
  // A given URL wins even when the token has the relay form.
  EXPECT_EQ(ResolveEndpoint("http://h/", token, 38, "TESSARY_TEST_RELAY", "https://r/api"),
            "http://h/");
  EXPECT_EQ(ResolveEndpoint("", token, 38, "TESSARY_TEST_RELAY", "https://r/api"),
            "https://r/api");
  // One character too many, or a wrong first character at the right length, leaves the endpoint
  // empty.
  EXPECT_EQ(ResolveEndpoint("", token + "x", 38, "TESSARY_TEST_RELAY", "https://r/api"), "");
  EXPECT_EQ(ResolveEndpoint("", "x" + token.substr(1), 38, "TESSARY_TEST_RELAY", "https://r/api"),
            "");
  // Once set, the variable replaces the default relay address for the same token.
  setenv("TESSARY_TEST_RELAY", "http://127.0.0.1:9/api/sqbmplus", 1);
  EXPECT_EQ(ResolveEndpoint("", token, 38, "TESSARY_TEST_RELAY", "https://r/api"),
            "http://127.0.0.1:9/api/sqbmplus");
  unsetenv("TESSARY_TEST_RELAY");
}

}  // namespace
}  // namespace libsorn::client::toshiba
