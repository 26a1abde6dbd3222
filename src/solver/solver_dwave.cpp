// The per-client solvers of the two D-Wave clients, for every model type the
// Solver takes.

#include "solver/solver_variant.hpp"

namespace libsorn {

template class Solver<client::DWaveSamplerClient>;
template class Solver<client::LeapHybridSamplerClient>;
#define LIBSORN_SOLVE(M, E)                                                        \
  template client::SolverResult<E> Solver<client::DWaveSamplerClient>::Solve<M>(M&); \
  template client::SolverResult<E> Solver<client::LeapHybridSamplerClient>::Solve<M>(M&);
LIBSORN_SOLVER_MODELS(LIBSORN_SOLVE)
#undef LIBSORN_SOLVE

}  // namespace libsorn
