#pragma once
// Registration of the constraint layer: InequalityFormulation, the constraint
// classes of the four variants and the functions of tessary.constraint.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// Makes the constraint classes of the four variants in `module` (prefix +
// suffix, see DeclareConstraintVariant).
void DeclareConstraintClasses(pybind11::module_& module, const std::string& suffix);
// `module` gets the enumeration and the members of the declared classes, the
// submodule `constraint` the six functions.
void BindConstraintModule(pybind11::module_& module, pybind11::module_& constraint);

}  // namespace libsorn::bind
