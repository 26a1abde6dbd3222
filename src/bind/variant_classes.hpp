#pragma once
// The polynomial, constraint, quadratic-model and matrix classes of one
// variant, bound in one unit (classes_*.cpp): they share most of their
// headers and many templates, which are then parsed and instantiated once
// instead of four times.

#include "bind/constraint_binder_impl.hpp"
#include "bind/matrix_binder_impl.hpp"
#include "bind/model_binder_impl.hpp"
#include "bind/poly_binder.hpp"

#define LIBSORN_BIND_VARIANT_CLASSES(K, C)                                                              \
  namespace libsorn::bind {                                                                             \
  template void BindPolyClass<Poly<K, C>>(py::module_&);                                                \
  template void BindConstraintClasses<K, C>();                                                          \
  template void BindConstraintFunctions<K, C>(py::module_&);                                            \
  template void BindQuadraticModelClass<K, C>(py::module_&, DocTable&);                                 \
  template void BindModelSums<K, C>();                                                                  \
  template void DefPolyModelSums<K, C>(py::class_<Poly<K, C>>&, const std::string&);                   \
  template void BindMatrixClass<K, C>(py::module_&, DocTable&);                                         \
  }
