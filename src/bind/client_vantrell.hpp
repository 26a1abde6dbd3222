#pragma once
// Registration of the Vantrell client classes in `tessary.client`.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// Registers VantrellClient and its parameter, output-control, result, timing
// and execution-parameter classes (and ClientSolution when no client has made
// it yet). Switches the warning sink to Python's RuntimeWarning and makes
// interrupted requests honour Python's pending signals and raise
// KeyboardInterrupt. Call once per import, before any other client.
void DeclareVantrellClient(pybind11::module_& client, const std::string& name);

}  // namespace libsorn::bind
