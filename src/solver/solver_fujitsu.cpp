// The per-client solvers of the eight Digital Annealer kinds, for every
// model type the Solver takes.

#include "solver/clients/fujitsu.hpp"
#include "solver/solver_impl.hpp"

namespace libsorn {

LIBSORN_INSTANTIATE_SOLVER(client::fujitsu::FujitsuDASolverClient)
LIBSORN_INSTANTIATE_SOLVER(client::fujitsu::FujitsuDAMixedModeSolverClient)
LIBSORN_INSTANTIATE_SOLVER(client::fujitsu::FujitsuDASolverExpertClient)
LIBSORN_INSTANTIATE_SOLVER(client::fujitsu::FujitsuDAPTSolverClient)
LIBSORN_INSTANTIATE_SOLVER(client::fujitsu::FujitsuDA2SolverClient)
LIBSORN_INSTANTIATE_SOLVER(client::fujitsu::FujitsuDA2MixedModeSolverClient)
LIBSORN_INSTANTIATE_SOLVER(client::fujitsu::FujitsuDA2SolverExpertClient)
LIBSORN_INSTANTIATE_SOLVER(client::fujitsu::FujitsuDA2PTSolverClient)
LIBSORN_INSTANTIATE_SOLVER(client::fujitsu::FujitsuDA3SolverClient)
LIBSORN_INSTANTIATE_SOLVER(client::fujitsu::FujitsuDA4SolverClient)

}  // namespace libsorn
