#pragma once
// Registration of the Hitachi client classes in `tessary.client`.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// Registers HitachiClient with its parameter, output-control, result and
// timing classes (and ClientSolution when no client has made it yet).
void DeclareHitachiClient(pybind11::module_& client, const std::string& name);

}  // namespace libsorn::bind
