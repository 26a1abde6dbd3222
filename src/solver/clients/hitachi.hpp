#pragma once
// How a Solver over the Hitachi machine solves; its solve chain is compiled in
// solver/solver_hitachi.cpp alone, and its traits are what every other unit
// sees.

#include <cstdint>

#include "client/hitachi/hitachi_embedding.hpp"
#include "solver/solver.hpp"

namespace libsorn {

// The Hitachi machine: every model is embedded on its King graph, up to one
// variable per vertex.
template <>
struct ClientSolveTraits<client::HitachiClient> : DefaultSolveTraits {
  static constexpr std::uint64_t kMaxVariables = client::HitachiClient::kNumBits;
  static constexpr bool kEmbedded = true;
  template <class K, class C>
  static auto SampleEmbedded(const client::HitachiClient& c, const Poly<K, C>& p,
                             std::uint64_t n, double chain_strength, std::int64_t time_limit_ms) {
    return client::hitachi::SampleEmbedded(c, p, n, chain_strength, time_limit_ms);
  }
};

LIBSORN_EXTERN_SOLVER(client::HitachiClient)

}  // namespace libsorn
