// Explicit instance of the constraint registration templates for Binary/std::int32_t.
#include "bind/constraint_binder_impl.hpp"

namespace libsorn::bind {

template void BindConstraintClasses<Binary, std::int32_t>();
template void BindConstraintFunctions<Binary, std::int32_t>(py::module_&);

}  // namespace libsorn::bind
