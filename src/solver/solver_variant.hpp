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

#include <cstdint>
#include <variant>

#include "client/toshiba/sbm_client.hpp"
#include "client/toshiba/sqbm2_client.hpp"
#include "client/gurobi/gurobi_client.hpp"
#include "client/dwave/dwave_embedding.hpp"
#include "client/hitachi/hitachi_embedding.hpp"
#include "client/fujitsu/da34_client.hpp"
#include "client/fujitsu/fujitsu_client.hpp"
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
struct ClientSolveTraits<client::VantrellClient> : DefaultSolveTraits {
  template <class K>
  static constexpr bool kNativeConstraints = std::is_same_v<K, Binary>;
};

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

// D-Wave annealers: every model is embedded as a clique on the solver's
// qubits; the embedding decides whether it fits.
template <>
struct ClientSolveTraits<client::DWaveSamplerClient> : DefaultSolveTraits {
  static constexpr bool kEmbedded = true;
  template <class K, class C>
  static auto SampleEmbedded(client::DWaveSamplerClient& c, const Poly<K, C>& p, std::uint64_t n,
                             double chain_strength, std::int64_t) {
    return client::dwave::SampleEmbedded(c, p, n, chain_strength);
  }
};

// Leap hybrid solvers take the logical problem as it is, up to their limit;
// their samples end at the last variable the problem names.
template <>
struct ClientSolveTraits<client::LeapHybridSamplerClient> : DefaultSolveTraits {
  static constexpr std::uint64_t kMaxVariables = client::LeapHybridSamplerClient::kNumBits;
  static constexpr bool kCompletesShortSolutions = true;
};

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

// An ABS server: penalties only, sent as a matrix of the model's size (so every
// logical variable is uploaded); small problems come back padded to 32.
template <>
struct ClientSolveTraits<client::ABSClient> : DefaultSolveTraits {
  static constexpr std::uint64_t kMaxVariables = client::ABSClient::kNumBits;
  static constexpr bool kModelSizedMatrix = true;
  static constexpr bool kLongerSolutions = true;
};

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

using SolverAlternatives =
    std::variant<Solver<client::VantrellClient>, Solver<client::ToshibaSbmClient>,
                 Solver<client::ToshibaSqbm2Client>, Solver<client::fujitsu::FujitsuDASolverClient>,
                 Solver<client::fujitsu::FujitsuDAMixedModeSolverClient>,
                 Solver<client::fujitsu::FujitsuDASolverExpertClient>,
                 Solver<client::fujitsu::FujitsuDAPTSolverClient>,
                 Solver<client::fujitsu::FujitsuDA2SolverClient>,
                 Solver<client::fujitsu::FujitsuDA2MixedModeSolverClient>,
                 Solver<client::fujitsu::FujitsuDA2SolverExpertClient>,
                 Solver<client::fujitsu::FujitsuDA2PTSolverClient>,
                 Solver<client::fujitsu::FujitsuDA3SolverClient>,
                 Solver<client::fujitsu::FujitsuDA4SolverClient>,
                 Solver<client::DWaveSamplerClient>, Solver<client::LeapHybridSamplerClient>,
                 Solver<client::ABSClient>, Solver<client::GurobiClient>,
                 Solver<client::HitachiClient>, Solver<client::QiskitClient>,
                 Solver<client::QulacsClient>, Solver<client::NECClient>>;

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
#define LIBSORN_SOLVER_MODELS(X, C)            \
  X(C, BinaryQuadraticModel, double)           \
  X(C, BinaryIntQuadraticModel, std::int32_t)  \
  X(C, IsingQuadraticModel, double)            \
  X(C, IsingIntQuadraticModel, std::int32_t)   \
  X(C, BinaryMixedQuadraticModel, double)

// The clients whose per-client solver exists; each is compiled in a source
// file of its own (LIBSORN_INSTANTIATE_SOLVER).
#define LIBSORN_SOLVER_CLIENTS(X)  \
  X(client::VantrellClient)        \
  X(client::ToshibaSbmClient)      \
  X(client::ToshibaSqbm2Client)    \
  X(client::GurobiClient)          \
  X(client::DWaveSamplerClient)    \
  X(client::LeapHybridSamplerClient) \
  X(client::HitachiClient)         \
  X(client::fujitsu::FujitsuDASolverClient)          \
  X(client::fujitsu::FujitsuDAMixedModeSolverClient) \
  X(client::fujitsu::FujitsuDASolverExpertClient)    \
  X(client::fujitsu::FujitsuDAPTSolverClient)        \
  X(client::fujitsu::FujitsuDA2SolverClient)         \
  X(client::fujitsu::FujitsuDA2MixedModeSolverClient) \
  X(client::fujitsu::FujitsuDA2SolverExpertClient)   \
  X(client::fujitsu::FujitsuDA2PTSolverClient)       \
  X(client::fujitsu::FujitsuDA3SolverClient)        \
  X(client::fujitsu::FujitsuDA4SolverClient)        \
  X(client::ABSClient)                               \
  X(client::QiskitClient)                            \
  X(client::QulacsClient)                            \
  X(client::NECClient)

#define LIBSORN_EXTERN_SOLVE(C, M, E) \
  extern template client::SolverResult<E> Solver<C>::Solve<M>(M&);
#define LIBSORN_EXTERN_SOLVER(C) \
  extern template class Solver<C>; \
  LIBSORN_SOLVER_MODELS(LIBSORN_EXTERN_SOLVE, C)
LIBSORN_SOLVER_CLIENTS(LIBSORN_EXTERN_SOLVER)
#undef LIBSORN_EXTERN_SOLVER
#undef LIBSORN_EXTERN_SOLVE

// The definitions of one per-client solver, for its own source file.
#define LIBSORN_SOLVE_ONE(C, M, E) template client::SolverResult<E> Solver<C>::Solve<M>(M&);
#define LIBSORN_INSTANTIATE_SOLVER(C) \
  template class Solver<C>;           \
  LIBSORN_SOLVER_MODELS(LIBSORN_SOLVE_ONE, C)

}  // namespace libsorn
