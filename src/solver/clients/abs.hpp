#pragma once
// How a Solver over an ABS server solves; its solve chain is compiled in
// solver/solver_abs.cpp alone, and its traits are what every other unit sees.

#include "client/abs/abs_client.hpp"
#include "solver/solver.hpp"

namespace libsorn {

// An ABS server: penalties only, sent as a matrix of the model's size (so every
// logical variable is uploaded); small problems come back padded to 32.
template <>
struct ClientSolveTraits<client::ABSClient> : DefaultSolveTraits {
  static constexpr std::uint64_t kMaxVariables = client::ABSClient::kNumBits;
  static constexpr bool kModelSizedMatrix = true;
  static constexpr bool kLongerSolutions = true;
};

LIBSORN_EXTERN_SOLVER(client::ABSClient)

}  // namespace libsorn
