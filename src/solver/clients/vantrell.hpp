#pragma once
// How a Solver over the maker's annealing service solves; its solve chain is
// compiled in solver/solver_vantrell.cpp alone, and its traits are what every
// other unit sees.

#include <type_traits>

#include "client/vantrell/vantrell_client.hpp"
#include "solver/solver.hpp"

namespace libsorn {

// The maker's service: no limit of its own; binary models send their
// constraints as such, Ising models as penalties inside the problem.
template <>
struct ClientSolveTraits<client::VantrellClient> : DefaultSolveTraits {
  template <class K>
  static constexpr bool kNativeConstraints = std::is_same_v<K, Binary>;
};

LIBSORN_EXTERN_SOLVER(client::VantrellClient)

}  // namespace libsorn
