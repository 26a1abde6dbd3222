// Explicit instance of the polynomial class template for IsingIntPoly.
#include "bind/poly_binder.hpp"

namespace libsorn::bind {

template void BindPolyClass<IsingIntPoly>(py::module_&);

}  // namespace libsorn::bind
