#pragma once
// How a Solver over the two D-Wave clients solves; their solve chain is
// compiled in solver/solver_dwave.cpp alone, and their traits are what every
// other unit sees.

#include <cstdint>

#include "client/dwave/dwave_embedding.hpp"
#include "solver/solver.hpp"

namespace libsorn {

// D-Wave annealers: every model is embedded as a clique on the solver's
// qubits; the embedding decides whether it fits.
template <>
struct ClientSolveTraits<client::DWaveSamplerClient> : DefaultSolveTraits {
  static constexpr bool kEmbedded = true;
  template <class K, class C>
  static auto SampleEmbedded(client::DWaveSamplerClient& c, const Poly<K, C>& p, std::uint64_t n,
                             double chain_strength, std::int64_t) {
    return client::dwave::SampleEmbedded(c, p, n, chain_strength);
  }
  // The chains an embedding stored in the client it sampled with stay in
  // the solver's client.
  static void KeepAfterSolve(client::DWaveSamplerClient& held, const client::DWaveSamplerClient& before,
                             const client::DWaveSamplerClient& after) {
    const auto& chains = after.parameters.chains();
    if (chains && chains != before.parameters.chains()) held.parameters.set_chains(*chains);
  }
};

// Leap hybrid solvers take the logical problem as it is, up to their limit;
// their samples end at the last variable the problem names.
template <>
struct ClientSolveTraits<client::LeapHybridSamplerClient> : DefaultSolveTraits {
  static constexpr std::uint64_t kMaxVariables = client::LeapHybridSamplerClient::kNumBits;
  static constexpr bool kCompletesShortSolutions = true;
};

LIBSORN_EXTERN_SOLVER(client::DWaveSamplerClient)
LIBSORN_EXTERN_SOLVER(client::LeapHybridSamplerClient)

}  // namespace libsorn
