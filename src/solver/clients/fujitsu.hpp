#pragma once
// How a Solver over the Digital Annealer kinds solves; their solve chain is
// compiled in solver/solver_fujitsu.cpp alone, and their traits are what every
// other unit sees.

#include <cstdint>
#include <type_traits>

#include "client/fujitsu/da34_client.hpp"
#include "client/fujitsu/fujitsu_client.hpp"
#include "solver/solver.hpp"

namespace libsorn {

// The Digital Annealer kinds: the generation's size limit; constraints are
// folded into the problem as weighted penalties. The service reports values
// only for the variables sent, so a logical variable beyond them (absent
// from every term) is completed.
template <class P, int G>
struct ClientSolveTraits<client::fujitsu::FujitsuClient<P, G>> : DefaultSolveTraits {
  static constexpr std::uint64_t kMaxVariables = client::fujitsu::FujitsuClient<P, G>::kNumBits;
  static constexpr bool kCompletesShortSolutions = true;
};

// The third and fourth generations: 100000 variables; constraints travel
// with the objective, except those of an Ising model that came in as a
// matrix, which are folded into it.
template <class T>
struct ClientSolveTraits<client::fujitsu::FujitsuDA34Client<T>> : DefaultSolveTraits {
  static constexpr std::uint64_t kMaxVariables = client::fujitsu::FujitsuDA34Client<T>::kNumBits;
  template <class K>
  static constexpr bool kNativeConstraints = true;
  template <class K>
  static constexpr bool kNativeMatrixConstraints = std::is_same_v<K, Binary>;
  static constexpr bool kCompletesShortSolutions = true;
};

// The Digital Annealer kinds, each given to `X`: declared here, instantiated
// in solver_fujitsu.cpp.
#define LIBSORN_FUJITSU_SOLVER_CLIENTS(X)                  \
  X(client::fujitsu::FujitsuDASolverClient)                \
  X(client::fujitsu::FujitsuDAMixedModeSolverClient)       \
  X(client::fujitsu::FujitsuDASolverExpertClient)          \
  X(client::fujitsu::FujitsuDAPTSolverClient)              \
  X(client::fujitsu::FujitsuDA2SolverClient)               \
  X(client::fujitsu::FujitsuDA2MixedModeSolverClient)      \
  X(client::fujitsu::FujitsuDA2SolverExpertClient)         \
  X(client::fujitsu::FujitsuDA2PTSolverClient)             \
  X(client::fujitsu::FujitsuDA3SolverClient)               \
  X(client::fujitsu::FujitsuDA4SolverClient)

LIBSORN_FUJITSU_SOLVER_CLIENTS(LIBSORN_EXTERN_SOLVER)

}  // namespace libsorn
