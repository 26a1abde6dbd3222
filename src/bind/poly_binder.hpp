#pragma once
// One class-definition template for the four polynomial classes. What differs
// between the variants (logical operators, floor division, the number slots
// that may take a constant polynomial, names) comes from PolyBindTraits; the
// overload tables below are written once.
//
// Overload order decides which overload wins: pybind11 tries the overloads of
// a name in registration order, first all without implicit conversion and then
// all with it. Every arithmetic operator ends with a dict overload and an
// any-object overload, so its typed overloads are only ever matched exactly.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bind/checked_cast.hpp"
#include "bind/in_use.hpp"
#include "bind/operand_casters.hpp"
#include "bind/model_binder.hpp"
#include "bind/poly_classes.hpp"
#include "bind/registration.hpp"
#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "core/poly.hpp"
#include "core/poly_query.hpp"

namespace libsorn::bind {

namespace py = pybind11;

// ---- per-variant traits ------------------------------------------------------

template <class K>
struct KindBindTraits;

template <>
struct KindBindTraits<Binary> {
  static constexpr bool kLogicalOperators = true;
};

template <>
struct KindBindTraits<Ising> {
  static constexpr bool kLogicalOperators = false;
};

template <class P>
struct PolyBindTraits : KindBindTraits<typename P::Key> {
  using K = typename P::Key;
  using C = typename P::Coef;
  using Real = Poly<K, double>;
  using Int = Poly<K, std::int32_t>;
  // The class of the same kind with the other coefficient type.
  using Other = std::conditional_t<P::kIsInteger, Real, Int>;
  // Result of combining this class with coefficients of type C2.
  template <class C2>
  using With = std::conditional_t<P::kIsInteger && std::is_same_v<C2, std::int32_t>, Int, Real>;
  static constexpr bool kInteger = P::kIsInteger;
  // Floor division is defined for integer coefficients only.
  static constexpr bool kFloorDivision = kInteger;
};

// ---- conversion of Python operands -----------------------------------------

inline constexpr const char* kTermCastMessage = "Unable to cast Python object to Poly term";
inline constexpr const char* kExponentMessage = "exponent value must be greater than or equal to 0";
inline constexpr const char* kNoDocstring = "no docstring";

// A coefficient that does not convert to its target type.
struct TermCastError : std::runtime_error {
  TermCastError() : std::runtime_error(kTermCastMessage) {}
};

// A variable index: an int (or an object with int()) in 0..4294967295; floats
// are refused. An int out of range raises OverflowError naming it, anything
// else pybind11's cast error.
inline Index ToIndex(py::handle h) { return CastInteger<Index>(h, "variable index"); }

template <class C>
C ToCoefficient(py::handle h) {
  if constexpr (std::is_integral_v<C>) {
    const std::optional<C> c = LoadInteger<C>(h, true);
    if (!c) throw TermCastError();
    return *c;
  } else {
    py::detail::make_caster<RealArg> caster;
    if (!caster.load(h, true)) throw TermCastError();
    return py::detail::cast_op<RealArg>(caster);
  }
}

// Coefficient of an arithmetic operand met by a polynomial with coefficients
// of type C: a Python int or a bool (NumPy's too) gives an integer term,
// anything else a real one. An integer polynomial also takes a NumPy integer
// as the int of its value, so that one outside the 32-bit range is refused as
// that int is, never rounded through a float; a real polynomial reads it as a
// number.
using OperandCoef = std::variant<std::int32_t, double>;

template <class C>
OperandCoef ToOperandCoefficient(py::handle h) {
  if (PyLong_Check(h.ptr())) return ToCoefficient<std::int32_t>(h);
  if (const auto truth = NumpyBool(h)) return std::int32_t{*truth};
  if constexpr (std::is_same_v<C, std::int32_t>) {
    if (const py::object whole = NumpyInteger(h)) return ToCoefficient<std::int32_t>(whole);
  }
  return ToCoefficient<double>(h);
}

// Whether the first item of a pair [indices, c] is a list of indices: a
// sequence with a length. An object that only offers item access (a
// constraint term) goes to the index conversion, whose failure is the
// binding layer's cast error, not the TypeError of its missing length.
inline bool IsIndexList(py::handle h) {
  if (!PySequence_Check(h.ptr())) return false;
  if (RunsPython([&] { return PySequence_Size(h.ptr()); }) >= 0) return true;
  PyErr_Clear();
  return false;
}

// Splits one term operand into its monomial and its (not yet converted)
// coefficient object: [c], [i, c], [indices, c], [i1, ..., ik, c], or a bare
// coefficient. Indices are converted here, before the coefficient.
template <class K>
std::pair<K, py::object> SplitTerm(py::handle obj) {
  if (!PySequence_Check(obj.ptr())) return {K{}, py::reinterpret_borrow<py::object>(obj)};
  const Py_ssize_t n = RunsPython([&] { return PySequence_Size(obj.ptr()); });
  if (n < 0) throw py::error_already_set();
  if (n == 0) throw std::invalid_argument("");
  if (n == 1) return {K{}, ItemAt(obj, 0)};
  if (n == 2) {
    py::object first = ItemAt(obj, 0);
    K m = IsIndexList(first) ? K(CastIndexList(first)) : K{ToIndex(first)};
    return {std::move(m), ItemAt(obj, 1)};
  }
  std::vector<Index> indices;
  indices.reserve(static_cast<std::size_t>(n - 1));
  for (Py_ssize_t i = 0; i + 1 < n; ++i) indices.push_back(ToIndex(ItemAt(obj, i)));
  return {K(indices), ItemAt(obj, n - 1)};
}

// Monomial of a dict key: a tuple of indices or one int index.
template <class K>
K DictKeyMonomial(py::handle key) {
  if (PyTuple_Check(key.ptr())) {
    std::vector<Index> indices;
    indices.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(key.ptr())));
    for (py::handle item : py::reinterpret_borrow<py::tuple>(key)) indices.push_back(ToIndex(item));
    return K(indices);
  }
  if (PyLong_Check(key.ptr())) return K{ToIndex(key)};
  throw std::invalid_argument("");
}

// Terms of a dict added into p with p's coefficient type (construction and
// comparison).
template <class P>
void AddDictTerms(P& p, const py::dict& d) {
  ReadDictItems(d, [&p](py::handle key, py::handle value) {
    typename P::Key m = DictKeyMonomial<typename P::Key>(key);
    p.AddTerm(std::move(m), ToCoefficient<typename P::Coef>(value));
    return true;
  });
}

// The polynomial of the constructor's positional arguments.
template <class P>
P ArgsToPoly(const py::args& args) {
  P p;
  for (py::handle arg : args) {
    if (PyDict_Check(arg.ptr())) {
      AddDictTerms(p, py::reinterpret_borrow<py::dict>(arg));
    } else {
      auto [m, coef] = SplitTerm<typename P::Key>(arg);
      p.AddTerm(std::move(m), ToCoefficient<typename P::Coef>(coef));
    }
  }
  return p;
}

// One term of an arithmetic operand.
template <class K>
struct OperandTerm {
  K monomial;
  OperandCoef coef;
};

// The term operand of a polynomial of type P.
template <class P>
OperandTerm<typename P::Key> ToOperandTerm(py::handle obj) {
  auto [m, coef] = SplitTerm<typename P::Key>(obj);
  return {std::move(m), ToOperandCoefficient<typename P::Coef>(coef)};
}

// A dict operand: integer coefficients while every value gives an integer
// term (ToOperandCoefficient), real coefficients from the first other value
// on.
template <class K>
using OperandPoly = std::variant<Poly<K, std::int32_t>, Poly<K, double>>;

// The dict operand of a polynomial of type P.
template <class P, class K = typename P::Key>
OperandPoly<K> ToOperandPoly(const py::dict& d) {
  Poly<K, std::int32_t> ints;
  std::optional<Poly<K, double>> reals;
  ReadDictItems(d, [&ints, &reals](py::handle key, py::handle value) {
    K m = DictKeyMonomial<K>(key);
    const OperandCoef c = ToOperandCoefficient<typename P::Coef>(value);
    if (!reals && std::holds_alternative<std::int32_t>(c)) {
      ints.AddTerm(std::move(m), std::get<std::int32_t>(c));
      return true;
    }
    if (!reals) reals.emplace(ints);
    reals->AddTerm(std::move(m), std::visit([](auto v) { return static_cast<double>(v); }, c));
    return true;
  });
  if (reals) return std::move(*reals);
  return ints;
}

// ---- small value helpers -------------------------------------------------------

// A polynomial changed in place may be an element of an array (reached
// through an element reference of iteration or `data`): the change is
// refused while a call in progress reads that array (Written, in_use.hpp).
inline constexpr const char* kElementOf = kArrayStore;

// p as a polynomial of type R: p itself when it already is one, otherwise a
// converted copy with the default letter.
template <class R, class P>
decltype(auto) As(const P& p) {
  if constexpr (std::is_same_v<R, P>) {
    return (p);
  } else {
    return R(p);
  }
}

template <class P>
char DefaultLetter() {
  return P::Traits::DefaultSymbol();
}

// Adds q into r, converting integer coefficients to double.
template <class R, class Q>
void MergeInto(R& r, const Q& q) {
  if constexpr (std::is_same_v<R, Q>) {
    r += q;
  } else {
    for (const auto& [m, c] : q) r.AddTerm(m, static_cast<typename R::Coef>(c));
  }
}

// a's terms in a fresh polynomial of type R (default letter).
template <class R, class A>
R Fresh(const A& a) {
  R r(As<R>(a));
  r.set_symbol(DefaultLetter<R>());
  return r;
}

// The sum of a and b in a fresh polynomial, a's terms first.
template <class R, class A, class B>
R FreshSum(const A& a, const B& b) {
  R r = Fresh<R>(a);
  MergeInto(r, b);
  return r;
}

template <class R, class K>
R SingleTerm(const K& m, typename R::Coef c) {
  R r;
  r.AddTerm(m, c);
  return r;
}

template <class R>
typename R::Coef TermCoef(const OperandCoef& c) {
  return std::visit([](auto v) { return static_cast<typename R::Coef>(v); }, c);
}

// Calls f with the result type of combining P with the operand's coefficient
// type, and returns f's polynomial as a Python object of that class.
template <class P, class F>
py::object WithTermType(const OperandCoef& c, F&& f) {
  using T = PolyBindTraits<P>;
  if (std::holds_alternative<std::int32_t>(c)) {
    return py::cast(f(std::type_identity<typename T::template With<std::int32_t>>{}));
  }
  return py::cast(f(std::type_identity<typename T::Real>{}));
}

template <class P, class F>
py::object WithDictType(const OperandPoly<typename P::Key>& d, F&& f) {
  using T = PolyBindTraits<P>;
  return std::visit(
      [&](const auto& poly) {
        using D = std::remove_cvref_t<decltype(poly)>;
        using R = typename T::template With<typename D::Coef>;
        return py::cast(f(std::type_identity<R>{}, poly));
      },
      d);
}

// ---- comparison ----------------------------------------------------------------

// An operand that cannot be read as a polynomial of P's class is not equal to
// it (so that `in` and list.index work); errors raised by the operand's own
// Python code still propagate.
template <class F>
bool EqualOrUnreadable(F&& f) {
  try {
    return f();
  } catch (const py::cast_error&) {
    return false;
  } catch (const TermCastError&) {
    return false;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

// ---- queries -------------------------------------------------------------------

// Number view: 0 without terms, the constant of a constant polynomial;
// anything else is not a number.
template <class P>
typename P::Coef NumberView(const P& p) {
  if (p.empty()) return typename P::Coef{};
  if (IsNumber(p)) return p.begin()->second;
  throw std::bad_cast();
}

// Values asked of a Python callable, once per variable occurrence, terms in
// map order and indices ascending. The walk is over a copy, so the callable
// may change the polynomial itself.
template <class P>
typename P::Coef EvaluateByCallable(const P& p, const py::function& f) {
  const P walk(p);
  IndexValueMap values;
  for (const auto& [m, c] : walk) {
    for (const Index i : m) values[i] = CastInteger<std::int32_t>(CallPython(f, i), "variable value");
  }
  return walk.Evaluate(values);
}

// Keeps track of the names whose docstring was already given: the first
// overload registered under a name carries it, later ones none.
class DocNames {
 public:
  bool First(const std::string& name) { return given_.insert(name).second; }

 private:
  std::set<std::string> given_;
};

// ---- the class template ----------------------------------------------------------

template <class P>
class PolyClassBinder {
 public:
  using T = PolyBindTraits<P>;
  using K = typename P::Key;
  using C = typename P::Coef;
  using Real = typename T::Real;
  using Int = typename T::Int;
  using Other = typename T::Other;
  using IntArg = IntOperand<K>;
  static constexpr bool kInteger = T::kInteger;

  // The class object was made by DeclarePolyClasses.
  explicit PolyClassBinder(py::module_& module) : module_(module), cls_(DeclaredClass<P>()) {}

  void Bind() {
    BindConstruction();
    BindEquality<false>("__eq__");
    BindEquality<true>("__ne__");
    BindAddition();
    BindSubtraction();
    BindMultiplication();
    BindInPlace();
    if constexpr (T::kLogicalOperators) BindLogical();
    BindQueries();
    BindDecode();
    cls_.attr("__doc__") = kNoDocstring;
    cls_.attr("__array_priority__") = 10;
    BindModuleReplaceAll();
  }

 private:
  // Registers one overload; the first one of a name carries the docstring.
  template <class F, class... Extra>
  void Def(const char* name, F&& f, const Extra&... extra) {
    if (docs_.First(name)) {
      cls_.def(name, std::forward<F>(f), extra..., kNoDocstring);
    } else {
      cls_.def(name, std::forward<F>(f), extra...);
    }
  }
  template <class F>
  void Op(const char* name, F&& f) {
    Def(name, std::forward<F>(f), py::is_operator());
  }

  // Arrays, views and NumPy arrays are combined element by element by the
  // array's own operators, never read as a term: the last overload of an
  // operator (the one taking any object, or the truth value of a logical
  // operator) hands them back. A forward or in-place form answers
  // NotImplemented, so that Python asks the array's reflected form. A
  // reflected form (or a comparison) meets a NumPy array only when NumPy
  // gave way to the polynomial's priority; it answers with NumPy's own
  // element-wise result of `ufunc`, operands in the order written. Arrays
  // and views that reach a reflected form have declined already (another
  // family): so does the polynomial.
  static py::object HandBack(const py::object& self, const py::object& array, int kind, const char* ufunc) {
    if (kind == 2 && ufunc != nullptr) return CallMethod(ImportModule("numpy"), ufunc, array, self);
    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
  }
  // f(self, operand) for an operand taking any object; arrays handed back.
  template <class F>
  void OpAnyObject(const char* name, F f, const char* ufunc = nullptr) {
    Op(name, [f, ufunc](const Self<P>& self, const py::object& o) -> py::object {
      if (const int kind = ArrayOperandKind(o)) return HandBack(self.object, o, kind, ufunc);
      return f(self.get(), o);
    });
  }
  // f(self, truth value) of a logical operator; arrays handed back. An f
  // that changes self and returns it returns the very object.
  template <class F>
  void OpTruth(const char* name, F f, const char* ufunc = nullptr) {
    Op(name, [f, ufunc](const Self<P>& self, const TruthOperand& t) -> Shown<P> {
      if (t.array_kind != 0) return {HandBack(self.object, t.array, t.array_kind, ufunc)};
      P& p = self.get();
      if constexpr (std::is_lvalue_reference_v<std::invoke_result_t<F&, P&, bool>>) {
        f(Written(p, kElementOf), t.value);
        return {self.object};
      } else {
        return {py::cast(f(p, t.value))};
      }
    });
  }

  // -- shared computations of the plain and in-place operators --------------

  // self + other for a polynomial of either coefficient type: fresh letter.
  template <class Q>
  static auto AddPoly(const P& self, const Q& other) {
    using R = typename T::template With<typename Q::Coef>;
    return FreshSum<R>(self, other);
  }
  static Real AddFloat(const P& self, FloatOperand x) { return As<Real>(self) + x.value; }
  static P AddInt(const P& self, IntArg x) { return self + static_cast<C>(x.value); }
  static py::object AddDict(const P& self, const py::dict& d) {
    return WithDictType<P>(ToOperandPoly<P>(d), [&](auto r, const auto& dp) {
      return FreshSum<typename decltype(r)::type>(self, dp);
    });
  }
  static py::object RAddDict(const P& self, const py::dict& d) {
    return WithDictType<P>(ToOperandPoly<P>(d), [&](auto r, const auto& dp) {
      return FreshSum<typename decltype(r)::type>(dp, self);
    });
  }
  static py::object AddTerm(const P& self, const py::object& o) {
    const OperandTerm<K> t = ToOperandTerm<P>(o);
    return WithTermType<P>(t.coef, [&](auto r) {
      using R = typename decltype(r)::type;
      R sum = Fresh<R>(self);
      sum.AddTerm(t.monomial, TermCoef<R>(t.coef));
      return sum;
    });
  }

  template <class Q>
  static auto SubPoly(const P& self, const Q& other) {
    using R = typename T::template With<typename Q::Coef>;
    return As<R>(self) - As<R>(other);
  }
  static Real SubFloat(const P& self, FloatOperand x) { return As<Real>(self) - x.value; }
  static P SubInt(const P& self, IntArg x) { return self - static_cast<C>(x.value); }
  static py::object SubDict(const P& self, const py::dict& d) {
    return WithDictType<P>(ToOperandPoly<P>(d), [&](auto r, const auto& dp) {
      using R = typename decltype(r)::type;
      return As<R>(self) - As<R>(dp);
    });
  }
  static py::object SubTerm(const P& self, const py::object& o) {
    const OperandTerm<K> t = ToOperandTerm<P>(o);
    return WithTermType<P>(t.coef, [&](auto r) {
      using R = typename decltype(r)::type;
      R diff = Fresh<R>(self);
      diff -= SingleTerm<R>(t.monomial, TermCoef<R>(t.coef));
      return diff;
    });
  }

  template <class Q>
  static auto MulPoly(const P& self, const Q& other) {
    using R = typename T::template With<typename Q::Coef>;
    return As<R>(self) * As<R>(other);
  }
  static Real MulFloat(const P& self, FloatOperand x) {
    if constexpr (kInteger) {
      return ToDoublePoly(self, x.value);
    } else {
      return self * x.value;
    }
  }
  static P MulInt(const P& self, IntArg x) { return self * x.value; }
  static py::object MulDict(const P& self, const py::dict& d) {
    return WithDictType<P>(ToOperandPoly<P>(d), [&](auto r, const auto& dp) {
      using R = typename decltype(r)::type;
      return As<R>(self) * As<R>(dp);
    });
  }
  static py::object MulTerm(const P& self, const py::object& o) {
    const OperandTerm<K> t = ToOperandTerm<P>(o);
    return WithTermType<P>(t.coef, [&](auto r) {
      using R = typename decltype(r)::type;
      return As<R>(self) * SingleTerm<R>(t.monomial, TermCoef<R>(t.coef));
    });
  }

  // -- registration -----------------------------------------------------------

  void BindConstruction() {
    docs_.First("__init__");
    cls_.def(py::init<>(), kNoDocstring);
    cls_.def(py::init<const P&>());
    cls_.def(py::init([](const py::args& args) { return ArgsToPoly<P>(args); }));
    docs_.First("symbol");
    cls_.def_property(
        "symbol",
        [](const P& p) {
          const char c = p.symbol();
          return py::reinterpret_steal<py::str>(PyUnicode_DecodeLatin1(&c, 1, nullptr));
        },
        [](P& p, char c) { Written(p, kElementOf).set_symbol(c); }, kNoDocstring);
  }

  template <bool kNegate>
  void BindEquality(const char* name) {
    Op(name, [](const P& self, ClassOperand<P> other) { return kNegate != TermsMatch(self, other.get()); });
    Op(name, [](const P& self, FloatOperand x) { return kNegate != EqualsNumber(self, x.value); });
    Op(name, [](const P& self, IntArg x) { return kNegate != EqualsNumber(self, x.value); });
    Op(name, [](const P& self, ClassOperand<Other> other) { return kNegate != TermsMatch(self, other.get()); });
    Op(name, [](const P& self, const py::dict& d) {
      return kNegate != EqualOrUnreadable([&] {
               P q;
               AddDictTerms(q, d);
               return TermsMatch(self, q);
             });
    });
    // An array compares element by element, as it does with the polynomial
    // on its left.
    Op(name, [](const Self<P>& self, const py::object& o) -> Shown<bool> {
      if (const int kind = ArrayOperandKind(o)) {
        return {HandBack(self.object, o, kind, kNegate ? "not_equal" : "equal")};
      }
      const P& p = self.get();
      // A real number that is no Python float (a NumPy float32, a Decimal)
      // meets this form before the float form's converting pass: it is
      // compared as a number, as a float is, never truncated into an
      // integer coefficient.
      if (!PySequence_Check(o.ptr()) && TruncatedByInt(o)) {
        if (const NumberValue v = ReadNumber(o); v.kind == NumberValue::Kind::kReal) {
          return {py::bool_(kNegate != EqualsNumber(p, v.real))};
        }
      }
      return {py::bool_(kNegate != EqualOrUnreadable([&] {
                          auto [m, coef] = SplitTerm<K>(o);
                          return EqualsTerm(p, m, ToCoefficient<C>(coef));
                        }))};
    });
  }

  void BindAddition() {
    Op("__add__", [](const P& self, ClassOperand<P> o) { return AddPoly(self, o.get()); });
    Op("__add__", &AddFloat);
    Op("__add__", &AddInt);
    Op("__add__", [](const P& self, ClassOperand<Other> o) { return AddPoly(self, o.get()); });
    // Sums with constraints, constraint terms and term lists give quadratic
    // models, own coefficient type first.
    DefPolyModelSums<K, C>(cls_, "__add__");
    Op("__add__", &AddDict);
    OpAnyObject("__add__", &AddTerm);

    Op("__radd__", &AddFloat);
    Op("__radd__", &AddInt);
    DefPolyModelSums<K, C>(cls_, "__radd__");
    Op("__radd__", &RAddDict);
    OpAnyObject("__radd__", &AddTerm, "add");
  }

  void BindSubtraction() {
    Op("__sub__", [](const P& self, ClassOperand<P> o) { return SubPoly(self, o.get()); });
    Op("__sub__", &SubFloat);
    Op("__sub__", &SubInt);
    Op("__sub__", [](const P& self, ClassOperand<Other> o) { return SubPoly(self, o.get()); });
    Op("__sub__", &SubDict);
    OpAnyObject("__sub__", &SubTerm);

    Op("__rsub__", [](const P& self, FloatOperand x) { return As<Real>(self).SubtractedFrom(x.value); });
    Op("__rsub__", [](const P& self, IntArg x) { return self.SubtractedFrom(static_cast<C>(x.value)); });
    Op("__rsub__", [](const P& self, const py::dict& d) {
      return WithDictType<P>(ToOperandPoly<P>(d), [&](auto r, const auto& dp) {
        using R = typename decltype(r)::type;
        return As<R>(dp) - As<R>(self);
      });
    });
    OpAnyObject(
        "__rsub__",
        [](const P& self, const py::object& o) {
          const OperandTerm<K> t = ToOperandTerm<P>(o);
          return WithTermType<P>(t.coef, [&](auto r) {
            using R = typename decltype(r)::type;
            R diff = -As<R>(self);
            diff.AddTerm(t.monomial, TermCoef<R>(t.coef));
            return diff;
          });
        },
        "subtract");

    Op("__pos__", [](P& self) -> P& { return self; });
    Op("__neg__", [](const P& self) { return -self; });
  }

  void BindMultiplication() {
    Op("__mul__", [](const P& self, ClassOperand<P> o) { return MulPoly(self, o.get()); });
    Op("__mul__", &MulFloat);
    Op("__mul__", &MulInt);
    Op("__mul__", [](const P& self, ClassOperand<Other> o) { return MulPoly(self, o.get()); });
    Op("__mul__", &MulDict);
    OpAnyObject("__mul__", &MulTerm);

    Op("__rmul__", &MulFloat);
    Op("__rmul__", &MulInt);
    Op("__rmul__", [](const P& self, const py::dict& d) {
      return WithDictType<P>(ToOperandPoly<P>(d), [&](auto r, const auto& dp) {
        using R = typename decltype(r)::type;
        return As<R>(dp) * As<R>(self);
      });
    });
    OpAnyObject("__rmul__", &MulTerm, "multiply");

    Op("__truediv__", [](const P& self, RealArg x) -> Real { return self / x.value; });
    if constexpr (T::kFloorDivision) {
      Op("__floordiv__", [](const P& self, Integral<std::int32_t> x) { return self / x.value; });
    } else {
      Op("__floordiv__", [](const P&, Integral<std::int32_t>) { throw std::runtime_error(kNotImplementedMessage); });
    }
    Op("__pow__", [](const P& self, Integral<std::int32_t> n) { return Power(self, n.value); });
  }

  static P Power(const P& self, std::int32_t n) {
    if (n < 0) throw std::invalid_argument(kExponentMessage);
    return self.Pow(static_cast<std::uint64_t>(n));
  }

  // In-place forms: the rows that keep the coefficient type change self and
  // return that same object; the others compute the plain operator's result.
  void BindInPlace() {
    using SameNumber = std::conditional_t<kInteger, IntArg, FloatOperand>;
    using OtherNumber = std::conditional_t<kInteger, FloatOperand, IntArg>;
    constexpr auto value = [](auto x) { return static_cast<C>(x.value); };

    Op("__iadd__", [](P& self, ClassOperand<P> o) -> P& { return Written(self, kElementOf) += o.get(); });
    Op("__iadd__", [value](P& self, SameNumber x) -> P& { return Written(self, kElementOf) += value(x); });
    Op("__iadd__", [](const P& self, OtherNumber x) {
      if constexpr (kInteger) {
        return AddFloat(self, x);
      } else {
        return AddInt(self, x);
      }
    });
    Op("__iadd__", [](const P& self, ClassOperand<Other> o) { return AddPoly(self, o.get()); });
    DefPolyModelSums<K, C>(cls_, "__iadd__");
    Op("__iadd__", &AddDict);
    OpAnyObject("__iadd__", &AddTerm);

    Op("__isub__", [](P& self, ClassOperand<P> o) -> P& { return Written(self, kElementOf) -= o.get(); });
    Op("__isub__", [value](P& self, SameNumber x) -> P& { return Written(self, kElementOf) -= value(x); });
    Op("__isub__", [](const P& self, OtherNumber x) {
      if constexpr (kInteger) {
        return SubFloat(self, x);
      } else {
        return SubInt(self, x);
      }
    });
    Op("__isub__", [](const P& self, ClassOperand<Other> o) { return SubPoly(self, o.get()); });
    Op("__isub__", &SubDict);
    OpAnyObject("__isub__", &SubTerm);

    Op("__imul__", [](P& self, ClassOperand<P> o) -> P& { return Written(self, kElementOf) *= o.get(); });
    Op("__imul__", [value](P& self, SameNumber x) -> P& { return Written(self, kElementOf) *= value(x); });
    Op("__imul__", [](const P& self, OtherNumber x) {
      if constexpr (kInteger) {
        return MulFloat(self, x);
      } else {
        return MulInt(self, x);
      }
    });
    Op("__imul__", [](const P& self, ClassOperand<Other> o) { return MulPoly(self, o.get()); });
    Op("__imul__", &MulDict);
    OpAnyObject("__imul__", &MulTerm);

    if constexpr (kInteger) {
      Op("__itruediv__", [](const P& self, RealArg x) { return self / x.value; });
      Op("__ifloordiv__", [](P& self, Integral<std::int32_t> x) -> P& { return Written(self, kElementOf) /= x.value; });
    } else {
      Op("__itruediv__", [](P& self, RealArg x) -> P& { return Written(self, kElementOf) /= x.value; });
      Op("__ifloordiv__", [](P&, Integral<std::int32_t>) { throw std::runtime_error(kNotImplementedMessage); });
    }
    Op("__ipow__", [](P& self, Integral<std::int32_t> n) -> P& {
      P power = Power(self, n.value);
      return Written(self, kElementOf) = std::move(power);
    });
  }

  // AND is the product, OR a + b - ab, XOR a + b - 2ab, NOT 1 - a; a truth
  // value on the right stands for the constant 0 or 1.
  void BindLogical() {
    const auto one = [] { return P(C{1}); };
    Op("__and__", [](const P& self, const P& b) { return self * b; });
    OpTruth("__and__", [](const P& self, bool t) { return t ? P(self) : P(); });
    OpTruth("__rand__", [](const P& self, bool t) { return t ? P(self) : P(); }, "bitwise_and");
    Op("__or__", [](const P& self, const P& b) { return self | b; });
    OpTruth("__or__", [one](const P& self, bool t) { return t ? one() : P(self); });
    OpTruth("__ror__", [one](const P& self, bool t) { return t ? one() : P(self); }, "bitwise_or");
    Op("__xor__", [](const P& self, const P& b) { return self ^ b; });
    OpTruth("__xor__", [](const P& self, bool t) { return t ? self.SubtractedFrom(C{1}) : P(self); });
    OpTruth("__rxor__", [](const P& self, bool t) { return t ? self.SubtractedFrom(C{1}) : P(self); },
            "bitwise_xor");
    Op("__iand__", [](P& self, const P& b) -> P& { return Written(self, kElementOf) *= b; });
    OpTruth("__iand__", [](P& self, bool t) -> P& {
      if (!t) self = P();
      return self;
    });
    Op("__ior__", [](P& self, const P& b) -> P& { return Written(self, kElementOf).OrAssign(b); });
    OpTruth("__ior__", [one](P& self, bool t) -> P& {
      if (t) self = one();
      return self;
    });
    Op("__ixor__", [](P& self, const P& b) -> P& { return Written(self, kElementOf).XorAssign(b); });
    OpTruth("__ixor__", [](P& self, bool t) -> P& {
      if (t) self = self.SubtractedFrom(C{1});
      return self;
    });
    Op("__invert__", [](const P& self) { return self.SubtractedFrom(C{1}); });
  }

  void BindQueries() {
    using IndexMap = std::unordered_map<Index, Index>;
    Def("change_variables", [](const P& self, const Integral<IndexMap>& map) {
      return RenumberVariables(self, [&](Index i) {
        auto it = map.value.find(i);
        return it == map.value.end() ? i : it->second;
      });
    });
    Def("change_variables", [](const P& self, const Integral<std::vector<Index>>& list) {
      return RenumberVariables(self, [&](Index i) {
        if (i >= list.value.size()) throw std::out_of_range("list size is too small");
        return list.value[i];
      });
    });
    Def("change_variables", [](const P& self, const py::function& f) {
      const P walk(self);
      return RenumberVariables(walk, [&](Index i) { return ToIndex(CallPython(f, i)); });
    });
    Def("count", [](const P& self) { return static_cast<std::uint64_t>(self.size()); });
    Def("is_number", [](const P& self) { return IsNumber(self); });
    Def("is_linear", [](const P& self) { return DegreeAtMost(self, 1); });
    Def("is_quadratic", [](const P& self) { return DegreeAtMost(self, 2); });
    Def("degree", [](const P& self) { return Degree(self); });
    Def("constant", [](const P& self) { return self.Coefficient(K{}); });
    Def("max_index", [](const P& self) { return MaxIndex(self); });
    // `to_Matrix` is bound with the matrix classes (BindMatrixModule), so
    // that this unit needs no matrix code; its name is reserved here, and
    // rebinding an existing class attribute keeps its place in the class
    // dictionary, which is the order Python lists the methods in.
    cls_.attr("to_Matrix") = py::none();
    Def(
        "to_Ising",
        [](const P& self, bool ascending) -> Poly<Ising, double> {
          if constexpr (std::is_same_v<K, Binary>) {
            return As<Real>(self).ToIsing(ascending);
          } else {
            return Real(As<Real>(self));
          }
        },
        py::arg("ascending") = true);
    Def(
        "to_Binary",
        [](const P& self, bool ascending) -> Poly<Binary, C> {
          if constexpr (std::is_same_v<K, Binary>) {
            return self;
          } else {
            return self.ToBinary(ascending);
          }
        },
        py::arg("ascending") = true);
  }

  void BindDecode() {
    using Values = Integral<std::vector<std::int32_t>>;
    using ValueMap = Integral<IndexValueMap>;
    const auto by_list = [](const P& self, const Values& list, Integral<std::int32_t> fallback) {
      return EvaluateWithDefault(self, list.value, fallback.value);
    };
    const auto by_dict = [](const P& self, const ValueMap& dict, Integral<std::int32_t> fallback) {
      return EvaluateWithDefault(self, dict.value, fallback.value);
    };
    const auto by_callable = [](const P& self, const py::function& f) { return EvaluateByCallable(self, f); };

    for (const char* name : {"decode", "replace_all"}) {
      Def(name, by_list, py::arg("list"), py::arg("default") = 1);
      Def(name, by_dict, py::arg("dict"), py::arg("default") = 1);
      Def(name, by_callable);
      if (std::string(name) == "decode") {
        Def(
            "decode",
            [](const P& self, const ValueMap& dict, const py::none&) -> py::object {
              P r = self.Substitute(dict.value);
              if (IsNumber(r)) return py::cast(NumberView(r));
              return py::cast(std::move(r));
            },
            py::arg("dict"), py::arg("default"));
      }
    }
    Def("replace", [](const P& self, const ValueMap& dict) { return self.Substitute(dict.value); },
        py::arg("dict"));
    Def("__repr__", [](const P& self) { return ToString(self); });
    Def("__str__", [](const P& self) { return ToString(self); });
    Def("__int__", [](const P& self) { return ToCoef<std::int32_t>(NumberView(self)); });
    Def("__index__", [](const P& self) {
      const C v = NumberView(self);
      if constexpr (!kInteger) {
        if (v != std::trunc(v)) throw py::type_error("the polynomial is not an integral constant");
      }
      return ToCoef<std::int32_t>(v);
    });
    Def("__float__", [](const P& self) { return static_cast<double>(NumberView(self)); });
    cls_.def("asdict", [](const P& self) {
      // The walk is over a copy (one shared table): the check for Ctrl-C runs
      // Python signal handlers, and making Python objects may run __del__
      // methods, either of which may change the polynomial itself.
      const P walk(self);
      py::dict d;
      InterruptPoll poll;
      for (const auto& [m, c] : walk) {
        poll();
        py::tuple key(m.size());
        for (std::size_t j = 0; j < m.size(); ++j) key[j] = py::int_(m[j]);
        d[std::move(key)] = c;
      }
      return d;
    });
  }

  void BindModuleReplaceAll() {
    module_.def(
        "replace_all",
        [](const P& p, const Integral<std::vector<std::int32_t>>& list) {
          return p.Evaluate(std::span<const std::int32_t>(list.value));
        },
        kNoDocstring);
    module_.def("replace_all", [](const P& p, const Integral<IndexValueMap>& dict) { return p.Evaluate(dict.value); });
    module_.def("replace_all", [](const P& p, const py::function& f) { return EvaluateByCallable(p, f); });
  }

  py::module_& module_;
  py::class_<P> cls_;
  DocNames docs_;
};

template <class P>
void BindPolyClass(py::module_& module) {
  PolyClassBinder<P>(module).Bind();
}

extern template void BindPolyClass<BinaryPoly>(py::module_&);
extern template void BindPolyClass<BinaryIntPoly>(py::module_&);
extern template void BindPolyClass<IsingPoly>(py::module_&);
extern template void BindPolyClass<IsingIntPoly>(py::module_&);

}  // namespace libsorn::bind
