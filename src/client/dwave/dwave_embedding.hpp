#pragma once
// The embedded solve of the D-Wave sampler client: a clique embedding of the
// model's n logical variables on the client's solver (from the built-in
// cache, or through the vendor's packages for a solver the cache does not
// know), the physical problem with its chain terms, and its sampling.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "client/dwave/dwave_client.hpp"
#include "embedding/embedded_model.hpp"

namespace libsorn::client::dwave {

inline constexpr const char* kNoSolverNameMessage = "Solver name is not specified in the client";
inline constexpr const char* kEmbeddingNotFoundMessage = "Complete embedding not found.";

// The clique embedding of n variables on `solver_name` (the client's
// `solver`, read once by the caller); an absent name raises
// std::invalid_argument kNoSolverNameMessage.
minor_embedding::Embedding MakeCacheEmbedding(const DWaveSamplerClient& client,
                                              const std::optional<std::string>& solver_name,
                                              std::uint64_t n);

// Hands the chains to the client's `chains` parameter, except on the three
// Advantage solvers of the cache, which do not take it.
void StoreEmbeddingInClient(DWaveSamplerClient& client,
                            const std::optional<std::string>& solver_name,
                            const std::vector<std::vector<std::uint32_t>>& chains);

// Embeds the model polynomial P (n logical variables), adds chain terms of
// strength ratio `chain_strength` and samples the physical problem. NaN or
// infinite coefficients raise std::invalid_argument before any vendor call.
template <class K, class C>
minor_embedding::EmbeddedSample<ClientResult<DWaveSamplerClient>> SampleEmbedded(
    DWaveSamplerClient& client, const Poly<K, C>& p, std::uint64_t n, double chain_strength) {
  minor_embedding::CheckFiniteCoefficients(p);
  minor_embedding::EmbeddedModel<K, C> record(p, n);
  const std::optional<std::string> name = client.solver();  // resolved once per solve
  record.embedding = MakeCacheEmbedding(client, name, n);
  minor_embedding::DistributeTerms(record, p, true);
  auto physical = minor_embedding::EmbedPoly(record, chain_strength, 1.0);
  StoreEmbeddingInClient(client, name, physical.chains);
  return {client.SolveFor(physical.poly, name), std::move(physical.chains)};
}

}  // namespace libsorn::client::dwave
