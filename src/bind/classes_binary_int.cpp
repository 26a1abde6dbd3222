// The BinaryIntPoly classes: polynomial, constraints, quadratic model and matrix.
#include "bind/variant_classes.hpp"

LIBSORN_BIND_VARIANT_CLASSES(Binary, std::int32_t)
