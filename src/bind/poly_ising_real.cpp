// Explicit instance of the polynomial class template for IsingPoly.
#include "bind/poly_binder.hpp"

namespace libsorn::bind {

template void BindPolyClass<IsingPoly>(py::module_&);

}  // namespace libsorn::bind
