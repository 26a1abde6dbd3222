// BinaryPolyArrayView3.

#include "bind/array_binder.hpp"

namespace libsorn::bind {

template void BindArrayLevel<BinaryPoly, 3>(py::module_&, py::class_<ArrayLevel<BinaryPoly, 3>>&);

}  // namespace libsorn::bind
