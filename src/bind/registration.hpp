#pragma once
// Registration functions, one per subsystem of the Python surface, called by
// the module entry in a fixed order.

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

#include "core/monomial.hpp"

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

// The classes of T<K, C> for the four variants, in registration order, named
// "Binary", "BinaryInt", "Ising" and "IsingInt" followed by `suffix`.
template <template <class, class> class T>
void DeclareVariantClasses(py::module_& module, const std::string& suffix) {
  DeclareClass<T<Binary, double>>(module, "Binary" + suffix);
  DeclareClass<T<Binary, std::int32_t>>(module, "BinaryInt" + suffix);
  DeclareClass<T<Ising, double>>(module, "Ising" + suffix);
  DeclareClass<T<Ising, std::int32_t>>(module, "IsingInt" + suffix);
}

}  // namespace libsorn::bind
