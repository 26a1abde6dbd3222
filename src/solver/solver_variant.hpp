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

#include "client/fujitsu/da34_client.hpp"
#include "client/fujitsu/fujitsu_client.hpp"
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

// The Digital Annealer kinds: the generation's size limit; constraints are
// folded into the problem as weighted penalties. The service reports values
// only for the variables sent, so a logical variable beyond them (absent
// from every term) is completed.
template <class P, int G>
struct ClientSolveTraits<client::fujitsu::FujitsuClient<P, G>> {
  static constexpr bool kAvailable = true;
  static constexpr std::uint64_t kMaxVariables = client::fujitsu::FujitsuClient<P, G>::kNumBits;
  template <class K>
  static constexpr bool kNativeConstraints = false;
  static constexpr bool kCompleteShortSolutions = true;
};

// The third and fourth generations: 100000 variables; constraints travel
// with the objective, except those of an Ising model that came in as a
// matrix, which are folded into it.
template <class T>
struct ClientSolveTraits<client::fujitsu::FujitsuDA34Client<T>> {
  static constexpr bool kAvailable = true;
  static constexpr std::uint64_t kMaxVariables = client::fujitsu::FujitsuDA34Client<T>::kNumBits;
  template <class K>
  static constexpr bool kNativeConstraints = true;
  template <class K>
  static constexpr bool kNativeMatrixConstraints = std::is_same_v<K, Binary>;
  static constexpr bool kCompleteShortSolutions = true;
};

using SolverAlternatives =
    std::variant<Solver<client::VantrellClient>, Solver<PendingClient<1>>,
                 Solver<PendingClient<2>>, Solver<client::fujitsu::FujitsuDASolverClient>,
                 Solver<client::fujitsu::FujitsuDAMixedModeSolverClient>,
                 Solver<client::fujitsu::FujitsuDASolverExpertClient>,
                 Solver<client::fujitsu::FujitsuDAPTSolverClient>,
                 Solver<client::fujitsu::FujitsuDA2SolverClient>,
                 Solver<client::fujitsu::FujitsuDA2MixedModeSolverClient>,
                 Solver<client::fujitsu::FujitsuDA2SolverExpertClient>,
                 Solver<client::fujitsu::FujitsuDA2PTSolverClient>,
                 Solver<client::fujitsu::FujitsuDA3SolverClient>,
                 Solver<client::fujitsu::FujitsuDA4SolverClient>, Solver<PendingClient<13>>,
                 Solver<PendingClient<14>>, Solver<PendingClient<15>>, Solver<PendingClient<16>>,
                 Solver<PendingClient<17>>, Solver<PendingClient<18>>, Solver<PendingClient<19>>,
                 Solver<PendingClient<20>>>;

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

// The Digital Annealer solvers over every model type; PREFIX is extern for
// the declarations and empty for the definitions.
#define LIBSORN_FUJITSU_SOLVER(PREFIX, Client)                                              \
  PREFIX template class Solver<client::fujitsu::Client>;                                   \
  PREFIX template client::SolverResult<double> Solver<client::fujitsu::Client>::Solve(      \
      BinaryQuadraticModel&);                                                              \
  PREFIX template client::SolverResult<std::int32_t> Solver<client::fujitsu::Client>::Solve( \
      BinaryIntQuadraticModel&);                                                           \
  PREFIX template client::SolverResult<double> Solver<client::fujitsu::Client>::Solve(      \
      IsingQuadraticModel&);                                                               \
  PREFIX template client::SolverResult<std::int32_t> Solver<client::fujitsu::Client>::Solve( \
      IsingIntQuadraticModel&);                                                            \
  PREFIX template client::SolverResult<double> Solver<client::fujitsu::Client>::Solve(      \
      BinaryMixedQuadraticModel&);
#define LIBSORN_FUJITSU_SOLVERS(PREFIX)                          \
  LIBSORN_FUJITSU_SOLVER(PREFIX, FujitsuDASolverClient)          \
  LIBSORN_FUJITSU_SOLVER(PREFIX, FujitsuDAMixedModeSolverClient)  \
  LIBSORN_FUJITSU_SOLVER(PREFIX, FujitsuDASolverExpertClient)     \
  LIBSORN_FUJITSU_SOLVER(PREFIX, FujitsuDAPTSolverClient)         \
  LIBSORN_FUJITSU_SOLVER(PREFIX, FujitsuDA2SolverClient)          \
  LIBSORN_FUJITSU_SOLVER(PREFIX, FujitsuDA2MixedModeSolverClient) \
  LIBSORN_FUJITSU_SOLVER(PREFIX, FujitsuDA2SolverExpertClient)    \
  LIBSORN_FUJITSU_SOLVER(PREFIX, FujitsuDA2PTSolverClient)        \
  LIBSORN_FUJITSU_SOLVER(PREFIX, FujitsuDA3SolverClient)          \
  LIBSORN_FUJITSU_SOLVER(PREFIX, FujitsuDA4SolverClient)
LIBSORN_FUJITSU_SOLVERS(extern)

}  // namespace libsorn
