#pragma once
// One class-definition template for the four quadratic-model classes over
// QuadraticModel<K, C, C, C>, and the pieces of the polynomial and constraint
// classes that produce models. What differs between the variants (names, the
// integer-coefficient inputs that the real classes convert, the real model
// that integer models turn into) comes from ModelBindTraits.
//
// Inputs of mixed coefficient types make a real-coefficient model: the integer
// inputs are converted first (a converted constraint still computes its
// penalty with its integer generator), then the real model is built with the
// default method. For the default reductions this gives exactly the numbering,
// penalties and logical forms that a model in the inputs' own coefficient
// types would give after conversion.
//
// Ownership: `logical_matrix` and `input_matrix` hand out the model's stored
// matrix itself, and the term references of `input_constraints` and
// `check_constraints` refer to the model's terms; each keeps the model alive.
// A term reference looks its term up by position on every use, so it stays
// valid when the term list grows.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "bind/constraint_binder.hpp"
#include "bind/variant_traits.hpp"
#include "client/doc_table.hpp"
#include "core/matrix.hpp"
#include "core/matrix_ops.hpp"
#include "core/model_convert.hpp"
#include "core/quadratic_model.hpp"

namespace libsorn::bind {

namespace py = pybind11;

template <class K, class C>
using ModelOf = QuadraticModel<K, C, C, C>;

template <class K, class C>
struct ModelBindTraits : VariantBindTraits<K, C> {
  using Model = ModelOf<K, C>;
  using RealModel = ModelOf<K, double>;
};

// ---- inputs in a target coefficient type R ------------------------------------

template <class R, class K, class C>
Poly<K, R> AsObjective(const Poly<K, C>& p) {
  if constexpr (std::is_same_v<R, C>) {
    return p;
  } else {
    return Poly<K, R>(p);
  }
}

template <class R, class K, class C>
TriangularMatrix<K, R> AsMatrix(const TriangularMatrix<K, C>& m) {
  if constexpr (std::is_same_v<R, C>) {
    return m;
  } else {
    return ConvertCells<R>(m);
  }
}

template <class R, class K, class C>
std::vector<ConstraintTerm<K, R, R>> AsTerms(const Constraint<K, C>& c) {
  std::vector<ConstraintTerm<K, R, R>> out;
  if constexpr (std::is_same_v<R, C>) {
    out.emplace_back(c, R{1});
  } else {
    out.emplace_back(ToReal(c), R{1});
  }
  return out;
}

template <class R, class K, class C>
std::vector<ConstraintTerm<K, R, R>> AsTerms(const PyTerm<K, C>& t) {
  std::vector<ConstraintTerm<K, R, R>> out;
  if constexpr (std::is_same_v<R, C>) {
    out.emplace_back(t.constraint, t.weight);
  } else {
    out.emplace_back(ToReal(t.constraint), static_cast<R>(t.weight));
  }
  return out;
}

template <class R, class K, class C>
std::vector<ConstraintTerm<K, R, R>> AsTerms(const PyTermList<K, C>& l) {
  if constexpr (std::is_same_v<R, C>) {
    return l.ToTerms();
  } else {
    return ToReal(l).ToTerms();
  }
}

// Coefficient type of an input.
template <class T>
struct CoefOfT;
template <template <class, class> class X, class K, class C>
struct CoefOfT<X<K, C>> {
  using type = C;
};
template <class T>
using CoefOf = typename CoefOfT<T>::type;

// The model of an objective polynomial and constraints, in the common
// coefficient type of the two (real when they differ).
template <class K, class CP, class X>
auto MakeModel(const Poly<K, CP>& objective, const X& constraints, std::int32_t method = 0) {
  using R = CommonCoef<CP, CoefOf<X>>;
  return ModelOf<K, R>(AsObjective<R>(objective), AsTerms<R>(constraints), method);
}

// The same for a matrix with its constant.
template <class K, class CM, class CK, class X>
auto MakeModel(const TriangularMatrix<K, CM>& matrix, CK constant, const X& constraints,
               std::int32_t method = 0) {
  using R = CommonCoef<CommonCoef<CM, CK>, CoefOf<X>>;
  return ModelOf<K, R>(AsMatrix<R>(matrix), static_cast<R>(constant), AsTerms<R>(constraints),
                       method);
}

// The real-coefficient model of a model: itself, or its conversion.
template <class K, class C>
ModelOf<K, double> AsRealModel(ModelOf<K, C>&& m) {
  if constexpr (std::is_same_v<C, double>) {
    return std::move(m);
  } else {
    return ToRealModel(m);
  }
}

// The docstring table of the four model classes.
DocTable MakeQuadraticModelDocTable();

// Defines the model class of one variant (the class object exists already).
template <class K, class C>
void BindQuadraticModelClass(py::module_& module, DocTable& docs);

// Adds the sums with a polynomial or a matrix that give models to the
// (already registered) constraint, term and term-list classes of one variant.
template <class K, class C>
void BindModelSums();

// The polynomial class's sums with constraints, terms and term lists, which
// give models: `name` is "__add__" (constraint, term, term list; own
// coefficient type first), "__radd__" (term lists) or "__iadd__" (constraint
// and term list of the own type). The polynomial class template calls it
// where these overloads belong, before its dict and any-object overloads.
template <class K, class C>
void DefPolyModelSums(py::class_<Poly<K, C>>& poly, const std::string& name);

#define LIBSORN_BIND_MODEL_EXTERN(K, C)                                               \
  extern template void BindQuadraticModelClass<K, C>(py::module_&, DocTable&);        \
  extern template void BindModelSums<K, C>();                                          \
  extern template void DefPolyModelSums<K, C>(py::class_<Poly<K, C>>&, const std::string&);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_BIND_MODEL_EXTERN)
#undef LIBSORN_BIND_MODEL_EXTERN

// Registers QuadratizationMethod and the four model classes (prefix +
// suffix), then the model-producing sums of the polynomial and constraint
// classes.
void DeclareQuadraticModelClasses(py::module_& module, const std::string& suffix);
void BindQuadraticModelModule(py::module_& module);

}  // namespace libsorn::bind
