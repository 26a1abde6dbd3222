// The polynomial, constraint, quadratic-model and matrix classes of BinaryIntPoly.
// They are bound in one unit because they share most of their headers and
// many templates, which are then parsed and instantiated once instead of
// four times.
#include "bind/constraint_binder_impl.hpp"
#include "bind/matrix_binder_impl.hpp"
#include "bind/model_binder_impl.hpp"
#include "bind/poly_binder.hpp"

namespace libsorn::bind {

template void BindPolyClass<BinaryIntPoly>(py::module_&);
template void BindConstraintClasses<Binary, std::int32_t>();
template void BindConstraintFunctions<Binary, std::int32_t>(py::module_&);
template void BindQuadraticModelClass<Binary, std::int32_t>(py::module_&, DocTable&);
template void BindModelSums<Binary, std::int32_t>();
template void DefPolyModelSums<Binary, std::int32_t>(py::class_<Poly<Binary, std::int32_t>>&, const std::string&);
template void BindMatrixClass<Binary, std::int32_t>(py::module_&, DocTable&);

}  // namespace libsorn::bind
