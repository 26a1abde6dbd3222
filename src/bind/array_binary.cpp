// The BinaryPoly array family: BinaryPolyArray and BinaryPolyArrayView1 to 3.
// The view levels are bound in their own translation units.

#include "bind/array_binder.hpp"
#include "bind/array_constraint.hpp"
#include "bind/array_module.hpp"

namespace libsorn::bind {

extern template void BindArrayLevel<BinaryPoly, 1>(py::module_&, py::class_<ArrayLevel<BinaryPoly, 1>>&);
extern template void BindArrayLevel<BinaryPoly, 2>(py::module_&, py::class_<ArrayLevel<BinaryPoly, 2>>&);
extern template void BindArrayLevel<BinaryPoly, 3>(py::module_&, py::class_<ArrayLevel<BinaryPoly, 3>>&);
extern template void BindArrayConstraints<BinaryPoly, 1>(py::module_&);
extern template void BindArrayConstraints<BinaryPoly, 2>(py::module_&);
extern template void BindArrayConstraints<BinaryPoly, 3>(py::module_&);

template void BindArrayConstraints<BinaryPoly, 0>(py::module_&);

void BindBinaryPolyArray(py::module_& module, py::module_& constraint, const std::string& name) {
  BindArrayFamily<BinaryPoly>(module, constraint, name);
}

}  // namespace libsorn::bind
