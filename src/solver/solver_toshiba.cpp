// The per-client solver of the SBM machine, for every model type the Solver
// takes.

#include "solver/clients/toshiba.hpp"
#include "solver/solver_impl.hpp"

namespace libsorn {

LIBSORN_INSTANTIATE_SOLVER(client::ToshibaSbmClient)

}  // namespace libsorn
