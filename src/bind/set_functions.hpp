#pragma once
// The module functions sum_poly, pair_sum, product, union, intersection and
// symmetric_difference in their range and iterable forms.

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// Registers the four forms of each function, in the order above. Forms added
// later under the same names (array operands) are appended after these.
void BindSetFunctions(pybind11::module_& module);

}  // namespace libsorn::bind
