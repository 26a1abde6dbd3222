// The client-independent steps of a solve, compiled once for every per-client
// solver: logical solutions from a machine's (plain and embedded), final
// solutions from logical ones.

#include "solver/pipeline.hpp"

#include "solver/embedded_result.hpp"

namespace libsorn {

LIBSORN_PIPELINE_INSTANCES()

namespace minor_embedding {
LIBSORN_EMBEDDED_RESULT(, Binary, double)
LIBSORN_EMBEDDED_RESULT(, Binary, std::int32_t)
LIBSORN_EMBEDDED_RESULT(, Ising, double)
LIBSORN_EMBEDDED_RESULT(, Ising, std::int32_t)
}  // namespace minor_embedding

}  // namespace libsorn
