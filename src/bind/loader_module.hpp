#pragma once
// The model-file functions load_lp, save_lp, load_qplib and save_qplib.

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// Registers the four functions on `module`. InequalityFormulation,
// QuadratizationMethod and BinaryQuadraticModel must be registered already
// (the defaults are enumeration objects).
void BindLoaderModule(pybind11::module_& module);

}  // namespace libsorn::bind
