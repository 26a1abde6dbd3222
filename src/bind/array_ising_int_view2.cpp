// IsingIntPolyArrayView2.

#include "bind/array_constraint.hpp"

// Expands the shared per-level macro for IsingIntPoly at view level 2.
LIBSORN_ARRAY_LEVEL_UNIT(IsingIntPoly, 2)
