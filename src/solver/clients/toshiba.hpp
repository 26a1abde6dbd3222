#pragma once
// How a Solver over the SBM and SQBM+ machines solves; their solve chain is
// compiled in solver/solver_toshiba.cpp and solver/solver_sqbm2.cpp alone, and
// their traits are what every other unit sees.

#include <cstdint>
#include <type_traits>

#include "client/toshiba/sbm_client.hpp"
#include "client/toshiba/sqbm2_client.hpp"
#include "solver/solver.hpp"

namespace libsorn {

// The SBM and SQBM+ machines: at most 100000 variables; constraints travel as
// weighted penalties inside the problem, and their rows end at the last
// variable the problem names.
template <class Client>
struct ToshibaSolveTraits : DefaultSolveTraits {
  static constexpr std::uint64_t kMaxVariables = Client::kNumBits;
  static constexpr bool kCompletesShortSolutions = true;
};
template <>
struct ClientSolveTraits<client::ToshibaSbmClient> : ToshibaSolveTraits<client::ToshibaSbmClient> {};
// SQBM+ takes a binary model's constraint terms and sends the linear ones as
// rows of their own.
template <>
struct ClientSolveTraits<client::ToshibaSqbm2Client>
    : ToshibaSolveTraits<client::ToshibaSqbm2Client> {
  template <class K>
  static constexpr bool kNativeConstraints = std::is_same_v<K, Binary>;
};

LIBSORN_EXTERN_SOLVER(client::ToshibaSbmClient)
LIBSORN_EXTERN_SOLVER(client::ToshibaSqbm2Client)

}  // namespace libsorn
