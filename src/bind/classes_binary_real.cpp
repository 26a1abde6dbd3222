// The polynomial, constraint, quadratic-model and matrix classes of BinaryPoly.
// They are bound in one unit because they share most of their headers and
// many templates, which are then parsed and instantiated once instead of
// four times.
#include "bind/constraint_binder_impl.hpp"
#include "bind/matrix_binder_impl.hpp"
#include "bind/model_binder_impl.hpp"
#include "bind/poly_binder.hpp"

namespace libsorn::bind {

template void BindPolyClass<BinaryPoly>(py::module_&);
template void BindConstraintClasses<Binary, double>();
template void BindConstraintFunctions<Binary, double>(py::module_&);
template void BindQuadraticModelClass<Binary, double>(py::module_&, DocTable&);
template void BindModelSums<Binary, double>();
template void DefPolyModelSums<Binary, double>(py::class_<Poly<Binary, double>>&, const std::string&);
template void BindMatrixClass<Binary, double>(py::module_&, DocTable&);

}  // namespace libsorn::bind
