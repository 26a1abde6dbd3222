// Explicit instance of the quadratic-model class template for Binary/double.
#include "bind/model_binder_impl.hpp"

namespace libsorn::bind {

template void BindQuadraticModelClass<Binary, double>(py::module_&, DocTable&);
template void BindModelSums<Binary, double>();
template void DefPolyModelSums<Binary, double>(py::class_<Poly<Binary, double>>&, const std::string&);

}  // namespace libsorn::bind
