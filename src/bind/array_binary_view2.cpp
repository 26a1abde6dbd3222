// BinaryPolyArrayView2.

#include "bind/array_binder.hpp"

namespace libsorn::bind {

template void BindArrayLevel<BinaryPoly, 2>(py::module_&, py::class_<ArrayLevel<BinaryPoly, 2>>&);

}  // namespace libsorn::bind
