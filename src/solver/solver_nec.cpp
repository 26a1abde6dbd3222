// The per-client solver of NEC's vector-annealing service, for every model
// type the Solver takes.

#include "solver/solver_variant.hpp"

namespace libsorn {

template class Solver<client::NECClient>;
#define LIBSORN_SOLVE(M, E) \
  template client::SolverResult<E> Solver<client::NECClient>::Solve<M>(M&);
LIBSORN_SOLVER_MODELS(LIBSORN_SOLVE)
#undef LIBSORN_SOLVE

}  // namespace libsorn
