// Explicit instance of the polynomial class template for BinaryIntPoly.
#include "bind/poly_binder.hpp"

namespace libsorn::bind {

template void BindPolyClass<BinaryIntPoly>(py::module_&);

}  // namespace libsorn::bind
