// Explicit instance of the quadratic-model class template for Ising/std::int32_t.
#include "bind/model_binder_impl.hpp"

namespace libsorn::bind {

template void BindQuadraticModelClass<Ising, std::int32_t>(py::module_&, DocTable&);
template void BindModelSums<Ising, std::int32_t>();
template void DefPolyModelSums<Ising, std::int32_t>(py::class_<Poly<Ising, std::int32_t>>&, const std::string&);

}  // namespace libsorn::bind
