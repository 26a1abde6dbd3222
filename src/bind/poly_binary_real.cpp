// Explicit instance of the polynomial class template for BinaryPoly.
#include "bind/poly_binder.hpp"

namespace libsorn::bind {

template void BindPolyClass<BinaryPoly>(py::module_&);

}  // namespace libsorn::bind
