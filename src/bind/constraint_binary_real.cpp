// Explicit instance of the constraint registration templates for Binary/double.
#include "bind/constraint_binder_impl.hpp"

namespace libsorn::bind {

template void BindConstraintClasses<Binary, double>();
template void BindConstraintFunctions<Binary, double>(py::module_&);

}  // namespace libsorn::bind
