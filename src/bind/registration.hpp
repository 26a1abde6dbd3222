#pragma once
// Registration functions, one per subsystem of the Python surface, called by
// the module entry in a fixed order.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

namespace py = pybind11;

void BindPolyType(py::module_& module, const std::string& suffix);

// The module entry makes every class object before it binds any member, so
// that each signature names the classes it takes and returns by their Python
// names. DeclareClass makes the (still empty) class of T; DeclaredClass gives
// it back to the binder that fills it.
template <class T, class... Options>
void DeclareClass(py::module_& module, const std::string& name) {
  py::class_<T, Options...>(module, name.c_str(), py::module_local());
}
template <class T, class... Options>
py::class_<T, Options...> DeclaredClass() {
  return py::reinterpret_borrow<py::class_<T, Options...>>(py::type::of<T>());
}

}  // namespace libsorn::bind
