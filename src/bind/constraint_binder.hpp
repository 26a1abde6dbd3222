#pragma once
// One registration template for the constraint classes of the four variants:
// the constraint, its weighted term, the reference to a term stored in a
// model, and the term list; and one for the module functions of
// tessary.constraint. What differs between the variants is in
// ConstraintBindTraits: the class names, integer or real weights, and the
// real family that every mixed operation falls into.
//
// Ownership: a term list keeps every term behind its own shared pointer, so
// the element objects that indexing and iteration hand out stay valid (they
// share the term) when the list grows, shrinks or is dropped. A term
// reference holds its owner (the model) and looks its term up on every use,
// failing with IndexError once the term is gone.
//
// The sums with polynomials and matrices, which give quadratic models, are
// registered with the model classes; the places where their overloads belong
// in the order below are marked "model sums".

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "bind/operand_casters.hpp"
#include "bind/registration.hpp"
#include "bind/variant_traits.hpp"
#include "core/constraint.hpp"
#include "core/encoding.hpp"
#include "core/errors.hpp"
#include "core/poly.hpp"
#include "core/stream_text.hpp"

namespace libsorn::bind {

namespace py = pybind11;

// ---- the values behind the Python classes -----------------------------------

template <class K, class C>
struct PyTerm {
  Constraint<K, C> constraint;
  C weight{};
};

template <class K, class C>
struct PyTermList {
  std::vector<std::shared_ptr<PyTerm<K, C>>> items;

  void Append(Constraint<K, C> c, C w) {
    items.push_back(std::make_shared<PyTerm<K, C>>(PyTerm<K, C>{std::move(c), w}));
  }
  void Append(const PyTerm<K, C>& t) { items.push_back(std::make_shared<PyTerm<K, C>>(t)); }
  // The terms as the model core takes them.
  std::vector<ConstraintTerm<K, C, C>> ToTerms() const {
    std::vector<ConstraintTerm<K, C, C>> out;
    out.reserve(items.size());
    for (const auto& t : items) out.emplace_back(t->constraint, t->weight);
    return out;
  }
};

// A term stored elsewhere (in a model): the owner is kept alive, and the term
// is looked up on every use; `resolve` raises std::out_of_range when the
// term no longer exists. `refuse_write` is asked before the term changes:
// it refuses while a call in progress reads the owner (in_use.hpp).
template <class K, class C>
struct TermRef {
  py::object owner;
  std::function<ConstraintTerm<K, C, C>&()> resolve;
  std::function<void()> refuse_write;

  ConstraintTerm<K, C, C>& Written() const {
    if (refuse_write) refuse_write();
    return resolve();
  }
};

// A float operand that takes only Python floats on the first overload pass.
using RealOperand = FloatOperand;

// ---- what differs between the variants -------------------------------------

template <class K, class C>
struct ConstraintBindTraits : VariantBindTraits<K, C> {};

inline constexpr const char* kIntAddMessage = "unsupported operand type(s) for +: 'int'";
inline constexpr const char* kIndexBelowTwoMessage = "index must be less than 2";
inline constexpr const char* kIndexOneMessage = "index must be 1";
inline constexpr const char* kPenaltyWarning =
    "Using the keyword argument `ge` or `gt` on `penalty` function will cause an unintended "
    "result. \nUse penalty(-f, le=-t) instead of penalty(f, ge=t).";

// ---- weights ---------------------------------------------------------------------

template <class W>
W MulWeight(W w, W k) {
  if constexpr (std::is_same_v<W, std::int32_t>) {
    W r;
    if (__builtin_mul_overflow(w, k, &r)) ThrowCoefficientOverflow();
    return r;
  } else {
    return w * k;
  }
}

inline double DivWeight(double w, double x) {
  if (x == 0.0) throw ZeroDivisionError(kDivisionByZeroMessage);
  return w / x;
}

// Truncates toward zero.
inline std::int32_t FloorDivWeight(std::int32_t w, std::int32_t k) {
  if (k == 0) throw ZeroDivisionError(kDivisionByZeroMessage);
  if (w == std::numeric_limits<std::int32_t>::min() && k == -1) ThrowCoefficientOverflow();
  return w / k;
}

// ---- conversions into the real family ---------------------------------------

template <class K, class C>
Constraint<K, double> ToReal(const Constraint<K, C>& c) {
  if constexpr (std::is_same_v<C, double>) {
    return c;
  } else {
    return Constraint<K, double>(c);
  }
}

template <class K, class C>
PyTerm<K, double> ToReal(const PyTerm<K, C>& t) {
  return {ToReal(t.constraint), static_cast<double>(t.weight)};
}

template <class K, class C>
PyTermList<K, double> ToReal(const PyTermList<K, C>& l) {
  if constexpr (std::is_same_v<C, double>) {
    PyTermList<K, double> out;
    out.items.reserve(l.items.size());
    for (const auto& t : l.items) out.Append(*t);
    return out;
  } else {
    // Over a copy of the list of terms: the conversions check for Ctrl-C,
    // and the Python signal handler a check may run may append to `l`.
    const auto items = l.items;
    PyTermList<K, double> out;
    out.items.reserve(items.size());
    for (const auto& t : items) out.Append(ToReal(*t));
    return out;
  }
}

// A list of the real family whenever one of the operands is real.
template <class K, class C1, class C2>
using SumList = PyTermList<K, std::conditional_t<std::is_same_v<C1, C2>, C1, double>>;

// Appends a copy of t to a list of family CO (converted when CO is real
// and t integer).
template <class CO, class K, class C>
void AppendAs(PyTermList<K, CO>& out, const PyTerm<K, C>& t) {
  if constexpr (std::is_same_v<CO, C>) {
    out.Append(t);
  } else {
    out.Append(ToReal(t));
  }
}

template <class K, class CL, class CR>
SumList<K, CL, CR> Concat(const PyTermList<K, CL>& left, const PyTermList<K, CR>& right) {
  // Over copies of the lists of terms: a conversion into the real family
  // checks for Ctrl-C, and the Python signal handler a check may run may
  // append to either list.
  const auto first = left.items;
  const auto second = right.items;
  SumList<K, CL, CR> out;
  out.items.reserve(first.size() + second.size());
  for (const auto& t : first) AppendAs(out, *t);
  for (const auto& t : second) AppendAs(out, *t);
  return out;
}

template <class K, class C>
PyTermList<K, C> Single(const Constraint<K, C>& c, C w) {
  PyTermList<K, C> l;
  l.Append(c, w);
  return l;
}

template <class K, class C>
PyTermList<K, C> Single(const PyTerm<K, C>& t) {
  PyTermList<K, C> l;
  l.Append(t);
  return l;
}

// ---- texts -----------------------------------------------------------------------

template <class K, class C>
std::string ConstraintText(const Constraint<K, C>& c) {
  std::string out = c.label.empty() ? std::string() : c.label + ": ";
  return out + c.str_func(c.poly);
}

template <class K, class C>
std::string TermText(const Constraint<K, C>& c, C w) {
  return StreamText([&](std::ostream& os) { os << "(" << ConstraintText(c) << ", " << w << ")"; });
}

template <class K, class C>
std::string ListText(const PyTermList<K, C>& l) {
  std::string out = "[";
  for (std::size_t i = 0; i < l.items.size(); ++i) {
    if (i) out += ", ";
    out += TermText(l.items[i]->constraint, l.items[i]->weight);
  }
  return out + "]";
}

// ---- registration -------------------------------------------------------------

// Makes the constraint, term-reference, term and term-list classes of one
// variant under `name`, name + "TermRef", name + "Term", name + "s".
template <class K, class C>
void DeclareConstraintVariant(py::module_& module, const std::string& name) {
  DeclareClass<Constraint<K, C>>(module, name);
  DeclareClass<TermRef<K, C>>(module, name + "TermRef");
  DeclareClass<PyTerm<K, C>, std::shared_ptr<PyTerm<K, C>>>(module, name + "Term");
  DeclareClass<PyTermList<K, C>>(module, name + "s");
}

// Binds the members of those four classes.
template <class K, class C>
void BindConstraintClasses();

// Registers penalty, equal_to, one_hot, less_equal, greater_equal and clamp
// of one variant in `constraint`.
template <class K, class C>
void BindConstraintFunctions(py::module_& constraint);

#define LIBSORN_BIND_CONSTRAINT_EXTERN(K, C)                                    \
  extern template void BindConstraintClasses<K, C>();                          \
  extern template void BindConstraintFunctions<K, C>(py::module_&);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_BIND_CONSTRAINT_EXTERN)
#undef LIBSORN_BIND_CONSTRAINT_EXTERN

}  // namespace libsorn::bind

