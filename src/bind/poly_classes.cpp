// The four polynomial classes, registered in a fixed order: later overloads
// name the classes made before them.
#include "bind/poly_classes.hpp"

#include "bind/poly_binder.hpp"

namespace libsorn::bind {

void BindPolyClasses(py::module_& module, const std::string& suffix) {
  BindPolyClass<BinaryPoly>(module, PolyBindTraits<BinaryPoly>::ClassName(suffix));
  BindPolyClass<BinaryIntPoly>(module, PolyBindTraits<BinaryIntPoly>::ClassName(suffix));
  BindPolyClass<IsingPoly>(module, PolyBindTraits<IsingPoly>::ClassName(suffix));
  BindPolyClass<IsingIntPoly>(module, PolyBindTraits<IsingIntPoly>::ClassName(suffix));
}

}  // namespace libsorn::bind
