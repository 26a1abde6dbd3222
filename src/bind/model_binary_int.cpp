// Explicit instance of the quadratic-model class template for Binary/std::int32_t.
#include "bind/model_binder_impl.hpp"

namespace libsorn::bind {

template void BindQuadraticModelClass<Binary, std::int32_t>(py::module_&, DocTable&);
template void BindModelSums<Binary, std::int32_t>();
template void DefPolyModelSums<Binary, std::int32_t>(py::class_<Poly<Binary, std::int32_t>>&, const std::string&);

}  // namespace libsorn::bind
