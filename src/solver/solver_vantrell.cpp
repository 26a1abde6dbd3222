// The per-client solver of the maker's annealing service, for every model
// type the Solver takes.

#include "solver/clients/vantrell.hpp"
#include "solver/solver_impl.hpp"

namespace libsorn {

LIBSORN_INSTANTIATE_SOLVER(client::VantrellClient)

}  // namespace libsorn
