#pragma once
// Instances whose C++ object was never made (`Cls.__new__(Cls)`, or a Python
// subclass whose `__init__` skips the base class's) are refused wherever they
// reach native code.

#include <pybind11/pybind11.h>

namespace libsorn::bind {

namespace py = pybind11;

// Makes every function of `module`, of its submodules and of every class
// registered so far (methods, properties, operators, special methods, free
// functions) raise TypeError when one of its arguments, `self` or any other,
// is an instance of a bound class whose `__init__` never ran. Called once,
// after everything is registered.
void RefuseUninitialisedInstances(py::module_& module);

}  // namespace libsorn::bind
