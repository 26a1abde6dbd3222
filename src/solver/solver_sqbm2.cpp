// The per-client solver of the SQBM+ machine, for every model type the
// Solver takes.

#include "solver/solver_variant.hpp"

namespace libsorn {

#define LIBSORN_SOLVER_CLIENT Solver<client::ToshibaSqbm2Client>
LIBSORN_INSTANTIATE_SOLVER()

}  // namespace libsorn
