// BinaryPolyArrayView2.

#include "bind/array_binder.hpp"
#include "bind/array_constraint.hpp"

namespace libsorn::bind {

template void BindArrayLevel<BinaryPoly, 2>(py::module_&, py::class_<ArrayLevel<BinaryPoly, 2>>&);
template void BindArrayConstraints<BinaryPoly, 2>(py::module_&);

}  // namespace libsorn::bind
