#pragma once
// Registration of the ABS client classes in `tessary.client`.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// Registers ABSClient and its parameter, result and timing classes
// (and ClientSolution when no client has made it yet).
void DeclareABSClient(pybind11::module_& client, const std::string& name);

}  // namespace libsorn::bind
