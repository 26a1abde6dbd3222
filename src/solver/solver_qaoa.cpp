// The per-client solvers of the two QAOA clients, for every model type the
// Solver takes.

#include "solver/solver_variant.hpp"

namespace libsorn {

template class Solver<client::QiskitClient>;
template class Solver<client::QulacsClient>;
#define LIBSORN_SOLVE(M, E)                                                       \
  template client::SolverResult<E> Solver<client::QiskitClient>::Solve<M>(M&); \
  template client::SolverResult<E> Solver<client::QulacsClient>::Solve<M>(M&);
LIBSORN_SOLVER_MODELS(LIBSORN_SOLVE)
#undef LIBSORN_SOLVE

}  // namespace libsorn
