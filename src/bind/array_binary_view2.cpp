// BinaryPolyArrayView2.

#include "bind/array_constraint.hpp"

// Level 2 is a view class; level 0 is the array.
LIBSORN_ARRAY_LEVEL_UNIT(BinaryPoly, 2)
