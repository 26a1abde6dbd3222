#pragma once
// The closed set of per-client solvers that a Python Solver can hold, in
// their fixed order (the alternative's index is the client kind's row):
//
//    0 VantrellClient                 11 FujitsuDA3Client (DA3)
//    1 ToshibaSbmClient               12 FujitsuDA4Client (DA4)
//    2 ToshibaSqbm2Client             13 DWaveSamplerClient
//    3-6 FujitsuClient, DA kinds      14 LeapHybridSamplerClient
//        (standard, mixed-mode,       15 ABSClient
//         expert, PT; endpoint 0)     16 GurobiClient
//    7-10 FujitsuClient, DA2 kinds    17 HitachiClient
//        (same order; endpoint 1)     18 QiskitClient
//                                     19 QulacsClient
//                                     20 NECClient
//
// Rows whose client does not exist yet hold PendingClient<row>; a client
// that lands replaces its placeholder in place.

#include <cstdint>
#include <variant>

#include "client/abs/abs_client.hpp"
#include "client/nec/nec_client.hpp"
#include "client/qaoa/qaoa_client.hpp"
#include "client/vantrell/vantrell_client.hpp"
#include "core/quadratic_model.hpp"
#include "solver/solver.hpp"

namespace libsorn {

// The maker's service: no limit of its own; binary models send their
// constraints as such, Ising models as penalties inside the problem.
template <>
struct ClientSolveTraits<client::VantrellClient> {
  static constexpr bool kAvailable = true;
  static constexpr std::uint64_t kMaxVariables = 0;
  template <class K>
  static constexpr bool kNativeConstraints = std::is_same_v<K, Binary>;
};

// An ABS server: penalties only, sent as a matrix of the model's size (so every
// logical variable is uploaded); small problems come back padded to 32.
template <>
struct ClientSolveTraits<client::ABSClient> {
  static constexpr bool kAvailable = true;
  static constexpr std::uint64_t kMaxVariables = client::ABSClient::kNumBits;
  template <class K>
  static constexpr bool kNativeConstraints = false;
  static constexpr bool kModelSizedMatrix = true;
  static constexpr bool kLongerSolutions = true;
};

// The QAOA runners: at most 64 variables; polynomial models hand their
// constraint terms over (binary one-hot equalities may become runner groups),
// matrix models send penalties only.
template <class Kind>
struct ClientSolveTraits<client::QaoaClient<Kind>> {
  static constexpr bool kAvailable = true;
  static constexpr std::uint64_t kMaxVariables = client::QaoaClient<Kind>::kNumBits;
  template <class K>
  static constexpr bool kNativeConstraints = true;
  static constexpr bool kPenalisedMatrixInput = true;
};

// NEC's service: counting constraints of binary polynomial models travel
// beside the penalised objective; matrix and Ising models send penalties only.
template <>
struct ClientSolveTraits<client::NECClient> {
  static constexpr bool kAvailable = true;
  static constexpr std::uint64_t kMaxVariables = client::NECClient::kNumBits;
  template <class K>
  static constexpr bool kNativeConstraints = std::is_same_v<K, Binary>;
  static constexpr bool kPenalisedMatrixInput = true;
};

using SolverAlternatives =
    std::variant<Solver<client::VantrellClient>, Solver<PendingClient<1>>,
                 Solver<PendingClient<2>>, Solver<PendingClient<3>>, Solver<PendingClient<4>>,
                 Solver<PendingClient<5>>, Solver<PendingClient<6>>, Solver<PendingClient<7>>,
                 Solver<PendingClient<8>>, Solver<PendingClient<9>>, Solver<PendingClient<10>>,
                 Solver<PendingClient<11>>, Solver<PendingClient<12>>, Solver<PendingClient<13>>,
                 Solver<PendingClient<14>>, Solver<client::ABSClient>, Solver<PendingClient<16>>,
                 Solver<PendingClient<17>>, Solver<client::QiskitClient>, Solver<client::QulacsClient>,
                 Solver<client::NECClient>>;

inline constexpr std::size_t kNumClientKinds = std::variant_size_v<SolverAlternatives>;
static_assert(kNumClientKinds == 21);

// What a Python Solver owns: default-constructed it holds a Solver over a
// default VantrellClient.
struct SolverVariant : SolverAlternatives {
  using SolverAlternatives::SolverAlternatives;
  SolverVariant() = default;

  SolverAlternatives& alternatives() noexcept { return *this; }
  const SolverAlternatives& alternatives() const noexcept { return *this; }
};

// The model types every per-client solver solves.
#define LIBSORN_SOLVER_MODELS(X)            \
  X(BinaryQuadraticModel, double)           \
  X(BinaryIntQuadraticModel, std::int32_t)  \
  X(IsingQuadraticModel, double)            \
  X(IsingIntQuadraticModel, std::int32_t)   \
  X(BinaryMixedQuadraticModel, double)

extern template class Solver<client::VantrellClient>;
#define LIBSORN_EXTERN_SOLVE(M, E) \
  extern template client::SolverResult<E> Solver<client::VantrellClient>::Solve<M>(M&);
LIBSORN_SOLVER_MODELS(LIBSORN_EXTERN_SOLVE)
#undef LIBSORN_EXTERN_SOLVE

extern template class Solver<client::ABSClient>;
#define LIBSORN_EXTERN_SOLVE(M, E) \
  extern template client::SolverResult<E> Solver<client::ABSClient>::Solve<M>(M&);
LIBSORN_SOLVER_MODELS(LIBSORN_EXTERN_SOLVE)
#undef LIBSORN_EXTERN_SOLVE

extern template class Solver<client::QiskitClient>;
extern template class Solver<client::QulacsClient>;
#define LIBSORN_EXTERN_SOLVE(M, E)                                                       \
  extern template client::SolverResult<E> Solver<client::QiskitClient>::Solve<M>(M&); \
  extern template client::SolverResult<E> Solver<client::QulacsClient>::Solve<M>(M&);
LIBSORN_SOLVER_MODELS(LIBSORN_EXTERN_SOLVE)
#undef LIBSORN_EXTERN_SOLVE

extern template class Solver<client::NECClient>;
#define LIBSORN_EXTERN_SOLVE(M, E) \
  extern template client::SolverResult<E> Solver<client::NECClient>::Solve<M>(M&);
LIBSORN_SOLVER_MODELS(LIBSORN_EXTERN_SOLVE)
#undef LIBSORN_EXTERN_SOLVE

}  // namespace libsorn
