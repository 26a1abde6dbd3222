// The BinaryPoly array family: BinaryPolyArray and BinaryPolyArrayView1 to 3.
// The view levels are bound in their own translation units.

#include "bind/array_constraint.hpp"
#include "bind/array_module.hpp"

LIBSORN_ARRAY_FAMILY_UNIT(BinaryPoly, BindBinaryPolyArray)
