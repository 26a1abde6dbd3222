// BinaryPolyArrayView1.

#include "bind/array_binder.hpp"

namespace libsorn::bind {

template void BindArrayLevel<BinaryPoly, 1>(py::module_&, py::class_<ArrayLevel<BinaryPoly, 1>>&);

}  // namespace libsorn::bind
