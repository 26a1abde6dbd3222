/*
 * Checks the King-graph helpers and the annealing search that places sparse graphs of more than
 * 512 variables on the 512 x 512 grid. A search takes over a logical graph and starts from a fixed
 * layout, Run then moves variables and chain ends, and FindCoupler and ChainEdges read the result.
 * Audit is called around these steps, and an empty string from it stands for consistent counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "embedding/king_search.hpp"
#include "embedding/rng.hpp"

namespace {

using namespace libsorn::minor_embedding;

constexpr std::uint32_t V(std::uint32_t row, std::uint32_t column) { return row * 512 + column; }

TEST(KingGraph, DirectionsNeighboursAndPaths) {
  const std::uint32_t u = V(5, 7);
  EXPECT_EQ(KingDirection(u, u), 8u);
  EXPECT_EQ(KingDirection(u, u + 1), 6u);
  // Direction numbers are not positions in the neighbour list: the step to the left is number 1
  // but stands fourth in the list below.
  EXPECT_EQ(KingDirection(u + 1, u), 1u);
  EXPECT_EQ(KingDirection(u, V(4, 6)), 0u);
  EXPECT_EQ(KingDirection(u, V(6, 8)), 7u);
  // 511 ends row 0 and 512 begins row 1. Consecutive numbers are no neighbours here, and 8 says
  // so, as it does for a vertex and itself.
  EXPECT_EQ(KingDirection(511, 512), 8u);
  const auto list = [](std::uint32_t v) {
    KingNeighbours k(v);
    return std::vector<std::uint32_t>(k.begin(), k.end());
  };
  EXPECT_EQ(list(0), (std::vector<std::uint32_t>{512, 1, 513}));
  EXPECT_EQ(list(511), (std::vector<std::uint32_t>{510, 1022, 1023}));
  EXPECT_EQ(list(u), (std::vector<std::uint32_t>{u - 513, u - 512, u - 511, u - 1, u + 511, u + 512,
                                                 u + 1, u + 513}));
  EXPECT_EQ(KingNeighbours(V(511, 511)).count, 3u);
  // From row 0, columns 1 and 2 change places while the border columns go straight down; from row
  // 1, the border columns step inwards. The last row has no successor.
  EXPECT_EQ(NextRowVertex(V(0, 0)), V(1, 0));
  EXPECT_EQ(NextRowVertex(V(0, 1)), V(1, 2));
  EXPECT_EQ(NextRowVertex(V(0, 2)), V(1, 1));
  EXPECT_EQ(NextRowVertex(V(0, 511)), V(1, 511));
  EXPECT_EQ(NextRowVertex(V(1, 0)), V(2, 1));
  EXPECT_EQ(NextRowVertex(V(1, 511)), V(2, 510));
  EXPECT_EQ(NextRowVertex(V(511, 3)), kNoLogical);
}

// A random graph of degree about 3 over n variables.
LogicalGraph RandomGraph(std::uint32_t n, unsigned seed) {
  LogicalGraph g(n);
  std::mt19937 rng(seed);
  // 3n / 2 edges with two ends each give degree 3. It is only about 3, since a draw may repeat an
  // edge or join a variable to itself.
  for (std::uint32_t i = 0; i < 3 * n / 2; ++i) g.AddEdge(rng() % n, rng() % n);
  return g;
}

struct LayoutCase {
  std::uint32_t n;
  std::map<std::size_t, std::size_t> lengths;  // chain length -> how many
};

class KingLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(KingLayout, ExactlyNChainsOfTheLayoutLengths) {
  const auto& c = GetParam();
  const KingEmbeddingSearch search(LogicalGraph(c.n));
  std::map<std::size_t, std::size_t> lengths;
  for (std::uint32_t i = 0; i < c.n; ++i) ++lengths[search.ChainOfLogical(i).size()];
  EXPECT_EQ(lengths, c.lengths);
  EXPECT_EQ(search.Audit(), "");
}

// The lengths add up to the whole grid of 262144 vertices. For 513 variables that is 2 * 256 + 511
// * 512, and for 1025 it is 512 * 170 + 2 * 171 + 511 * 342.
INSTANTIATE_TEST_SUITE_P(Sizes, KingLayout,
                         testing::Values(LayoutCase{513, {{256, 2}, {512, 511}}},
                                         LayoutCase{1024, {{256, 1024}}},
                                         LayoutCase{1025, {{170, 512}, {171, 2}, {342, 511}}},
                                         LayoutCase{262144, {{1, 262144}}}));

TEST(KingSearch, MovesKeepEveryCountTrue) {
  for (const std::uint32_t n : {600u, 1025u}) {
    KingEmbeddingSearch search(RandomGraph(n, n));
    ASSERT_EQ(search.Audit(), "");
    search.Run(0, 1.0, 0.1);  // one full sweep of accepted swaps and shifts
    EXPECT_EQ(search.Audit(), "") << n;
    EXPECT_GT(search.num_realised(), 0u);
  }
}

TEST(KingSearch, RealisesASparseGraphAndPlacesItsCouplers) {
  // A ring over 600 variables.
  LogicalGraph ring(600);
  for (std::uint32_t i = 0; i < 600; ++i) ring.AddEdge(i, (i + 1) % 600);
  // The graph is moved into the search, so ring must not be used after this.
  KingEmbeddingSearch search(std::move(ring));
  search.Run(3000, 1.0, 0.1);
  ASSERT_EQ(search.Audit(), "");
  std::size_t found_edges = 0;
  for (std::uint32_t i = 0; i < 600; ++i) {
    const std::uint32_t w = (i + 1) % 600;
    const auto [found, pair] = search.FindCoupler(i, w);
    // Exactly the realised edges have a coupler.
    const auto chain = [&](std::uint32_t v) {
      // Contacts counts between chain numbers, not variables, so a variable is translated through
      // the first vertex of its chain.
      return static_cast<std::uint32_t>(search.ChainOfVertex(search.ChainOfLogical(v)[0]));
    };
    ASSERT_EQ(found, search.Contacts(chain(i), chain(w)) != 0);
    if (!found) continue;
    ++found_edges;
    EXPECT_EQ(search.ChainOfVertex(pair.first), static_cast<std::int64_t>(search.ChainOfVertex(search.ChainOfLogical(i)[0])));
    EXPECT_EQ(search.ChainOfVertex(pair.second), search.ChainOfVertex(search.ChainOfLogical(w)[0]));
    EXPECT_EQ(KingDirection(pair.first, pair.second) < 8, true);
    // Asking from the other end must give the same coupler with its vertices exchanged.
    const auto back = search.FindCoupler(w, i).second;
    EXPECT_EQ(back, (PhysicalPair{pair.second, pair.first}));
  }
  // The loop visits each ring edge once, so its count can be compared directly with the search's
  // own.
  EXPECT_EQ(found_edges, search.num_realised());
  const auto [self_found, self] = search.FindCoupler(7, 7);
  const auto& chain = search.ChainOfLogical(7);
  // A variable paired with itself gets the lowest vertex of its chain.
  EXPECT_EQ(self.first, *std::min_element(chain.begin(), chain.end()));
  // 0 and 300 are not joined in the ring. That is an error, unlike an edge of the graph that is
  // merely not realised, which returns false.
  EXPECT_THROW(search.FindCoupler(0, 300), std::invalid_argument);
  for (const auto& [a, b] : search.ChainEdges(7)) {
    EXPECT_LT(a, b);
    EXPECT_LT(KingDirection(a, b), 8u);
  }
}

// The annealing accepts worse layouts on its way (on this ring it ends some
// hundred edges below its start); what it hands over is the best layout it
// has seen, never worse than where it started. The search's own interrupt
// check, called every 2^16 trials, samples the walk.
TEST(KingSearch, EndsOnTheBestLayoutItHasSeen) {
  for (const std::uint64_t seed : {11u, 22u}) {
    // Seeded before the search is built, with fixed values, so that the walk does not depend on
    // the tests run earlier.
    EmbeddingRng().seed(seed);
    LogicalGraph ring(2000);
    for (std::uint32_t i = 0; i < 2000; ++i) ring.AddEdge(i, (i + 1) % 2000);
    KingEmbeddingSearch search(std::move(ring));
    const std::size_t start = search.num_realised();
    std::size_t best = start;
    bool fell_back = false;
    search.Run(300, 1.0, 0.1, [&] {
      fell_back = fell_back || search.num_realised() < best;
      best = std::max(best, search.num_realised());
      return false;
    });
    // Without this the next check would prove little, as a walk that never got worse ends on its
    // best anyway.
    EXPECT_TRUE(fell_back) << seed;  // the walk did go below its best
    // At least, not equal: the samples are 2^16 trials apart and may miss a better layout between
    // them.
    EXPECT_GE(search.num_realised(), best) << seed;
    EXPECT_GE(search.num_realised(), start) << seed;
    EXPECT_EQ(search.Audit(), "") << seed;
  }
}

}  // namespace
