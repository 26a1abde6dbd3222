#pragma once
// Registration of the Gurobi client classes in `tessary.client`.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// Registers GurobiClient and its parameter, result, timing and status
// classes (and ClientSolution when no client has made it yet).
void DeclareGurobiClient(pybind11::module_& client, const std::string& name);

}  // namespace libsorn::bind
