/*
 * Checks the direct layout that embeds a complete graph in a King graph of 512 x 512 vertices. One
 * test pins the four-variable layout vertex by vertex, one covers the sizes at the limits, and one
 * checks the chain and coupler rules for sizes up to 512.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "embedding/king_graph.hpp"

namespace {

using namespace libsorn::minor_embedding;
using Chains = std::vector<std::vector<std::uint32_t>>;

// Vertices are numbered row by row, so v / 512 gives back the row and v % 512 the column.
constexpr std::uint32_t V(std::uint32_t row, std::uint32_t column) { return row * 512 + column; }

TEST(KingDirectLayout, FourVariablesAsLaidOut) {
  const Embedding e = MakeKingGraphEmbedding(4);
  EXPECT_EQ(e.chains, (Chains{{V(0, 0), V(1, 0), V(2, 0), V(3, 1)},
                              {V(0, 1), V(1, 1), V(2, 2), V(3, 3)},
                              {V(0, 2), V(1, 2), V(2, 1), V(3, 0)},
                              {V(0, 3), V(1, 3), V(2, 3), V(3, 2)}}));
  EXPECT_EQ(e.couplers[0][3], (std::vector<PhysicalPair>{{V(3, 1), V(3, 2)}}));
  // Chains 0 and 2 lie side by side in row 2 as well, but only the contact in row 3 is recorded.
  EXPECT_EQ(e.couplers[2][0], (std::vector<PhysicalPair>{{V(3, 0), V(3, 1)}}));
  // A variable's coupler with itself is a single vertex of its chain, written twice.
  EXPECT_EQ(e.couplers[1][1], (std::vector<PhysicalPair>{{V(0, 1), V(0, 1)}}));
  EXPECT_EQ(e.physical_links[V(3, 1)], (std::pair<std::uint32_t, std::vector<std::uint32_t>>{0, {2, 3}}));
  EXPECT_EQ(e.physical_links[V(3, 2)], (std::pair<std::uint32_t, std::vector<std::uint32_t>>{3, {1, 0}}));
  // The owner comes first, then the variables whose couplers use this vertex. Here that is only 2
  // itself, although chains 1 and 3 are next to it.
  EXPECT_EQ(e.physical_links[V(0, 2)], (std::pair<std::uint32_t, std::vector<std::uint32_t>>{2, {2}}));
}

TEST(KingDirectLayout, OneAndNoVariable) {
  const Embedding one = MakeKingGraphEmbedding(1);
  // A single variable still gets two vertices, so the rule of n vertices for a chain starts at n =
  // 2.
  EXPECT_EQ(one.chains, (Chains{{0, 512}}));
  EXPECT_EQ(one.chain_edges[0], (std::vector<PhysicalPair>{{0, 512}}));
  EXPECT_EQ(one.physical_links[512].first, 0u);
  EXPECT_TRUE(one.physical_links[512].second.empty());
  const Embedding none = MakeKingGraphEmbedding(0);
  EXPECT_TRUE(none.chains.empty());
  EXPECT_EQ(none.physical_to_logical.size(), 262144u);
  EXPECT_THROW(MakeKingGraphEmbedding(513), std::out_of_range);
}

// For every n: n disjoint chains of n vertices in the n x n square joined by
// King-graph steps, and exactly one horizontal coupler for every pair.
TEST(KingDirectLayout, EveryPairHasExactlyOneCoupler) {
  for (std::uint32_t n : {2u, 3u, 5u, 16u, 77u, 512u}) {
    const Embedding e = MakeKingGraphEmbedding(n);
    std::set<std::uint32_t> used;
    for (std::uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(e.chains[i].size(), n);
      for (const auto v : e.chains[i]) {
        // insert reports false for a vertex seen before, so no two chains share one.
        ASSERT_TRUE(used.insert(v).second);
        ASSERT_LT(v / 512, n);
        ASSERT_LT(v % 512, n);
        ASSERT_EQ(e.physical_to_logical[v], i);
      }
      for (const auto& [p, q] : e.chain_edges[i]) {
        ASSERT_EQ(q / 512, p / 512 + 1);
        // The casts to int matter: an unsigned difference would wrap round for a step to the left.
        ASSERT_LE(std::abs(int(q % 512) - int(p % 512)), 1);
      }
      for (std::uint32_t j = 0; j < n; ++j) {
        if (i == j) continue;
        ASSERT_EQ(e.couplers[i][j].size(), 1u) << n << " " << i << " " << j;
        const auto [p, q] = e.couplers[i][j][0];
        ASSERT_EQ(p / 512, q / 512);
        ASSERT_EQ(std::abs(int(p % 512) - int(q % 512)), 1);
      }
    }
  }
}

}  // namespace
