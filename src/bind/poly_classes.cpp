// The four polynomial classes, bound in a fixed order.
#include "bind/poly_classes.hpp"

#include "bind/poly_binder.hpp"
#include "bind/registration.hpp"

namespace libsorn::bind {

void DeclarePolyClasses(py::module_& module, const std::string& suffix) {
  DeclareClass<BinaryPoly>(module, PolyBindTraits<BinaryPoly>::ClassName(suffix));
  DeclareClass<BinaryIntPoly>(module, PolyBindTraits<BinaryIntPoly>::ClassName(suffix));
  DeclareClass<IsingPoly>(module, PolyBindTraits<IsingPoly>::ClassName(suffix));
  DeclareClass<IsingIntPoly>(module, PolyBindTraits<IsingIntPoly>::ClassName(suffix));
}

void BindPolyClasses(py::module_& module) {
  BindPolyClass<BinaryPoly>(module);
  BindPolyClass<BinaryIntPoly>(module);
  BindPolyClass<IsingPoly>(module);
  BindPolyClass<IsingIntPoly>(module);
}

}  // namespace libsorn::bind
