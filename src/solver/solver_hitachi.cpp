// The per-client solver of the Hitachi client, for every model type the
// Solver takes.

#include "solver/solver_variant.hpp"

namespace libsorn {

template class Solver<client::HitachiClient>;
#define LIBSORN_SOLVE(M, E) \
  template client::SolverResult<E> Solver<client::HitachiClient>::Solve<M>(M&);
LIBSORN_SOLVER_MODELS(LIBSORN_SOLVE)
#undef LIBSORN_SOLVE

}  // namespace libsorn
