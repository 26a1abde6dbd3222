// The per-client solvers of the eight Digital Annealer kinds, for every
// model type the Solver takes.

#include "solver/solver_variant.hpp"

namespace libsorn {

LIBSORN_FUJITSU_SOLVERS()

}  // namespace libsorn
