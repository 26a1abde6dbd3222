// The per-client solver of NEC's vector-annealing service, for every model
// type the Solver takes.

#include "solver/clients/nec.hpp"
#include "solver/solver_impl.hpp"

namespace libsorn {

LIBSORN_INSTANTIATE_SOLVER(client::NECClient)

}  // namespace libsorn
