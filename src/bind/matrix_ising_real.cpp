// Explicit instance of the matrix class template for Ising/double.
#include "bind/matrix_binder_impl.hpp"

namespace libsorn::bind {

template void BindMatrixClass<Ising, double>(py::module_&, DocTable&);

}  // namespace libsorn::bind
