#pragma once
// The pybind11 series this module is made and tested for.
//
// Parts of the binding layer lean on what pybind11 keeps to itself: the
// refusal of uninitialised instances reads its instance layout
// (`detail::instance`, `values_and_holders`), and the signature rewrite parses
// the type names it renders. Both change between minor releases without
// notice, so another series is refused at compile time, also where the build
// does not go through CMake (which checks the same; keep the two, the build
// requirements in pyproject.toml and scripts/setup.sh in step).

#include <pybind11/detail/common.h>

#if PYBIND11_VERSION_MAJOR != 3 || PYBIND11_VERSION_MINOR != 1
#error "tessary needs pybind11 3.1.x (pybind11>=3.1,<3.2): it reads pybind11's instance layout and signature texts, which differ in other series"
#endif
