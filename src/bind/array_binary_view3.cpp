// BinaryPolyArrayView3.

#include "bind/array_binder.hpp"
#include "bind/array_constraint.hpp"

namespace libsorn::bind {

// Level 3 is the deepest: its transpose copies the elements and its `view` throws.
template void BindArrayLevel<BinaryPoly, 3>(py::module_&, py::class_<ArrayLevel<BinaryPoly, 3>>&);
template void BindArrayConstraints<BinaryPoly, 3>(py::module_&);

}  // namespace libsorn::bind
