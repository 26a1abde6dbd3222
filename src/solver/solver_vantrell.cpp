// The per-client solver of the maker's annealing service, for every model
// type the Solver takes.

#include "solver/solver_variant.hpp"

namespace libsorn {

#define LIBSORN_SOLVER_CLIENT Solver<client::VantrellClient>
LIBSORN_INSTANTIATE_SOLVER()

}  // namespace libsorn
