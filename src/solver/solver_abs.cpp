// The per-client solver of an ABS QUBO solver server, for every model
// type the Solver takes.

#include "solver/clients/abs.hpp"
#include "solver/solver_impl.hpp"

namespace libsorn {

LIBSORN_INSTANTIATE_SOLVER(client::ABSClient)

}  // namespace libsorn
