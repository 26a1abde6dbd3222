// The per-client solvers of the Digital Annealer kinds, for every
// model type the Solver takes.

#include "solver/clients/fujitsu.hpp"
#include "solver/solver_impl.hpp"

namespace libsorn {

LIBSORN_FUJITSU_SOLVER_CLIENTS(LIBSORN_INSTANTIATE_SOLVER)

}  // namespace libsorn
