// Explicit instance of the quadratic-model class template for Ising/double.
#include "bind/model_binder_impl.hpp"

namespace libsorn::bind {

template void BindQuadraticModelClass<Ising, double>(py::module_&, DocTable&);
template void BindModelSums<Ising, double>();
template void DefPolyModelSums<Ising, double>(py::class_<Poly<Ising, double>>&, const std::string&);

}  // namespace libsorn::bind
