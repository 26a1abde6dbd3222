// The per-client solver of an ABS QUBO solver server, for every model
// type the Solver takes.

#include "solver/solver_variant.hpp"

namespace libsorn {

template class Solver<client::ABSClient>;
#define LIBSORN_SOLVE(M, E) \
  template client::SolverResult<E> Solver<client::ABSClient>::Solve<M>(M&);
LIBSORN_SOLVER_MODELS(LIBSORN_SOLVE)
#undef LIBSORN_SOLVE

}  // namespace libsorn
