#pragma once
// Registration of the four polynomial classes (BinaryPoly, BinaryIntPoly,
// IsingPoly, IsingIntPoly) and their overloads of the module function
// `replace_all`.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// Makes the class objects in the order Binary, BinaryInt, Ising, IsingInt;
// each name is the variant prefix followed by `suffix` ("Poly").
void DeclarePolyClasses(pybind11::module_& module, const std::string& suffix);
// Binds the members of the declared classes, in the same order.
void BindPolyClasses(pybind11::module_& module);

}  // namespace libsorn::bind
