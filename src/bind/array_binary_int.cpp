// The BinaryIntPoly array family: BinaryIntPolyArray and BinaryIntPolyArrayView1 to 3.

#include "bind/array_constraint.hpp"
#include "bind/array_module.hpp"

LIBSORN_ARRAY_FAMILY_UNIT(BinaryIntPoly, BindBinaryIntPolyArray)
