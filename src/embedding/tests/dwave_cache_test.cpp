/*
 * Checks the cached solver graphs and clique tables, and the embeddings built from them. The
 * parameterised suite walks every clique size of each solver and tests the structure of its chains
 * against the solver's working graph. The later tests pin the solver order, some literal table
 * rows and neighbour lists, and the embeddings that FindCliqueEmbedding returns at its size
 * limits. All but the last look their solver up by name through one helper.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "embedding/dwave_cache.hpp"

namespace {

using namespace libsorn::minor_embedding;

// Returns a reference into the list that CachedSolvers() yields, so nothing is copied. An unknown
// name throws, so a misspelt name fails the test instead of testing another solver.
const CachedSolver& Solver(const std::string& name) {
  for (const auto& s : CachedSolvers()) {
    if (s.name == name) return s;
  }
  throw std::logic_error(name);
}

std::vector<std::uint32_t> Sorted(std::vector<std::uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Expected figures for one solver: inactive counts the qubits without any neighbour, and largest
// is the biggest clique size its table holds.
struct Shape {
  const char* name;
  std::uint64_t qubits;
  std::size_t couplers, inactive;
  std::uint32_t largest;
};

class CacheShape : public testing::TestWithParam<Shape> {};

// Every invariant the lookup relies on, for every size of every table.
TEST_P(CacheShape, CountsAndInvariants) {
  const Shape& want = GetParam();
  const CachedSolver& s = Solver(want.name);
  const WorkingGraph& g = *s.graph;
  EXPECT_EQ(g.num_qubits, want.qubits);
  EXPECT_EQ(g.NumCouplers(), want.couplers);
  std::size_t inactive = 0;
  for (std::uint32_t q = 0; q < g.num_qubits; ++q) {
    inactive += g.Neighbours(q).empty();
    // Adjacency must be symmetric: if r is listed under q, the edge must also be found from r to
    // q.
    for (const std::uint32_t r : g.Neighbours(q)) ASSERT_TRUE(g.HasEdge(r, q));
  }
  EXPECT_EQ(inactive, want.inactive);
  // Fatal on mismatch, because the loop below uses want.largest as its bound for table lookups.
  ASSERT_EQ(s.cliques->largest(), want.largest);
  for (std::uint32_t k = 1; k <= want.largest; ++k) {
    std::vector<std::vector<std::uint32_t>> chains;
    // Starts empty for each k: chains of one size must not share a qubit, while different sizes
    // may reuse them.
    std::set<std::uint32_t> used;
    for (std::uint32_t i = 0; i < k; ++i) {
      const auto pairs = s.cliques->Chain(k, i);
      auto qubits = ChainQubits(pairs);
      ASSERT_FALSE(qubits.empty());
      // A one-qubit chain is stored as a self pair such as {30, 30}, giving one pair for one
      // qubit, so the c - 1 rule holds only from two qubits up.
      if (qubits.size() > 1) ASSERT_EQ(pairs.size(), qubits.size() - 1) << k << " " << i;
      for (const auto& [a, b] : pairs) {
        if (a != b) ASSERT_TRUE(g.HasEdge(a, b)) << want.name << " " << k << " " << a << "-" << b;
      }
      for (const std::uint32_t q : qubits) {
        ASSERT_FALSE(g.Neighbours(q).empty());
        ASSERT_TRUE(used.insert(q).second);
      }
      // The pairs connect the chain: a tree of c - 1 edges over c qubits
      // whose edges all join members reaches every member from the first.
      std::set<std::uint32_t> reached{qubits[0]};
      // Pairs may come in any order, so one pass can stop short: from a, the pairs {b, c}, {a, b}
      // add only b at first and c on the second pass. Each pass over a connected chain adds at
      // least one qubit until all are in, so as many passes as qubits suffice.
      for (std::size_t round = 0; round < qubits.size(); ++round) {
        for (const auto& [a, b] : pairs) {
          if (reached.count(a) || reached.count(b)) reached.insert({a, b});
        }
      }
      ASSERT_EQ(reached.size(), qubits.size());
      chains.push_back(std::move(qubits));
    }
    for (std::uint32_t i = 0; i < k; ++i) {
      for (std::uint32_t j = 0; j < i; ++j) {
        bool joined = false;
        for (const auto a : chains[i]) {
          for (const auto b : chains[j]) joined = joined || g.HasEdge(a, b);
        }
        // Each two chains need at least one coupler between them, or the table row would not embed
        // a complete graph of k variables.
        ASSERT_TRUE(joined) << want.name << " size " << k << " chains " << i << ", " << j;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Solvers, CacheShape,
    testing::Values(Shape{"DW_2000Q_6", 2048, 5974, 7, 64},
                    Shape{"DW_2000Q_VFYC_6", 2048, 6016, 0, 64},
                    Shape{"Advantage_system4.1", 5760, 40279, 133, 177},
                    Shape{"Advantage_system6.1", 5760, 40135, 144, 176},
                    Shape{"Advantage2_prototype1.1", 576, 4790, 13, 52}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so
      // Advantage_system4.1 becomes Advantage_system4_1.
      std::string name = info.param.name;
      std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

TEST(Cache, OrderAndSharedTable) {
  std::vector<std::string> names;
  for (const auto& s : CachedSolvers()) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DW_2000Q_6", "DW_2000Q_VFYC_6",
                                              "Advantage_system4.1", "Advantage_system6.1",
                                              "Advantage2_prototype1.1"}));
  EXPECT_EQ(Solver("DW_2000Q_6").cliques, Solver("DW_2000Q_VFYC_6").cliques);
}

TEST(Cache, QuotedRows) {
  using P = std::vector<PhysicalPair>;
  // Copies the row into a vector to compare it with a literal; order and orientation count, so {5,
  // 1} does not match {1, 5}.
  const auto chain = [](const char* name, std::uint32_t k, std::uint32_t i) {
    const auto pairs = Solver(name).cliques->Chain(k, i);
    return P(pairs.begin(), pairs.end());
  };
  EXPECT_EQ(chain("DW_2000Q_6", 1, 0), (P{{30, 30}}));
  EXPECT_EQ(chain("DW_2000Q_6", 2, 0), (P{{0, 0}}));
  EXPECT_EQ(chain("DW_2000Q_6", 2, 1), (P{{4, 4}}));
  EXPECT_EQ(chain("DW_2000Q_6", 3, 0), (P{{0, 4}}));
  EXPECT_EQ(chain("DW_2000Q_6", 3, 1), (P{{5, 1}}));
  EXPECT_EQ(chain("DW_2000Q_6", 3, 2), (P{{6, 2}}));
  P path{{124, 120}};
  // q runs from 120 to 1912 in steps of 128, adding 15 pairs that end at 2040; with {124, 120} the
  // chain has 16 pairs over 17 qubits.
  for (std::uint32_t q = 120; q < 2040; q += 128) path.emplace_back(q, q + 128);
  EXPECT_EQ(chain("DW_2000Q_6", 64, 0), path);
  for (const char* adv : {"Advantage_system4.1", "Advantage_system6.1"}) {
    EXPECT_EQ(chain(adv, 1, 0), (P{{30, 30}}));
    EXPECT_EQ(chain(adv, 2, 0), (P{{2955, 2955}}));
    EXPECT_EQ(chain(adv, 2, 1), (P{{2940, 2940}}));
    EXPECT_EQ(chain(adv, 3, 2), (P{{45, 45}}));
  }
  EXPECT_EQ(chain("Advantage2_prototype1.1", 2, 0), (P{{388, 388}}));
  EXPECT_EQ(chain("Advantage2_prototype1.1", 2, 1), (P{{37, 37}}));
  const auto neighbours = [](const char* name, std::uint32_t q) {
    const auto n = Solver(name).graph->Neighbours(q);
    return Sorted({n.begin(), n.end()});
  };
  EXPECT_EQ(neighbours("DW_2000Q_6", 0), (std::vector<std::uint32_t>{4, 5, 6, 7, 128}));
  EXPECT_EQ(neighbours("Advantage2_prototype1.1", 0),
            (std::vector<std::uint32_t>{1, 4, 288, 296, 312, 320, 336, 344}));
}

// An unknown solver gives an empty optional, whereas a size one above the table's largest (65 over
// 64, 53 over 52) throws.
TEST(FindCliqueEmbedding, FillsEveryTable) {
  EXPECT_FALSE(FindCliqueEmbedding("dw_2000q_6", 3).has_value());  // case matters
  EXPECT_THROW(FindCliqueEmbedding("DW_2000Q_6", 65), std::runtime_error);
  EXPECT_THROW(FindCliqueEmbedding("Advantage2_prototype1.1", 53), std::runtime_error);

  const Embedding one = *FindCliqueEmbedding("DW_2000Q_6", 1);
  EXPECT_EQ(one.chains, (std::vector<std::vector<std::uint32_t>>{{30}}));
  // The self pair {30, 30} is no chain edge; it appears on the diagonal of couplers instead.
  EXPECT_TRUE(one.chain_edges[0].empty());
  EXPECT_EQ(one.couplers[0][0], (std::vector<PhysicalPair>{{30, 30}}));
  ASSERT_EQ(one.physical_to_logical.size(), 2048u);
  EXPECT_EQ(std::count(one.physical_to_logical.begin(), one.physical_to_logical.end(), kNoLogical),
            2047);
  EXPECT_EQ(one.physical_to_logical[30], 0u);

  const Embedding three = *FindCliqueEmbedding("DW_2000Q_6", 3);
  EXPECT_EQ(three.chain_edges[1], (std::vector<PhysicalPair>{{5, 1}}));
  for (std::uint32_t i = 0; i < 3; ++i) {
    for (std::uint32_t j = 0; j < 3; ++j) {
      if (i == j) continue;
      // Couplers are directed by index: the first qubit lies in chain i, the second in chain j,
      // and couplers[j][i] holds the same pair reversed.
      for (const auto& [a, b] : three.couplers[i][j]) {
        EXPECT_EQ(three.physical_to_logical[a], i);
        EXPECT_EQ(three.physical_to_logical[b], j);
        const auto& back = three.couplers[j][i];
        EXPECT_NE(std::find(back.begin(), back.end(), PhysicalPair{b, a}), back.end());
      }
    }
  }
  // 0-5 and 1-4 join chains {0, 4} and {5, 1} (chain 1 listed as 5, then 1).
  EXPECT_EQ(Sorted({three.chains[1].begin(), three.chains[1].end()}),
            (std::vector<std::uint32_t>{1, 5}));
  EXPECT_EQ(three.couplers[1][0].size(), 2u);

  // Size 0 is valid: no chains, but the qubit map still spans the whole solver.
  const Embedding none = *FindCliqueEmbedding("Advantage_system4.1", 0);
  EXPECT_TRUE(none.chains.empty());
  EXPECT_EQ(none.physical_to_logical.size(), 5760u);
}

}  // namespace
