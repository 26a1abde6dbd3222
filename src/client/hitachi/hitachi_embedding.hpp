#pragma once
// The embedded solve of the Hitachi client: the model's logical variables
// as chains on the King graph, the physical problem with its chain terms,
// and its solve.

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "client/hitachi/hitachi_client.hpp"
#include "embedding/embedded_model.hpp"
#include "embedding/king_graph.hpp"

namespace libsorn::client::hitachi {

inline constexpr const char* kSearchMissingMessage =
    "models of more than 512 variables need the King-graph embedding search, which is not "
    "available yet";
inline constexpr const char* kNoSpinsMessage =
    "the machine returned a solution without spins; the Solver needs the spin output "
    "(parameters.outputs.spins)";

// Lays out n <= 512 variables as a clique (the direct layout), adds chain
// terms of strength ratio `chain_strength` and solves the physical problem.
template <class K, class C>
minor_embedding::EmbeddedSample<ClientResult<HitachiClient>> SampleEmbedded(
    const HitachiClient& client, const Poly<K, C>& p, std::uint64_t n, double chain_strength) {
  minor_embedding::CheckFiniteCoefficients(p);
  if (n > minor_embedding::kKingDirectLimit) throw std::runtime_error(kSearchMissingMessage);
  minor_embedding::EmbeddedModel<K, C> record(p, n);
  record.embedding = minor_embedding::MakeKingGraphEmbedding(n);
  minor_embedding::DistributeTerms(record, p, false);
  auto physical = minor_embedding::EmbedPoly(record, chain_strength, 1.0);
  auto result = client.SolveImpl(physical.poly);
  for (const auto& s : result.solutions) {
    if (s.values.empty() && n != 0) throw std::runtime_error(kNoSpinsMessage);
  }
  return {std::move(result), std::move(physical.chains)};
}

}  // namespace libsorn::client::hitachi
