// The per-client solvers of the two D-Wave clients, for every model type the
// Solver takes.

#include "solver/clients/dwave.hpp"
#include "solver/solver_impl.hpp"

namespace libsorn {

LIBSORN_INSTANTIATE_SOLVER(client::DWaveSamplerClient)
LIBSORN_INSTANTIATE_SOLVER(client::LeapHybridSamplerClient)

}  // namespace libsorn
