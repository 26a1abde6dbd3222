#pragma once
// The randomised layout of more than 512 logical variables on the King
// graph. Every logical variable owns a chain: a run of vertices along one of
// 512 layout paths that descend the grid one row per step. The search starts
// from n equal runs assigned by degree and raises the number of realised
// logical edges (two chains touching) by two moves: exchanging the chains of
// two variables, and shifting the end vertex of a chain into the chain that
// meets it along the path.
//
// Everything is stored sparsely: the King graph is computed from row and
// column, the contact graph keeps a short list of (chain, count) per chain,
// and the number of King edges between a vertex and a chain is counted from
// the vertex's at most eight neighbours. Nothing is ever n x n.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "embedding/king_graph.hpp"

namespace libsorn::minor_embedding {

inline constexpr const char* kNotEmbeddedMessage =
    "embedding not found within embedding_time_limit";

// The King neighbours of v in the order the graph lists them: v - 513,
// v - 512, v - 511, v - 1, v + 511, v + 512, v + 1, v + 513, those on the grid.
struct KingNeighbours {
  std::uint32_t vertex[8];
  std::uint32_t count = 0;
  explicit KingNeighbours(std::uint32_t v);
  const std::uint32_t* begin() const { return vertex; }
  const std::uint32_t* end() const { return vertex + count; }
};

// Direction code of v as seen from u: 0..7 for the eight neighbours in
// column-major order of the 3 x 3 block, 8 for anything else.
std::uint32_t KingDirection(std::uint32_t u, std::uint32_t v);

// The layout paths: the successor of a vertex in the next row (rows 0..510),
// or kNoLogical in the last row.
std::uint32_t NextRowVertex(std::uint32_t v);

// A logical graph: neighbour lists plus a hash set of its edges.
class LogicalGraph {
 public:
  explicit LogicalGraph(std::size_t n) : neighbours_(n) {}
  void AddEdge(std::uint32_t u, std::uint32_t w);
  bool HasEdge(std::uint32_t u, std::uint32_t w) const;
  const std::vector<std::uint32_t>& Neighbours(std::uint32_t u) const { return neighbours_[u]; }
  std::size_t size() const { return neighbours_.size(); }
  std::size_t num_edges() const { return edges_.size(); }

 private:
  static std::uint64_t Key(std::uint32_t u, std::uint32_t w) {
    return u < w ? (std::uint64_t{u} << 32 | w) : (std::uint64_t{w} << 32 | u);
  }
  std::vector<std::vector<std::uint32_t>> neighbours_;
  std::unordered_set<std::uint64_t> edges_;
};

// One edge per quadratic term of P over n variables.
template <class K, class C>
LogicalGraph MakeLogicalGraph(const Poly<K, C>& p, std::size_t n) {
  LogicalGraph g(n);
  for (const auto& [key, c] : p) {
    if (key.size() == 2) g.AddEdge(key[0], key[1]);
  }
  return g;
}

class KingEmbeddingSearch {
 public:
  // The initial layout of n chains (512 < n <= 262144) and the assignment
  // of logical variables by degree.
  explicit KingEmbeddingSearch(LogicalGraph logical);

  // Anneals from start to end temperature over `time_limit_ms`, until every
  // logical edge is realised. The clock and `interrupted` are read every
  // 2^8 trials, the temperature set from the clock every 2^16: the search
  // ends at the first reading past a positive limit, and an interruption raises
  // std::runtime_error "KeyboardInterrupt". A limit <= 0 runs one sweep of
  // n x n trials at the start temperature. The search ends on the best
  // layout it has seen (the annealing may wander below it), so never on a
  // worse one than it started from.
  void Run(std::int64_t time_limit_ms, double start_temperature, double end_temperature,
           const std::function<bool()>& interrupted = {});

  std::size_t num_logical() const { return logical_.size(); }
  std::size_t num_edges() const { return logical_.num_edges(); }
  std::size_t num_realised() const { return realised_; }
  const std::vector<std::uint32_t>& ChainOfLogical(std::uint32_t i) const {
    return chains_[chain_of_logical_[i]];
  }
  // The chain holding vertex v, -1 for none.
  std::int64_t ChainOfVertex(std::uint32_t v) const { return owner_[v]; }
  std::uint32_t LogicalOfChain(std::uint32_t chain) const { return logical_of_chain_[chain]; }
  const LogicalGraph& logical_graph() const { return logical_; }
  // Contacts (King edges) between two chains, from the contact graph.
  std::uint32_t Contacts(std::uint32_t a, std::uint32_t b) const;
  std::size_t ContactDegree(std::uint32_t chain) const { return contacts_[chain].size(); }

  // The coupler of a realised logical edge u-w (first vertex in u's chain),
  // or u's representative vertex (its lowest) twice for u = w; nullopt for an
  // edge the layout does not realise. std::invalid_argument for u != w not
  // adjacent in the logical graph.
  std::pair<bool, PhysicalPair> FindCoupler(std::uint32_t u, std::uint32_t w);
  // The King edges inside the chain of logical variable i (smaller vertex
  // first), read from each member's eight neighbours.
  std::vector<PhysicalPair> ChainEdges(std::uint32_t i) const;

  // Audits the kept state against the chains: every chain non-empty and
  // contiguous along the layout paths, owners, contact counts and the
  // realised count recounted from scratch. Returns the first mismatch, or
  // an empty text.
  std::string Audit() const;

 private:
  static std::uint64_t PairKey(std::uint32_t a, std::uint32_t b) {
    return a < b ? (std::uint64_t{a} << 32 | b) : (std::uint64_t{b} << 32 | a);
  }

  std::uint32_t Draw(std::uint32_t k);
  bool ProposeSwap(std::int32_t& gain, std::uint32_t& c, std::uint32_t& b);
  bool ProposeShift(std::int32_t& gain, std::uint32_t& v, std::uint32_t& o);
  std::int32_t ShiftGain(std::uint32_t o, std::uint32_t v);
  void ApplyShift(std::uint32_t o, std::uint32_t v);
  void RaiseContact(std::uint32_t a, std::uint32_t b);
  void LowerContact(std::uint32_t a, std::uint32_t b);
  std::uint32_t VertexContacts(std::uint32_t v, std::uint32_t chain) const;
  bool LogicalEdge(std::uint32_t chain_a, std::uint32_t chain_b) const {
    return logical_.HasEdge(logical_of_chain_[chain_a], logical_of_chain_[chain_b]);
  }
  void BuildCouplerTable();
  // Contacts and the realised count recounted from the chains and the owners.
  void RecountContacts();
  std::size_t CountRealised() const;

  // The best layout seen: its chains and assignment, brought up to date at
  // each new best by replaying the moves accepted since (or by a copy when
  // that log grew past the size of a copy), and put back at the end when the
  // search has fallen below it.
  struct Move {
    std::uint32_t x, y;     // a swap's logical variables; a shift's vertex and chain `to`
    std::uint32_t from;     // a shift's losing chain
    bool shift, to_front, from_front;
  };
  void BeginBest();
  void Record(const Move& move);
  void KeepBest();
  void RestoreBest();
  std::vector<std::vector<std::uint32_t>> best_chains_;
  std::vector<std::uint64_t> best_chain_of_logical_;
  std::size_t best_realised_ = 0;
  std::vector<Move> moves_;
  bool moves_valid_ = false;

  // The contact graph: per chain the chains it touches (in the order the
  // contacts arose), and per touching pair the number of King edges.
  std::vector<std::vector<std::uint32_t>> contacts_;
  std::unordered_map<std::uint64_t, std::uint32_t> contact_count_;
  std::vector<std::vector<std::uint32_t>> chains_;
  std::vector<std::int64_t> owner_;
  std::vector<std::vector<std::uint32_t>> path_neighbours_;
  std::vector<std::uint64_t> chain_of_logical_;
  std::vector<std::uint32_t> logical_of_chain_;
  std::vector<std::uint32_t> stamps_;
  LogicalGraph logical_;
  std::size_t realised_ = 0;
  bool any_long_chain_ = false;
  std::unordered_map<std::uint64_t, PhysicalPair> couplers_;  // built on first use
  bool couplers_built_ = false;
};

}  // namespace libsorn::minor_embedding
