#pragma once
// How a Solver over the Gurobi library solves; its solve chain is compiled in
// solver/solver_gurobi.cpp alone, and its traits are what every other unit
// sees.

#include <cstdint>
#include <type_traits>

#include "client/gurobi/gurobi_client.hpp"
#include "solver/solver.hpp"

namespace libsorn {

// The Gurobi library: binary models keep their constraints as rows of its
// model, Ising models are solved with the penalties in the objective.
template <>
struct ClientSolveTraits<client::GurobiClient> : DefaultSolveTraits {
  static constexpr std::uint64_t kMaxVariables = 2147483647;
  template <class K>
  static constexpr bool kNativeConstraints = std::is_same_v<K, Binary>;
  // Its model ends at the last variable the objective or a row uses.
  static constexpr bool kCompletesShortSolutions = true;
};

LIBSORN_EXTERN_SOLVER(client::GurobiClient)

}  // namespace libsorn
