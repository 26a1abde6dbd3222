// The four polynomial classes, bound in a fixed order.
#include "bind/poly_classes.hpp"

#include "bind/poly_binder.hpp"
#include "bind/registration.hpp"

namespace libsorn::bind {

void DeclarePolyClasses(py::module_& module, const std::string& suffix) {
  DeclareVariantClasses<Poly>(module, suffix);
}

void BindPolyClasses(py::module_& module) {
  BindPolyClass<BinaryPoly>(module);
  BindPolyClass<BinaryIntPoly>(module);
  BindPolyClass<IsingPoly>(module);
  BindPolyClass<IsingIntPoly>(module);
}

}  // namespace libsorn::bind
