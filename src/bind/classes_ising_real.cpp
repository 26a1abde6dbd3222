// The polynomial, constraint, quadratic-model and matrix classes of IsingPoly.
// They are bound in one unit because they share most of their headers and
// many templates, which are then parsed and instantiated once instead of
// four times.
#include "bind/constraint_binder_impl.hpp"
#include "bind/matrix_binder_impl.hpp"
#include "bind/model_binder_impl.hpp"
#include "bind/poly_binder.hpp"

namespace libsorn::bind {

template void BindPolyClass<IsingPoly>(py::module_&);
template void BindConstraintClasses<Ising, double>();
template void BindConstraintFunctions<Ising, double>(py::module_&);
template void BindQuadraticModelClass<Ising, double>(py::module_&, DocTable&);
template void BindModelSums<Ising, double>();
template void DefPolyModelSums<Ising, double>(py::class_<Poly<Ising, double>>&, const std::string&);
template void BindMatrixClass<Ising, double>(py::module_&, DocTable&);

}  // namespace libsorn::bind
