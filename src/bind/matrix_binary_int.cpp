// Explicit instance of the matrix class template for Binary/std::int32_t.
#include "bind/matrix_binder_impl.hpp"

namespace libsorn::bind {

template void BindMatrixClass<Binary, std::int32_t>(py::module_&, DocTable&);

}  // namespace libsorn::bind
