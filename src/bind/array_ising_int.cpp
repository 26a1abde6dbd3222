// The IsingIntPoly array family: IsingIntPolyArray and IsingIntPolyArrayView1 to 3.

#include "bind/array_constraint.hpp"
#include "bind/array_module.hpp"

LIBSORN_ARRAY_FAMILY_UNIT(IsingIntPoly, BindIsingIntPolyArray)
