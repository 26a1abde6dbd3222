#pragma once
// The array module: the polynomial-array families, einsum, the symbol
// generators and decode_solution.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

namespace py = pybind11;

// Registers, in this order: MAX_VIEW_NEST_DEPTH, the array families,
// einsum (also as the last form of sum_poly), newaxis, the symbol generators
// with gen_symbols (BindPolyType) and the generic forms of decode_solution.
void BindArrayModule(py::module_& module, py::module_& constraint, const std::string& suffix);

// One binder per family: the array class `name`, its views `name` + "View1"
// to "View3", their module-function forms and the list forms of the set
// functions.
void BindBinaryPolyArray(py::module_& module, py::module_& constraint, const std::string& name);
void BindBinaryIntPolyArray(py::module_& module, py::module_& constraint, const std::string& name);
void BindIsingPolyArray(py::module_& module, py::module_& constraint, const std::string& name);
void BindIsingIntPolyArray(py::module_& module, py::module_& constraint, const std::string& name);

}  // namespace libsorn::bind
