// The per-client solver of the Hitachi client, for every model type the
// Solver takes.

#include "solver/clients/hitachi.hpp"
#include "solver/solver_impl.hpp"

namespace libsorn {

LIBSORN_INSTANTIATE_SOLVER(client::HitachiClient)

}  // namespace libsorn
