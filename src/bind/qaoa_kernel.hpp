#pragma once
// The private submodule `_qaoa`: the state-vector kernel that the QAOA
// runner package (`tessary_qaoa`) calls. Not part of the public surface.

#include <pybind11/pybind11.h>

namespace libsorn::bind {

void BindQaoaKernel(pybind11::module_& module);

}  // namespace libsorn::bind
