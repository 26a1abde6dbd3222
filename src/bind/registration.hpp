#pragma once
// Registration functions, one per subsystem of the Python surface, called by
// the module entry in a fixed order.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

namespace py = pybind11;

void BindPolyType(py::module_& module, const std::string& suffix);

}  // namespace libsorn::bind
