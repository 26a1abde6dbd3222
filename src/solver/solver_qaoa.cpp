// The per-client solvers of the two QAOA clients, for every model type the
// Solver takes.

#include "solver/clients/qaoa.hpp"
#include "solver/solver_impl.hpp"

namespace libsorn {

LIBSORN_INSTANTIATE_SOLVER(client::QiskitClient)
LIBSORN_INSTANTIATE_SOLVER(client::QulacsClient)

}  // namespace libsorn
