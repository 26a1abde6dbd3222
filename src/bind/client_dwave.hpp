#pragma once
// Registration of the two D-Wave client families in `tessary.client.ocean`.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// Each registers the parameter, client, result and timing classes of one
// family (and ClientSolution when no client has made it yet).
void DeclareDWaveSamplerClient(pybind11::module_& ocean, const std::string& name);
void DeclareLeapHybridSamplerClient(pybind11::module_& ocean, const std::string& name);

}  // namespace libsorn::bind
