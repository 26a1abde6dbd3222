// The polynomial, constraint, quadratic-model and matrix classes of IsingIntPoly.
// They are bound in one unit because they share most of their headers and
// many templates, which are then parsed and instantiated once instead of
// four times.
#include "bind/constraint_binder_impl.hpp"
#include "bind/matrix_binder_impl.hpp"
#include "bind/model_binder_impl.hpp"
#include "bind/poly_binder.hpp"

namespace libsorn::bind {

template void BindPolyClass<IsingIntPoly>(py::module_&);
template void BindConstraintClasses<Ising, std::int32_t>();
template void BindConstraintFunctions<Ising, std::int32_t>(py::module_&);
template void BindQuadraticModelClass<Ising, std::int32_t>(py::module_&, DocTable&);
template void BindModelSums<Ising, std::int32_t>();
template void DefPolyModelSums<Ising, std::int32_t>(py::class_<Poly<Ising, std::int32_t>>&, const std::string&);
template void BindMatrixClass<Ising, std::int32_t>(py::module_&, DocTable&);

}  // namespace libsorn::bind
