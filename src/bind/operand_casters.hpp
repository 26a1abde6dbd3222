#pragma once
// Operand casters shared by the binding templates. pybind11's own double
// caster takes a Python int even on its first, no-conversion pass, which
// would steal the int overloads registered after a float one; these casters
// keep the two apart.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "client/utility/interpreter_lock.hpp"
#include "core/interrupt.hpp"
#include "core/poly.hpp"

namespace libsorn::bind {

// What an operator that declines an operand of a known class raises.
inline constexpr const char* kNotImplementedMessage = "not implemented";

// A float operand that, without implicit conversion, takes a Python float
// (or float subclass) only; pybind11's own double caster would also take an
// int there and steal the int overloads that follow.
struct FloatOperand {
  double value = 0.0;
  operator double() const noexcept { return value; }
};

// A real parameter, converted by pybind11's own double conversion (an
// object's __float__ among it, which may be Python code: the conversion is
// guarded as such, see interpreter_lock.hpp). Shown as "float".
struct RealArg {
  double value = 0.0;
  operator double() const noexcept { return value; }
};

// A 32-bit int operand: an int, a bool (NumPy's too) or an object with
// __index__. For the Ising classes a polynomial of the same kind is never
// read as an int (it has __index__, but goes to its polynomial overload);
// nor is an array of one element, which the operators hand back.
template <class K>
struct IntOperand {
  std::int32_t value = 0;
};

// A Python number as an exact integer (a Python int), for every parameter
// that takes a whole number. An int, a bool or an object with __index__ is
// taken as it is. With `convert`, any other real number (NumPy floats,
// Decimal, Fraction, a 0-d NumPy array) is taken only when its value is
// whole, never truncated: a fractional part, a NaN or an infinity raises
// ValueError naming the value. A plain Python float keeps its own rules (the
// float overloads take it, integer parameters do not), and anything else
// (strings, sequences, None) gives an empty object: not a number.
pybind11::object ExactInteger(pybind11::handle h, bool convert);

// The same as a T; a value outside T's range is not taken (as pybind11's own
// integer casters do not take it), so the overload does not match.
template <class T>
std::optional<T> ExactIntegerAs(pybind11::handle h, bool convert);
extern template std::optional<std::int32_t> ExactIntegerAs(pybind11::handle, bool);
extern template std::optional<std::uint64_t> ExactIntegerAs(pybind11::handle, bool);

// A whole-number parameter converted by ExactInteger: shown as pybind11's
// own integer parameter, but a float-like number reaches it only on the
// converting pass and only when it is whole. With kIndexOnly it takes ints
// and __index__ objects alone, on both passes, leaving every other number to
// a float overload registered after it.
template <class T, bool kIndexOnly = false>
struct IntegerArg {
  T value = 0;
  operator T() const noexcept { return value; }
};
using Int32Arg = IntegerArg<std::int32_t>;

// A number parameter of coefficient type C: any number for real
// coefficients, a whole one for integer coefficients.
template <class C>
using CoefArg = std::conditional_t<std::is_same_v<C, std::int32_t>, Int32Arg, RealArg>;

template <class C>
std::optional<C> ToCoefOption(const std::optional<CoefArg<C>>& v) {
  if (!v) return std::nullopt;
  return static_cast<C>(*v);
}

// An operand of a registered class, taken only from instances of that class
// (or of a Python subclass). When pybind11's own class caster fails, it
// probes the operand's type for a foreign-module attribute, which raises and
// clears an AttributeError: microseconds on every operator call whose
// operand is a number. Checking the type first skips the probe; what matches
// is unchanged.
template <class T>
struct ClassOperand {
  const T* ptr = nullptr;
  const T& get() const noexcept { return *ptr; }
};

// The truth-value operand of the logical operators. An array or a view of
// any polynomial-array family, or a NumPy array, is taken as well, never as
// a truth value: `array` then holds it and `array_kind` says which it is (as
// ArrayOperandKind), so that the operator can hand it back to Python.
struct TruthOperand {
  bool value = false;
  int array_kind = 0;
  pybind11::object array;
};

// A result shown in signatures as T's Python class: what the operator
// computes, or NotImplemented (or NumPy's element-wise result) where it hands
// an array operand back.
template <class T>
struct Shown {
  pybind11::object object;
};

// A NumPy bool as the truth value it holds; nothing for other objects.
// NumPy's bool is no Python int, but stands for 0 or 1 as True and False do.
inline std::optional<bool> NumpyBool(pybind11::handle h) {
  if (PyBool_Check(h.ptr())) return std::nullopt;
  pybind11::detail::make_caster<bool> truth;
  if (!truth.load(h, false)) return std::nullopt;
  return pybind11::detail::cast_op<bool>(truth);
}

// A NumPy integer scalar (of any integer type) as the Python int of its
// value; an empty object for anything else. Python ints and floats, and
// objects without __index__, are told apart at once; the polynomials of this
// module, which have __index__ too, are no NumPy integers.
pybind11::object NumpyInteger(pybind11::handle h);

// A NumPy floating-point scalar (float16, float32, long double; float64 is a
// Python float) as the double of its value; nothing for anything else.
std::optional<double> NumpyReal(pybind11::handle h);

// The NumPy arrays of integers or reals that no reader takes in place: those
// in the other byte order, and those of float16 or long double, which have no
// readers of their own. Each is read through a new C-contiguous copy of a
// native element type that holds its values: the same type in native byte
// order, float32 for float16 (exactly: every float16 is a float32) and
// float64 for long double (the nearest doubles, as float() gives them).
// NativeCopyType gives the NumPy type number of that copy, and -1 for
// anything else: no NumPy array, elements that are no integers or reals, a
// type read in place. With `byte_order_only` only the other byte order is
// copied. NumPy is never imported by the test.
int NativeCopyType(pybind11::handle h, bool byte_order_only);
// The copy, of the type NativeCopyType gave.
pybind11::object NativeCopy(pybind11::handle h, int type);
// A NumPy array argument of element type `element_type` (a NumPy type
// number) and the array flags `flags` (pybind11's array_t), loaded as its
// caster would load it, but for the arrays NativeCopyType names (only those
// of the other byte order with `byte_order_only`), which come as their
// native copy where it has that element type (and layout, for c_style).
// None where the argument is not taken. Out of line, as it is the same for
// every element type.
pybind11::object LoadNumpyArgument(pybind11::handle src, bool convert, int element_type, int flags,
                                   bool byte_order_only);

// A number read by its value, for the readers that take numbers item by
// item: an integer (a Python int or bool, a NumPy integer or bool, any
// other object with __index__; one beyond 64 bits as the nearest double), or
// a real (a Python or NumPy float, a Decimal, a Fraction, any other object
// with __float__). What is no real number, though float() or NumPy would
// make one of it, is none: a str or bytes (NumPy's too), a complex number, a
// datetime64 or timedelta64, None. Lists, tuples and NumPy arrays of one or
// more axes are sequences; a NumPy array of no axis is read as the scalar it
// holds. An object's own __index__ or __float__ runs Python code; what it
// raises passes through.
struct NumberValue {
  enum class Kind { kNone, kSequence, kInteger, kReal };
  Kind kind = Kind::kNone;
  std::int64_t integer = 0;  // kInteger
  double real = 0.0;         // kReal
  bool is_number() const noexcept { return kind == Kind::kInteger || kind == Kind::kReal; }
  // The number as a C (ToCoef's rules: integer targets truncate reals and
  // refuse values outside 32 bits).
  template <class C>
  C As() const {
    return kind == Kind::kInteger ? ToCoef<C>(integer) : ToCoef<C>(real);
  }
};
NumberValue ReadNumber(pybind11::handle h);

// Whether h is a real number that is no integer, which pybind11's integer
// conversion would nevertheless take on its converting pass, truncated
// through int(), as it never takes a Python float: a NumPy float or complex
// scalar, a Decimal, a Fraction, a NumPy str_ or bytes_ (whose int()
// parses), any other object with __float__ but no __index__, and a NumPy
// array of anything but integers (whose __index__ refuses where int() would
// truncate). NumPy bools are integers here, standing for 0 and 1 as True and
// False do; so are objects that int() takes through __int__ alone.
bool TruncatedByInt(pybind11::handle h);

// pybind11's integer conversion of h to T, except that the converting pass
// takes no number that TruncatedByInt names: such a number is left to the
// float overloads registered after an integer one, or refused as a Python
// float is.
template <class T>
std::optional<T> LoadInteger(pybind11::handle h, bool convert) {
  // A plain Python int, the common case, is read here at once (what
  // pybind11 reads of it: its value where T holds it, else nothing).
  if (PyLong_CheckExact(h.ptr())) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
    if (overflow == 0 && std::in_range<T>(v)) return static_cast<T>(v);
  }
  if (convert && !PyLong_Check(h.ptr()) && TruncatedByInt(h)) return std::nullopt;
  pybind11::detail::make_caster<T> caster;
  if (!RunsPython([&] { return caster.load(h, convert); })) return std::nullopt;
  return pybind11::detail::cast_op<T>(caster);
}

// An integer parameter read by LoadInteger: T is an integer type, or a
// std::vector (of vectors) or std::unordered_map whose integers are read so
// (a map's other values as they are). Shown as T is; a real number is never
// truncated into one of its integers.
template <class T>
struct Integral {
  T value{};
  operator T() const noexcept
    requires std::is_integral_v<T>
  {
    return value;
  }
  // A container hands its value on (as an element of an outer one).
  operator T() && noexcept
    requires(!std::is_integral_v<T>)
  {
    return std::move(value);
  }
};

// Records the class of a polynomial array or view (at registration).
void RecordArrayClass(pybind11::handle cls);
// Whether h is a polynomial array or view (1), a NumPy array (2) or neither
// (0). Numbers, lists, tuples and dicts are told apart at once.
int ArrayOperandKind(pybind11::handle h);

// The Python object an in-place operator (or a conversion that may hand back
// its argument) was called on, kept as that very object so it can be
// returned. Taken only from instances of T; signatures show T's Python class
// name where a plain py::object would show "object".
template <class T>
struct Self {
  pybind11::object object;
  T& get() const { return object.cast<T&>(); }
};

// Whether reading `o` as a number or as a tuple of indices runs no Python
// code: an exact int or float, or an exact tuple of exact ints.
inline bool ReadsInertly(PyObject* o) {
  if (PyLong_CheckExact(o) || PyFloat_CheckExact(o)) return true;
  if (!PyTuple_CheckExact(o)) return false;
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(o); i < n; ++i) {
    if (!PyLong_CheckExact(PyTuple_GET_ITEM(o, i))) return false;
  }
  return true;
}

// Calls read(key, value) with borrowed handles for every item of the dict d,
// in its order, until a call returns false (and so does this). Reading a
// key or value that is not read inertly (its __index__ or __int__, a value's
// __float__) may run Python code that changes d and frees what is still to
// be read: the items from the first such one on are read from a list of
// the walk's own (new references to them, taken before that item is read).
// A dict of plain ints, floats and tuples of ints, the usual one, is read
// once, where it is, and costs no copy. Ctrl-C is looked for between items;
// the Python code a check runs may change the dict too, which the walk then
// goes on reading as Python's own iteration does: a change of its size
// raises RuntimeError, as there.
template <class Read>
bool ReadDictItems(pybind11::handle d, Read&& read) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  const Py_ssize_t size = PyDict_GET_SIZE(d.ptr());
  InterruptPoll poll;
  while (PyDict_Next(d.ptr(), &pos, &key, &value)) {
    if (!ReadsInertly(key) || !ReadsInertly(value)) [[unlikely]] {
      std::vector<std::pair<pybind11::object, pybind11::object>> rest;
      rest.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(d.ptr())));
      do {
        rest.emplace_back(pybind11::reinterpret_borrow<pybind11::object>(key),
                          pybind11::reinterpret_borrow<pybind11::object>(value));
      } while (PyDict_Next(d.ptr(), &pos, &key, &value));
      for (const auto& [k, v] : rest) {
        if (!read(pybind11::handle(k), pybind11::handle(v))) return false;
        poll();
      }
      return true;
    }
    if (!read(pybind11::handle(key), pybind11::handle(value))) return false;
    // No handle of the dict is held across the check.
    if (poll() && PyDict_GET_SIZE(d.ptr()) != size) [[unlikely]] {
      throw std::runtime_error("dictionary changed size during iteration");
    }
  }
  return true;
}

}  // namespace libsorn::bind

namespace pybind11::detail {

template <class T>
struct type_caster<libsorn::bind::Self<T>> {
  PYBIND11_TYPE_CASTER(libsorn::bind::Self<T>, make_caster<T>::name);
  bool load(handle src, bool) {
    const auto* info = get_type_info(typeid(T));
    if (info == nullptr || !PyObject_TypeCheck(src.ptr(), info->type)) return false;
    value.object = reinterpret_borrow<object>(src);
    return true;
  }
  static handle cast(const libsorn::bind::Self<T>& self, return_value_policy, handle) {
    return self.object.inc_ref();
  }
};

template <>
struct type_caster<libsorn::bind::TruthOperand> {
  PYBIND11_TYPE_CASTER(libsorn::bind::TruthOperand, const_name("bool"));
  bool load(handle src, bool convert) {
    if (const int kind = libsorn::bind::ArrayOperandKind(src)) {
      value.array_kind = kind;
      value.array = reinterpret_borrow<object>(src);
      return true;
    }
    make_caster<bool> inner;
    if (!libsorn::bind::RunsPython([&] { return inner.load(src, convert); })) return false;
    value.value = cast_op<bool>(inner);
    return true;
  }
};

template <class T>
struct type_caster<libsorn::bind::Shown<T>> {
  PYBIND11_TYPE_CASTER(libsorn::bind::Shown<T>, make_caster<T>::name);
  bool load(handle, bool) { return false; }
  static handle cast(const libsorn::bind::Shown<T>& v, return_value_policy, handle) { return v.object.inc_ref(); }
};

template <class T>
struct type_caster<libsorn::bind::ClassOperand<T>> {
  PYBIND11_TYPE_CASTER(libsorn::bind::ClassOperand<T>, make_caster<T>::name);
  bool load(handle src, bool convert) {
    const auto* info = get_type_info(typeid(T));
    if (info == nullptr || !PyObject_TypeCheck(src.ptr(), info->type)) return false;
    make_caster<T> inner;
    if (!inner.load(src, convert)) return false;
    value.ptr = &cast_op<const T&>(inner);
    return true;
  }
  static handle cast(const libsorn::bind::ClassOperand<T>& v, return_value_policy policy, handle parent) {
    return make_caster<T>::cast(v.get(), policy, parent);
  }
};


template <>
struct type_caster<libsorn::bind::RealArg> {
  PYBIND11_TYPE_CASTER(libsorn::bind::RealArg, make_caster<double>::name);
  bool load(handle src, bool convert) {
    // A float, the usual argument, runs no Python code.
    if (PyFloat_CheckExact(src.ptr())) {
      value.value = PyFloat_AS_DOUBLE(src.ptr());
      return true;
    }
    return Convert(src, convert, value.value);
  }
  [[gnu::noinline]] static bool Convert(handle src, bool convert, double& out) {
    make_caster<double> inner;
    if (!libsorn::bind::RunsPython([&] { return inner.load(src, convert); })) return false;
    out = cast_op<double>(inner);
    return true;
  }
  static handle cast(const libsorn::bind::RealArg& v, return_value_policy, handle) {
    return PyFloat_FromDouble(v.value);
  }
};

template <>
struct type_caster<libsorn::bind::FloatOperand> {
  PYBIND11_TYPE_CASTER(libsorn::bind::FloatOperand, const_name("float"));
  bool load(handle src, bool convert) {
    if (!convert && !PyFloat_Check(src.ptr())) return false;
    make_caster<libsorn::bind::RealArg> real;
    if (!real.load(src, convert)) return false;
    value.value = cast_op<libsorn::bind::RealArg>(real);
    return true;
  }
  static handle cast(const libsorn::bind::FloatOperand& v, return_value_policy, handle) {
    return PyFloat_FromDouble(v.value);
  }
};

template <class T, bool kIndexOnly>
struct type_caster<libsorn::bind::IntegerArg<T, kIndexOnly>> {
  using Arg = libsorn::bind::IntegerArg<T, kIndexOnly>;
  PYBIND11_TYPE_CASTER(Arg, make_caster<T>::name);
  bool load(handle src, bool convert) {
    const std::optional<T> v = libsorn::bind::ExactIntegerAs<T>(src, convert && !kIndexOnly);
    if (!v) return false;
    value.value = *v;
    return true;
  }
  static handle cast(const Arg& v, return_value_policy policy, handle parent) {
    return make_caster<T>::cast(v.value, policy, parent);
  }
};

template <class K>
struct type_caster<libsorn::bind::IntOperand<K>> {
  PYBIND11_TYPE_CASTER(libsorn::bind::IntOperand<K>, const_name("int"));
  bool load(handle src, bool convert) {
    if constexpr (std::is_same_v<K, libsorn::Ising>) {
      if (isinstance<libsorn::Poly<K, double>>(src) ||
          isinstance<libsorn::Poly<K, std::int32_t>>(src)) {
        return false;
      }
    }
    if (!PyLong_Check(src.ptr())) {
      if (libsorn::bind::ArrayOperandKind(src) != 0) return false;
      if (const auto truth = libsorn::bind::NumpyBool(src)) {
        value.value = *truth;
        return true;
      }
    }
    const std::optional<std::int32_t> v = libsorn::bind::LoadInteger<std::int32_t>(src, convert);
    if (!v) return false;
    value.value = *v;
    return true;
  }
  static handle cast(const libsorn::bind::IntOperand<K>& v, return_value_policy, handle) {
    return PyLong_FromLong(v.value);
  }
};

template <class T>
struct type_caster<libsorn::bind::Integral<T>, std::enable_if_t<std::is_integral_v<T>>> {
  PYBIND11_TYPE_CASTER(libsorn::bind::Integral<T>, make_caster<T>::name);
  bool load(handle src, bool convert) {
    const std::optional<T> v = libsorn::bind::LoadInteger<T>(src, convert);
    if (!v) return false;
    value.value = *v;
    return true;
  }
  static handle cast(const libsorn::bind::Integral<T>& v, return_value_policy policy, handle parent) {
    return make_caster<T>::cast(v.value, policy, parent);
  }
};

// The containers fill their own std type. Without conversion pybind11's
// own integers take no real number already, so its list and dict conversions
// read them as they always have; the converting pass reads them with an
// Integral element caster.
template <class T>
struct IntegralElementOf {
  using type = std::conditional_t<std::is_integral_v<T>, libsorn::bind::Integral<T>, T>;
};
template <class T, class A>
struct IntegralElementOf<std::vector<T, A>> {
  using type = libsorn::bind::Integral<std::vector<T, A>>;
};
template <class T>
using IntegralElement = typename IntegralElementOf<T>::type;

template <class Container, class Elements>
struct IntegralContainerCaster {
  PYBIND11_TYPE_CASTER(libsorn::bind::Integral<Container>, make_caster<Container>::name);
  bool load(handle src, bool convert) {
    if (!convert) return Fill(make_caster<Container>(), src);
    return Fill(Elements(), src);
  }
  static handle cast(const libsorn::bind::Integral<Container>& v, return_value_policy policy, handle parent) {
    return make_caster<Container>::cast(v.value, policy, parent);
  }

 private:
  template <class Caster>
  bool Fill(Caster&& elements, handle src) {
    if (!elements.load(src, std::is_same_v<Caster, Elements>)) return false;
    value.value = static_cast<Container&&>(std::move(elements));
    return true;
  }
};

template <class T, class A>
struct type_caster<libsorn::bind::Integral<std::vector<T, A>>>
    : IntegralContainerCaster<std::vector<T, A>, list_caster<std::vector<T, A>, IntegralElement<T>>> {};

// pybind11's map caster, reading a dict through ReadDictItems: its own walk
// converts each key before its value with borrowed handles, and a key's
// conversion may free the value. Other mappings it reads through a new dict
// of its own already.
template <class Map, class Key = typename Map::key_type, class Value = typename Map::mapped_type>
struct steady_map_caster : map_caster<Map, Key, Value> {
  bool load(handle src, bool convert) {
    using Base = map_caster<Map, Key, Value>;
    if (!PyDict_Check(src.ptr())) return Base::load(src, convert);
    auto& map = this->value;
    map.clear();
    map.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(src.ptr())));
    return libsorn::bind::ReadDictItems(src, [&map, convert](handle k, handle v) {
      make_caster<Key> key;
      make_caster<Value> value;
      if (!libsorn::bind::RunsPython([&] { return key.load(k, convert) && value.load(v, convert); })) return false;
      map.emplace(cast_op<Key&&>(std::move(key)), cast_op<Value&&>(std::move(value)));
      return true;
    });
  }
};

template <class K, class V, class H, class E, class A>
struct type_caster<libsorn::bind::Integral<std::unordered_map<K, V, H, E, A>>>
    : IntegralContainerCaster<std::unordered_map<K, V, H, E, A>,
                              steady_map_caster<std::unordered_map<K, V, H, E, A>, IntegralElement<K>,
                                                   IntegralElement<V>>> {};

}  // namespace pybind11::detail
