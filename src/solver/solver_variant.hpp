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

#include <cstddef>
#include <variant>

#include "solver/clients/abs.hpp"
#include "solver/clients/dwave.hpp"
#include "solver/clients/fujitsu.hpp"
#include "solver/clients/gurobi.hpp"
#include "solver/clients/hitachi.hpp"
#include "solver/clients/nec.hpp"
#include "solver/clients/qaoa.hpp"
#include "solver/clients/toshiba.hpp"
#include "solver/clients/vantrell.hpp"
#include "solver/solver.hpp"

namespace libsorn {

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

}  // namespace libsorn
