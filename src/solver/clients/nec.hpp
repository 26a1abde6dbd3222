#pragma once
// How a Solver over NEC's service solves; its solve chain is compiled in
// solver/solver_nec.cpp alone, and its traits are what every other unit sees.

#include <type_traits>

#include "client/nec/nec_client.hpp"
#include "solver/solver.hpp"

namespace libsorn {

// NEC's service: counting constraints of binary polynomial models travel
// beside the penalised objective; matrix and Ising models send penalties only.
template <>
struct ClientSolveTraits<client::NECClient> : DefaultSolveTraits {
  static constexpr std::uint64_t kMaxVariables = client::NECClient::kNumBits;
  template <class K>
  static constexpr bool kNativeConstraints = std::is_same_v<K, Binary>;
  template <class K>
  static constexpr bool kNativeMatrixConstraints = false;
};

LIBSORN_EXTERN_SOLVER(client::NECClient)

}  // namespace libsorn
