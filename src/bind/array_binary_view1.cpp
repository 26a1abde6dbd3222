// BinaryPolyArrayView1.

#include "bind/array_binder.hpp"
#include "bind/array_constraint.hpp"

namespace libsorn::bind {

// An explicit instantiation definition, which makes this translation unit emit the code for level
// 1.
template void BindArrayLevel<BinaryPoly, 1>(py::module_&, py::class_<ArrayLevel<BinaryPoly, 1>>&);
template void BindArrayConstraints<BinaryPoly, 1>(py::module_&);

}  // namespace libsorn::bind
