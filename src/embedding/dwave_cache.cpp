/*
 * Holds a zlib-compressed blob in the binary and, while the module loads, checks it and inflates
 * it into working graphs and clique tables. CacheLoader walks the words with one cursor, so the
 * reads must follow the stored order: graph count, graphs, table count, tables. A lookup by solver
 * name takes the stored chains for n variables, then searches that solver's graph for the couplers
 * between them to fill an Embedding. The cache is const once built, so lookups share it.
 */
#include "embedding/dwave_cache.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

#include "embedding/data/dwave_cache_info.hpp"

// The compressed tables, linked in as they are (see dwave_cache_info.hpp for
// the size and checksum the loader expects).
asm(".section .rodata\n"
    ".balign 16\n"
    ".type tessary_dwave_cache_blob, @object\n"
    "tessary_dwave_cache_blob:\n"
    ".incbin \"" TESSARY_DWAVE_CACHE_BLOB "\"\n"
    ".size tessary_dwave_cache_blob, . - tessary_dwave_cache_blob\n"
    ".previous\n");
// C linkage keeps the symbol unmangled, so that it matches the label in the asm block above.
extern "C" const unsigned char tessary_dwave_cache_blob[];

namespace libsorn::minor_embedding {

// Scans the neighbour list of a. The range check covers a because a selects the list; an unknown b
// is merely not found.
bool WorkingGraph::HasEdge(std::uint32_t a, std::uint32_t b) const {
  if (a >= num_qubits) return false;
  const auto list = Neighbours(a);
  return std::find(list.begin(), list.end(), b) != list.end();
}

// k counts from 1 and i must be below k. Sizes 1, 2 and 3 start at chains 0, 1 and 3, so k = 3, i
// = 1 is chain 4.
std::span<const PhysicalPair> CliqueTable::Chain(std::uint32_t k, std::uint32_t i) const {
  const std::uint32_t chain = size_first_chain_[k - 1] + i;
  return {pairs_.data() + chain_first_pair_[chain],
          chain_first_pair_[chain + 1] - chain_first_pair_[chain]};
}

// Keeps the order of first appearance: (5, 9), (9, 12) gives 5, 9, 12, and (4, 4) gives 4 alone.
std::vector<std::uint32_t> ChainQubits(std::span<const PhysicalPair> pairs) {
  std::vector<std::uint32_t> qubits;
  for (const auto& [a, b] : pairs) {
    for (const std::uint32_t q : {a, b}) {
      if (std::find(qubits.begin(), qubits.end(), q) == qubits.end()) qubits.push_back(q);
    }
  }
  return qubits;
}

// Reads the unpacked word stream; any inconsistency is a broken build.
struct CacheLoader {
  std::vector<std::uint32_t> words;
  std::size_t at = 0;

  std::uint32_t Next() {
    if (at >= words.size()) throw std::logic_error("D-Wave cache data truncated");
    return words[at++];
  }

  // Turns the coupler list into offsets and one flat neighbour array. Three qubits with couplers
  // (0, 1), (0, 2) have degrees 2, 1, 1, offsets 0, 2, 3, 4 and neighbours 1, 2, 0, 0.
  WorkingGraph Graph() {
    WorkingGraph g;
    g.num_qubits = Next();
    const std::uint32_t couplers = Next();
    std::vector<PhysicalPair> edges(couplers);
    std::vector<std::uint32_t> degree(g.num_qubits + 1, 0);
    for (auto& [a, b] : edges) {
      a = Next();
      b = Next();
      if (a >= g.num_qubits || b >= g.num_qubits) throw std::logic_error("D-Wave cache qubit");
      ++degree[a];
      ++degree[b];
    }
    g.offsets.assign(g.num_qubits + 1, 0);
    for (std::uint64_t q = 0; q < g.num_qubits; ++q) g.offsets[q + 1] = g.offsets[q] + degree[q];
    g.neighbours.resize(2 * static_cast<std::size_t>(couplers));
    // Write cursors, one per qubit; a copy, because the loop below advances them while the offsets
    // must stay put.
    std::vector<std::uint32_t> fill(g.offsets.begin(), g.offsets.end() - 1);
    for (const auto& [a, b] : edges) {
      g.neighbours[fill[a]++] = b;
      g.neighbours[fill[b]++] = a;
    }
    return g;
  }

  CliqueTable Table() {
    CliqueTable t;
    const std::uint32_t largest = Next();
    for (std::uint32_t k = 1; k <= largest; ++k) {
      t.size_first_chain_.push_back(static_cast<std::uint32_t>(t.chain_first_pair_.size()));
      for (std::uint32_t i = 0; i < k; ++i) {
        t.chain_first_pair_.push_back(static_cast<std::uint32_t>(t.pairs_.size()));
        const std::uint32_t count = Next();
        for (std::uint32_t p = 0; p < count; ++p) {
          // Read in its own statement: the evaluation order of two Next() calls in one argument
          // list is not fixed.
          const std::uint32_t a = Next();
          t.pairs_.emplace_back(a, Next());
        }
      }
    }
    t.size_first_chain_.push_back(static_cast<std::uint32_t>(t.chain_first_pair_.size()));
    // The closing entry gives the last chain an end, since Chain() reads the entry after the chain
    // it returns.
    t.chain_first_pair_.push_back(static_cast<std::uint32_t>(t.pairs_.size()));
    return t;
  }
};

namespace {

// Built in place: the solver records point into the arrays beside them.
struct Cache {
  std::array<WorkingGraph, 5> graphs;
  std::array<CliqueTable, 4> tables;
  std::array<CachedSolver, 5> solvers;

  Cache() {
    using namespace cache_blob;
    if (crc32(0L, tessary_dwave_cache_blob, kCompressedBytes) != kCrc32) {
      throw std::logic_error("D-Wave cache data damaged");
    }
    CacheLoader loader;
    loader.words.resize(kRawBytes / 4);
    // In and out: the capacity going in, the inflated size coming back, hence the second test
    // against kRawBytes.
    uLongf length = kRawBytes;
    if (uncompress(reinterpret_cast<Bytef*>(loader.words.data()), &length,
                   tessary_dwave_cache_blob, kCompressedBytes) != Z_OK ||
        length != kRawBytes) {
      throw std::logic_error("D-Wave cache data damaged");
    }
    // The inflated bytes are used directly as 32-bit words, without swapping.
    static_assert(std::endian::native == std::endian::little);
    if (loader.Next() != graphs.size()) throw std::logic_error("D-Wave cache layout");
    for (auto& g : graphs) g = loader.Graph();
    if (loader.Next() != tables.size()) throw std::logic_error("D-Wave cache layout");
    for (auto& t : tables) t = loader.Table();
    solvers = {CachedSolver{"DW_2000Q_6", &tables[0], &graphs[0]},
               CachedSolver{"DW_2000Q_VFYC_6", &tables[0], &graphs[1]},
               CachedSolver{"Advantage_system4.1", &tables[1], &graphs[2]},
               CachedSolver{"Advantage_system6.1", &tables[2], &graphs[3]},
               CachedSolver{"Advantage2_prototype1.1", &tables[3], &graphs[4]}};
  }
  // A copy's solver records would still point into the arrays of the object it was copied from.
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
};

const Cache& TheCache() {
  static const Cache cache;
  return cache;
}

// Unpacked while the module loads, before any Python code runs.
[[maybe_unused]] const bool loaded_at_start = (TheCache(), true);

}  // namespace

std::span<const CachedSolver> CachedSolvers() { return TheCache().solvers; }

std::optional<Embedding> FindCliqueEmbedding(std::string_view solver_name, std::uint64_t n) {
  const auto solvers = CachedSolvers();
  const auto it = std::find_if(solvers.begin(), solvers.end(),
                               [&](const CachedSolver& s) { return s.name == solver_name; });
  if (it == solvers.end()) return std::nullopt;
  if (n > it->cliques->largest()) throw std::runtime_error(kTooBigToEmbedMessage);
  const WorkingGraph& g = *it->graph;
  Embedding e = Embedding::Empty(n, g.num_qubits);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto record = it->cliques->Chain(static_cast<std::uint32_t>(n), i);
    for (const std::uint32_t q : ChainQubits(record)) e.AddMember(i, q);
    // Chains below i are complete by now, so each pair of chains is searched once; AddCoupler
    // stores both orientations.
    for (std::uint32_t j = 0; j < i; ++j) {
      for (const std::uint32_t a : e.chains[i]) {
        for (const std::uint32_t b : e.chains[j]) {
          if (g.HasEdge(a, b)) e.AddCoupler(i, a, j, b);
        }
      }
    }
    // A lone pair (q, q) stands for a one-qubit chain, which has no inner coupler to carry a chain
    // term.
    if (!(record.size() == 1 && record[0].first == record[0].second)) {
      e.chain_edges[i].assign(record.begin(), record.end());
    }
  }
  return e;
}

}  // namespace libsorn::minor_embedding
