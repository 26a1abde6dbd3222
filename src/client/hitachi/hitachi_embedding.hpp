#pragma once
// The embedded solve of the Hitachi client: the model's logical variables
// as chains on the King graph, the physical problem with its chain terms,
// and its solve.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "client/hitachi/hitachi_client.hpp"
#include "embedding/embedded_model.hpp"
#include "embedding/king_graph.hpp"
#include "embedding/king_search.hpp"

namespace libsorn::client::hitachi {

inline constexpr const char* kNoSpinsMessage =
    "the machine returned a solution without spins; the Solver needs the spin output "
    "(parameters.outputs.spins)";

// Whether Python (or our own handler) saw Ctrl-C; read by the search.
bool SearchInterrupted();

// Places P on a searched layout: every quadratic term on its one coupler,
// every linear term on the lowest vertex of its chain; then the chain terms
// on every King edge inside a chain. A logical edge the search did not
// realise fails before anything is built.
template <class K, class C>
minor_embedding::EmbeddedPoly<K> EmbedSearched(minor_embedding::KingEmbeddingSearch& search,
                                               const minor_embedding::EmbeddedModel<K, C>& record,
                                               const Poly<K, C>& p, double chain_strength) {
  using minor_embedding::kNoLogical;
  minor_embedding::CheckChainStrength(chain_strength, 1.0);
  if (search.num_realised() != search.num_edges()) {
    throw std::runtime_error(std::string(minor_embedding::kNotEmbeddedMessage) + ": " +
                             std::to_string(search.num_realised()) + " of " +
                             std::to_string(search.num_edges()) + " logical edges realised");
  }
  minor_embedding::EmbeddedPoly<K> out;
  for (const auto& [key, c] : p) {
    const std::uint32_t u = key.empty() ? 0 : key[0], w = key.empty() ? 0 : key[key.size() - 1];
    if (key.empty()) {
      out.poly.AddTerm(K{}, static_cast<double>(c));
      continue;
    }
    const auto [found, pair] = search.FindCoupler(u, w);
    out.poly.AddTerm(key.size() == 1 ? K{pair.first} : K{pair.first, pair.second},
                     static_cast<double>(c));
  }
  minor_embedding::AddChainTerms(out.poly, record.chain_statistics, chain_strength, 1.0,
                                 [&search](std::size_t i) {
                                   return search.ChainEdges(static_cast<std::uint32_t>(i));
                                 });
  for (std::uint32_t i = 0; i < record.num_logical(); ++i) out.chains.push_back(search.ChainOfLogical(i));
  out.physical_to_logical.assign(minor_embedding::kKingVertices, kNoLogical);
  for (std::uint32_t v = 0; v < minor_embedding::kKingVertices; ++v) {
    const std::int64_t chain = search.ChainOfVertex(v);
    if (chain >= 0) out.physical_to_logical[v] = search.LogicalOfChain(static_cast<std::uint32_t>(chain));
  }
  return out;
}

// Lays out n variables on the King graph (a clique up to 512, the search
// above that, within `time_limit_ms`), adds chain terms of strength ratio
// `chain_strength` and solves the physical problem.
template <class K, class C>
minor_embedding::EmbeddedSample<ClientResult<HitachiClient>> SampleEmbedded(
    const HitachiClient& client, const Poly<K, C>& p, std::uint64_t n, double chain_strength,
    std::int64_t time_limit_ms) {
  minor_embedding::CheckFiniteCoefficients(p);
  minor_embedding::EmbeddedModel<K, C> record(p, n);
  minor_embedding::EmbeddedPoly<K> physical;
  if (n <= minor_embedding::kKingDirectLimit) {
    record.embedding = minor_embedding::MakeKingGraphEmbedding(n);
    minor_embedding::DistributeTerms(record, p, false);
    physical = minor_embedding::EmbedPoly(record, chain_strength, 1.0);
  } else {
    minor_embedding::KingEmbeddingSearch search(minor_embedding::MakeLogicalGraph(p, n));
    search.Run(time_limit_ms, 1.0, 0.1, SearchInterrupted);
    physical = EmbedSearched(search, record, p, chain_strength);
  }
  auto result = client.SolveImpl(physical.poly);
  for (const auto& s : result.solutions) {
    if (s.values.empty() && n != 0) throw std::runtime_error(kNoSpinsMessage);
  }
  return {std::move(result), std::move(physical.chains)};
}

}  // namespace libsorn::client::hitachi
