#pragma once
// Registration of the QAOA client classes in `tessary.client`.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// Register QiskitClient and QulacsClient with their parameter, result and
// timing classes (and ClientSolution when no client has made it yet).
void DeclareQiskitClient(pybind11::module_& client, const std::string& name);
void DeclareQulacsClient(pybind11::module_& client, const std::string& name);

}  // namespace libsorn::bind
