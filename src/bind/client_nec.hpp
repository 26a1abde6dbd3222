#pragma once
// Registration of the NEC client classes in `tessary.client`.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// Registers NECClient and its parameter, solution-information, result and
// timing classes (and ClientSolution when no client has made it yet).
void DeclareNECClient(pybind11::module_& client, const std::string& name);

}  // namespace libsorn::bind
