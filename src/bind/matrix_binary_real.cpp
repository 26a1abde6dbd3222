// Explicit instance of the matrix class template for Binary/double.
#include "bind/matrix_binder_impl.hpp"

namespace libsorn::bind {

template void BindMatrixClass<Binary, double>(py::module_&, DocTable&);

}  // namespace libsorn::bind
