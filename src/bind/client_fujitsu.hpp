#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// The eight Digital Annealer kinds, each with its parameter, result and
// timing classes, named prefix + kind + suffix.
void DeclareFujitsuClients(pybind11::module_& module, const std::string& prefix,
                           const std::string& suffix);

// The third- and fourth-generation clients, named prefix + "DA3Solver" +
// suffix and prefix + "DA4Solver" + suffix, with their parameter, result,
// progress and timing classes.
void DeclareFujitsuDA34Solvers(pybind11::module_& module, const std::string& prefix,
                             const std::string& suffix);

}  // namespace libsorn::bind
