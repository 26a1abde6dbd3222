// Explicit instance of the constraint registration templates for Ising/std::int32_t.
#include "bind/constraint_binder_impl.hpp"

namespace libsorn::bind {

template void BindConstraintClasses<Ising, std::int32_t>();
template void BindConstraintFunctions<Ising, std::int32_t>(py::module_&);

}  // namespace libsorn::bind
