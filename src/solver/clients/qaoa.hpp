#pragma once
// How a Solver over the QAOA runners solves; their solve chain is compiled in
// solver/solver_qaoa.cpp alone, and their traits are what every other unit sees.

#include <cstdint>

#include "client/qaoa/qaoa_client.hpp"
#include "solver/solver.hpp"

namespace libsorn {

// The QAOA runners: at most 64 variables; polynomial models hand their
// constraint terms over (binary one-hot equalities may become runner groups),
// matrix models send penalties only.
template <class Kind>
struct ClientSolveTraits<client::QaoaClient<Kind>> : DefaultSolveTraits {
  static constexpr std::uint64_t kMaxVariables = client::QaoaClient<Kind>::kNumBits;
  template <class K>
  static constexpr bool kNativeConstraints = true;
  template <class K>
  static constexpr bool kNativeMatrixConstraints = false;
};

LIBSORN_EXTERN_SOLVER(client::QiskitClient)
LIBSORN_EXTERN_SOLVER(client::QulacsClient)

}  // namespace libsorn
