// Explicit instance of the constraint registration templates for Ising/double.
#include "bind/constraint_binder_impl.hpp"

namespace libsorn::bind {

template void BindConstraintClasses<Ising, double>();
template void BindConstraintFunctions<Ising, double>(py::module_&);

}  // namespace libsorn::bind
