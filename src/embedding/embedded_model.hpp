#pragma once
// Chain embedding of a logical model: every logical variable becomes a chain
// of physical variables (qubits, or King-graph vertices), the model's terms
// are spread over the chains and the couplers between them, chain terms hold
// each chain together, and the machine's solutions are voted back into
// logical values chain by chain.
//
// One template per operation, over the monomial kind K (Binary or Ising) and
// the model's coefficient type C (double or int32_t). Whatever C is, the
// physical polynomial has double coefficients: shares of an integer
// coefficient are never truncated, so the physical problem keeps the model's
// value on unbroken chains. The model polynomial P and the logical energies
// keep C.
//
// The chain strength of a variable is read from P's quadratic terms (one
// pass, a sum of squares per variable), never from a dense n x n matrix.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/poly.hpp"

namespace libsorn::minor_embedding {

inline constexpr std::uint32_t kNoLogical = 0xFFFFFFFFu;
inline constexpr const char* kChainStrengthMessage = "chain_strength_ratio must be >= 0";

using PhysicalPair = std::pair<std::uint32_t, std::uint32_t>;

// Where every logical variable lives on the machine.
//   physical_to_logical[p]  owner of physical variable p, kNoLogical if none
//   chains[i]               the physical variables of logical variable i
//   chain_edges[i]          couplers inside chain i that carry a chain term
//                           (a spanning tree of the chain)
//   physical_links[p]       (owner of p, the logical variable at the other end
//                           of every inter-chain coupler at p)
//   couplers[i][j], i != j  couplers (p in chain i, q in chain j); each
//                           coupler is listed as (p, q) here and (q, p) in
//                           couplers[j][i]
//   couplers[i][i]          (p, p) for every member p that takes a share of
//                           i's linear coefficient
struct Embedding {
  std::uint64_t num_logical = 0;
  std::vector<std::uint32_t> physical_to_logical;
  std::vector<std::vector<std::uint32_t>> chains;
  std::vector<std::vector<PhysicalPair>> chain_edges;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> physical_links;
  std::vector<std::vector<std::vector<PhysicalPair>>> couplers;

  // n logical variables on a target of `num_physical` variables: every table
  // sized, nothing placed yet.
  static Embedding Empty(std::uint64_t n, std::size_t num_physical) {
    Embedding e;
    e.num_logical = n;
    e.physical_to_logical.assign(num_physical, kNoLogical);
    e.physical_links.assign(num_physical, {kNoLogical, {}});
    e.chains.resize(n);
    e.chain_edges.resize(n);
    e.couplers.assign(n, std::vector<std::vector<PhysicalPair>>(n));
    return e;
  }

  // Places physical variable p in chain i (it takes a share of i's linear
  // coefficient).
  void AddMember(std::uint32_t i, std::uint32_t p) {
    chains[i].push_back(p);
    physical_to_logical[p] = i;
    physical_links[p].first = i;
    couplers[i][i].emplace_back(p, p);
  }

  // Records the coupler (a in chain i, b in chain j) in both orientations.
  void AddCoupler(std::uint32_t i, std::uint32_t a, std::uint32_t j, std::uint32_t b) {
    couplers[i][j].emplace_back(a, b);
    couplers[j][i].emplace_back(b, a);
    physical_links[a].second.push_back(j);
    physical_links[b].second.push_back(i);
  }
};

// What the machine receives: the physical polynomial (double coefficients)
// and the chains it was built on.
template <class K>
struct EmbeddedPoly {
  std::vector<std::uint32_t> physical_to_logical;
  std::vector<std::vector<std::uint32_t>> chains;
  Poly<K, double> poly;
};

// The work record of one embedded solve.
template <class K, class C>
struct EmbeddedModel {
  using Stat = std::conditional_t<std::is_same_v<C, double>, double, std::int64_t>;

  // Sum over j != i of the square of P's coefficient of {i, j}, per i.
  std::vector<Stat> chain_statistics;
  Poly<K, double> physical_poly;
  Embedding embedding;

  // n logical variables of the model polynomial P (indices 0..n-1, degree at
  // most two); a term outside that raises std::out_of_range, one of higher
  // degree std::invalid_argument.
  EmbeddedModel(const Poly<K, C>& p, std::uint64_t n) : chain_statistics(n, Stat{0}) {
    for (const auto& [key, c] : p) {
      if (key.size() > 2) throw std::invalid_argument("argument poly must be quadratic equation");
      for (const Index i : key) {
        if (i >= n) throw std::out_of_range("polynomial variable outside the logical variables");
      }
      if (key.size() != 2) continue;
      const Stat square = static_cast<Stat>(c) * static_cast<Stat>(c);
      for (const Index i : key) {
        if constexpr (std::is_same_v<Stat, double>) {
          chain_statistics[i] += square;
        } else if (__builtin_add_overflow(chain_statistics[i], square, &chain_statistics[i])) {
          throw std::overflow_error("chain strength statistic exceeds the 64-bit range");
        }
      }
    }
  }

  std::uint64_t num_logical() const noexcept { return chain_statistics.size(); }
};

namespace detail {

template <class K>
void AddShare(Poly<K, double>& poly, std::initializer_list<std::uint32_t> indices, double v) {
  poly.AddTerm(K(indices), v);  // a share within 1e-10 of zero, or a sum that is, leaves no term
}

}  // namespace detail

// Spreads every term of P over the embedding: a linear coefficient evenly on
// the chain members listed in couplers[i][i], a quadratic one evenly on the
// couplers between the two chains, the constant unchanged. With
// `spread_over_chains` (binary models; Ising ignores it) a quadratic term
// c x_i x_j is also split as c/2 x_i + c/2 x_j over every member of both
// chains, less c/2 at the coupler ends, so that on unbroken chains every
// coupler carries a pure product.
template <class K, class C>
void DistributeTerms(EmbeddedModel<K, C>& model, const Poly<K, C>& p, bool spread_over_chains) {
  const Embedding& e = model.embedding;
  Poly<K, double>& out = model.physical_poly;
  const bool spread = spread_over_chains && std::is_same_v<K, Binary>;
  for (const auto& [key, coefficient] : p) {
    const double c = static_cast<double>(coefficient);
    if (key.size() == 2) {
      const auto& pairs = e.couplers[key[0]][key[1]];
      const double s = pairs.empty() ? 0.0 : c / static_cast<double>(pairs.size());
      for (const auto& [a, b] : pairs) detail::AddShare(out, {a, b}, s);
      if (spread) {
        for (const Index i : key) {
          const auto& chain = e.chains[i];
          for (const std::uint32_t m : chain) {
            detail::AddShare(out, {m}, c / (2.0 * static_cast<double>(chain.size())));
          }
        }
        for (const auto& [a, b] : pairs) {
          detail::AddShare(out, {a}, -0.5 * s);
          detail::AddShare(out, {b}, -0.5 * s);
        }
      }
    } else if (key.size() == 1) {
      const auto& members = e.couplers[key[0]][key[0]];
      if (members.empty()) continue;
      const double share = c / static_cast<double>(members.size());
      for (const auto& member : members) detail::AddShare(out, {member.first}, share);
    } else {
      out.AddTerm(K{}, c);
    }
  }
}

inline void CheckChainStrength(double ratio, double floor) {
  if (!(ratio >= 0.0) || !(floor >= 0.0)) throw std::out_of_range(kChainStrengthMessage);
}

// Adds the chain terms of every logical variable i: the strength is
// U = max(sqrt(statistic_i), floor) * ratio, and every chain edge (p, q)
// (`edges(i)`) gets U/2 x_p + U/2 x_q - U x_p x_q (binary: a broken edge
// costs U/2) or -U s_p s_q (Ising).
template <class K, class Stat, class Edges>
void AddChainTerms(Poly<K, double>& poly, const std::vector<Stat>& statistics, double ratio,
                   double floor, Edges&& edges) {
  CheckChainStrength(ratio, floor);
  for (std::size_t i = 0; i < statistics.size(); ++i) {
    const double u = std::max(std::sqrt(static_cast<double>(statistics[i])), floor) * ratio;
    for (const auto& [a, b] : edges(i)) {
      if constexpr (std::is_same_v<K, Binary>) {
        detail::AddShare(poly, {a}, u / 2.0);
        detail::AddShare(poly, {b}, u / 2.0);
      }
      detail::AddShare(poly, {a, b}, -u);
    }
  }
}

// The physical polynomial with chain terms on an Embedding (see
// AddChainTerms). The model is left unchanged.
template <class K, class C>
EmbeddedPoly<K> EmbedPoly(const EmbeddedModel<K, C>& model, double ratio, double floor) {
  CheckChainStrength(ratio, floor);
  const Embedding& e = model.embedding;
  EmbeddedPoly<K> out;
  out.poly = model.physical_poly;
  out.chains = e.chains;
  AddChainTerms(out.poly, model.chain_statistics, ratio, floor,
                [&e](std::size_t i) -> const std::vector<PhysicalPair>& { return e.chain_edges[i]; });
  out.physical_to_logical = e.physical_to_logical;
  return out;
}

// Majority vote over one chain: 1 counts for one side, 0 and -1 for the
// other; any other value, and a member beyond the solution's values, counts
// for neither. A tie or an empty chain gives the low value (0, or -1 for
// Ising).
template <class K>
std::int32_t ChainValue(std::span<const std::uint32_t> chain, std::span<const std::int32_t> values) {
  std::size_t ones = 0, others = 0;
  for (const std::uint32_t p : chain) {
    if (p >= values.size()) continue;
    const std::int32_t v = values[p];
    if (v == 1) {
      ++ones;
    } else if (v == 0 || v == -1) {
      ++others;
    }
  }
  if (ones > others) return 1;
  return std::is_same_v<K, Binary> ? 0 : -1;
}

// What an embedded sampling returns: the machine's result over physical
// variables and the chain of every logical variable.
template <class ClientResultT>
struct EmbeddedSample {
  ClientResultT result;
  std::vector<std::vector<std::uint32_t>> chains;
};

// NaN and infinite coefficients have no physical problem; refused before any
// machine is asked.
template <class K, class C>
void CheckFiniteCoefficients(const Poly<K, C>& p) {
  if constexpr (std::is_floating_point_v<C>) {
    for (const auto& term : p) {
      if (!std::isfinite(term.second)) {
        throw std::invalid_argument("coefficients must be finite numbers");
      }
    }
  }
}

}  // namespace libsorn::minor_embedding
