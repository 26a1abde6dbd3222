#pragma once
// Registration of the constraint layer: InequalityFormulation, the constraint
// classes of the four variants and the functions of tessary.constraint.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// `module` gets the enumeration and the classes (prefix + suffix), the
// submodule `constraint` the six functions.
void BindConstraintModule(pybind11::module_& module, pybind11::module_& constraint,
                          const std::string& suffix);

}  // namespace libsorn::bind
