#pragma once
// The type names in the generated signature lines of the module's functions.
//
// The binding layer spells the types of a signature in the modern typing
// style ("int | None", "collections.abc.Sequence[int]", and an integer
// parameter as "typing.SupportsInt | typing.SupportsIndex"). The module's
// documentation and its error messages use the classic spelling instead:
// "Optional[int]", "List[int]", "int". The rewrite runs once, at the end of
// module initialisation, over every function, method and property accessor
// the module defines; it changes the signature texts only, never what a
// function accepts.

#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// One generated signature, "(name: type, ...) -> type", in the classic
// spelling. A text that does not read as a signature, and every type that
// does not read as a type expression, is returned unchanged.
std::string ClassicSignature(std::string_view signature);

// Rewrites, in place, the signature of every overload and the docstring of
// every function reachable from `module` (its submodules, its classes and
// their members) and of every class the module registered without a name
// in it.
void UseClassicSignatures(pybind11::module_& module);

}  // namespace libsorn::bind
