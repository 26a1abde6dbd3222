/*
 * Checks the way from a logical polynomial to one over the vertices of a minor embedding, and the
 * way back from vertex values to a logical value. A model gets its embedding first;
 * DistributeTerms then shares the logical coefficients out into physical_poly, and EmbedPoly
 * returns that polynomial with the chain terms added. The expected numbers are small enough to
 * work out by hand from two or three variables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "embedding/embedded_model.hpp"

namespace {

using namespace libsorn;
using namespace libsorn::minor_embedding;

// Two logical variables: chain 0 = {10, 11} (edge 10-11), chain 1 = {20};
// couplers 10-20 and 11-20 between them.
Embedding TwoChains() {
  Embedding e = Embedding::Empty(2, 32);
  e.AddMember(0, 10);
  e.AddMember(0, 11);
  e.AddMember(1, 20);
  // Each end is given as variable, then vertex. Both couplers join the same two variables, so a
  // product x0 x1 is halved between them.
  e.AddCoupler(1, 20, 0, 10);
  e.AddCoupler(1, 20, 0, 11);
  e.chain_edges[0] = {{10, 11}};
  return e;
}

template <class K, class C>
EmbeddedModel<K, C> Embedded(const Poly<K, C>& p, bool spread) {
  // The embedding must be in place before DistributeTerms, which reads the chains and couplers
  // from it.
  EmbeddedModel<K, C> m(p, 2);
  m.embedding = TwoChains();
  DistributeTerms(m, p, spread);
  return m;
}

template <class K>
double Value(const Poly<K, double>& p, const std::vector<std::int32_t>& physical) {
  return p.Evaluate(std::span<const std::int32_t>(physical));
}

TEST(DistributeTerms, SpreadKeepsTheModelValueOnUnbrokenChains) {
  // P = 3 x0 x1 - 2 x0 + x1 + 5, integer coefficients: shares stay exact.
  const Poly<Binary, std::int32_t> p{{Binary{0, 1}, 3}, {Binary{0}, -2}, {Binary{1}, 1},
                                     {Binary{}, 5}};
  const auto m = Embedded(p, true);
  // The 3 is split over two couplers, 3 / 2 = 1.5, so the physical coefficients are doubles even
  // though the logical ones are integers.
  EXPECT_DOUBLE_EQ(m.physical_poly.Coefficient(Binary{10, 20}), 1.5);
  EXPECT_DOUBLE_EQ(m.physical_poly.Coefficient(Binary{}), 5.0);
  for (const int x0 : {0, 1}) {
    for (const int x1 : {0, 1}) {
      std::vector<std::int32_t> physical(32, 0);
      // Equal values on 10 and 11 make chain 0 unbroken. With x0 = x1 = 1 the sum has to be 3 - 2
      // + 1 + 5 = 7.
      physical[10] = physical[11] = x0;
      physical[20] = x1;
      EXPECT_DOUBLE_EQ(Value(m.physical_poly, physical), 3 * x0 * x1 - 2 * x0 + x1 + 5);
    }
  }
}

TEST(DistributeTerms, WithoutSpreadOnlyCouplersCarryTheProduct) {
  const Poly<Binary, double> p{{Binary{0, 1}, 2.0}, {Binary{0}, 1.0}};
  const auto m = Embedded(p, false);
  EXPECT_EQ(m.physical_poly.size(), 4u);  // two couplers, two chain members
  EXPECT_DOUBLE_EQ(m.physical_poly.Coefficient(Binary{11, 20}), 1.0);
  EXPECT_DOUBLE_EQ(m.physical_poly.Coefficient(Binary{10}), 0.5);
  // x1 has no linear term of its own, so without the spread vertex 20 gets none either.
  EXPECT_FALSE(m.physical_poly.Contains(Binary{20}));
}

TEST(DistributeTerms, IsingIgnoresTheSpreadFlag) {
  const Poly<Ising, double> p{{Ising{0, 1}, 4.0}, {Ising{1}, -1.0}};
  const auto m = Embedded(p, true);
  // Two couplers with 4 / 2 = 2 each and the linear term of vertex 20: no further linear terms
  // appear although the flag is set.
  EXPECT_EQ(m.physical_poly.size(), 3u);
  EXPECT_DOUBLE_EQ(m.physical_poly.Coefficient(Ising{10, 20}), 2.0);
  EXPECT_DOUBLE_EQ(m.physical_poly.Coefficient(Ising{20}), -1.0);
}

TEST(EmbedPoly, ChainStrengthFromQuadraticTermsWithFloor) {
  // Variable 0 has the quadratic coefficients 3 and 4 (with 1 and 2): 5.
  const Poly<Binary, double> p{{Binary{0, 1}, 3.0}, {Binary{0, 2}, 4.0}};
  EmbeddedModel<Binary, double> m(p, 3);
  // The statistic is the sum of squares, 3 * 3 + 4 * 4 = 25, and its root 5 is the scale of the
  // chain strength. Variable 2 has only the 4, hence 16.
  EXPECT_DOUBLE_EQ(m.chain_statistics[0], 25.0);
  EXPECT_DOUBLE_EQ(m.chain_statistics[2], 16.0);
  m.embedding = Embedding::Empty(3, 8);
  m.embedding.AddMember(0, 0);
  m.embedding.AddMember(0, 1);
  m.embedding.chain_edges[0] = {{0, 1}};
  const auto out = EmbedPoly(m, 2.0, 1.0);
  // Strength is ratio times root, 2 * 5 = 10. For binary variables the chain edge becomes 5 a + 5
  // b - 10 a b, which is 0 when both members agree and 5 when they differ.
  EXPECT_DOUBLE_EQ(out.poly.Coefficient(Binary{0, 1}), -10.0);
  EXPECT_DOUBLE_EQ(out.poly.Coefficient(Binary{0}), 5.0);
  EXPECT_TRUE(m.physical_poly.empty());  // the model keeps no chain terms
  // A variable without quadratic terms gets floor x ratio.
  EmbeddedModel<Ising, std::int32_t> lone(Poly<Ising, std::int32_t>{{Ising{0}, 7}}, 1);
  lone.embedding = Embedding::Empty(1, 4);
  lone.embedding.AddMember(0, 2);
  lone.embedding.AddMember(0, 3);
  lone.embedding.chain_edges[0] = {{2, 3}};
  const auto ising = EmbedPoly(lone, 1.5, 1.0);
  EXPECT_DOUBLE_EQ(ising.poly.Coefficient(Ising{2, 3}), -1.5);
  // DistributeTerms was not called, so the linear 7 is missing and the chain edge is the only
  // term. An Ising edge needs no linear part.
  EXPECT_EQ(ising.poly.size(), 1u);
}

TEST(EmbedPoly, RefusesNegativeOrNaNStrengthAndZeroAddsNothing) {
  const auto m = Embedded(Poly<Binary, double>{{Binary{0, 1}, 1.0}}, true);
  EXPECT_THROW(EmbedPoly(m, -0.5, 1.0), std::out_of_range);
  // NaN compares false with every number, so a plain test for less than zero would let it through.
  EXPECT_THROW(EmbedPoly(m, std::nan(""), 1.0), std::out_of_range);
  EXPECT_THROW(EmbedPoly(m, 1.0, -1.0), std::out_of_range);
  // Strength 0 must leave the terms equal, without entries of coefficient 0 for the chain edges.
  EXPECT_EQ(EmbedPoly(m, 0.0, 1.0).poly.terms(), m.physical_poly.terms());
}

TEST(EmbeddedModel, IntegerStatisticsUse64Bits) {
  const std::int32_t big = 2000000000;
  const Poly<Binary, std::int32_t> p{{Binary{0, 1}, big}, {Binary{0, 2}, big}};
  EmbeddedModel<Binary, std::int32_t> m(p, 3);
  // Two squares of 2e9 add up to 8e18, just below the 64-bit limit of about 9.2e18. Widening one
  // factor first keeps this product from overflowing 32 bits.
  EXPECT_EQ(m.chain_statistics[0], 2 * std::int64_t{big} * big);
  // The polynomial uses index 2, which a model of two variables does not have. The extra
  // parentheses keep the comma of the template arguments from splitting the macro's arguments.
  EXPECT_THROW((EmbeddedModel<Binary, std::int32_t>(p, 2)), std::out_of_range);
}

// One set of vertex values and the results expected from it under both readings; a tie or an empty
// count gives the lower value, 0 or -1.
struct VoteCase {
  std::vector<std::int32_t> values;
  std::int32_t binary, ising;
};

class ChainVote : public testing::TestWithParam<VoteCase> {};

TEST_P(ChainVote, MajorityOfOnesAgainstZerosAndMinusOnes) {
  const std::vector<std::uint32_t> chain{0, 1, 2, 3};
  const auto& c = GetParam();
  EXPECT_EQ(ChainValue<Binary>(chain, c.values), c.binary);
  EXPECT_EQ(ChainValue<Ising>(chain, c.values), c.ising);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainVote,
    testing::Values(VoteCase{{1, 1, 0, 0}, 0, -1},      // tie
                    VoteCase{{1, 1, 1, 0}, 1, 1},       // majority
                    VoteCase{{1, -1, -1, 1}, 0, -1},    // -1 counts against 1
                    VoteCase{{1, 0, 3, 3}, 0, -1},      // absent members count for neither
                    VoteCase{{3, 3, 3, 3}, 0, -1},      // nothing to count
                    VoteCase{{1, 3}, 1, 1},             // members beyond the values
                    VoteCase{{}, 0, -1}));

}  // namespace
