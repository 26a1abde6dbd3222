// The per-client solver of the Gurobi library, for every model type the
// Solver takes.

#include "solver/clients/gurobi.hpp"
#include "solver/solver_impl.hpp"

namespace libsorn {

LIBSORN_INSTANTIATE_SOLVER(client::GurobiClient)

}  // namespace libsorn
