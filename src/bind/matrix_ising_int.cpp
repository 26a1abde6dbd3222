// Explicit instance of the matrix class template for Ising/std::int32_t.
#include "bind/matrix_binder_impl.hpp"

namespace libsorn::bind {

template void BindMatrixClass<Ising, std::int32_t>(py::module_&, DocTable&);

}  // namespace libsorn::bind
