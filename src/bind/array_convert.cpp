// Python operands to native arrays; index keys; NumPy results.

#include "bind/array_convert.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "bind/checked_cast.hpp"
#include "bind/numpy_api.hpp"
#include "bind/operand_casters.hpp"

namespace libsorn::bind {

namespace {

// NumPy allows no more axes than this; deeper nestings are refused too.
constexpr std::size_t kMaxNesting = 64;

bool IsText(py::handle h) { return PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()); }

std::string Str(py::handle h) { return NewReference(PyObject_Str, h).cast<std::string>(); }

// Walks a nested sequence depth first. Every sequence at one depth must have
// the same length and all leaves must lie at one depth; the lengths per
// depth are the shape. `leaf(item)` takes a non-sequence item.
class NestingReader {
 public:
  template <class Leaf>
  void Read(py::handle object, std::size_t depth, Leaf&& leaf) {
    if (depth >= kMaxNesting) throw std::invalid_argument(kTooDeepMessage);
    if (std::find(path_.begin(), path_.end(), object.ptr()) != path_.end()) {
      throw std::invalid_argument(kSelfContainingMessage);
    }
    path_.push_back(object.ptr());
    std::uint64_t count = 0;
    ForEachItem(object, [&](py::handle item) {
      if (!IsText(item) && leaf.IsSequence(item)) {
        Mark(depth, /*sequence=*/true);
        Read(item, depth + 1, leaf);
      } else {
        Mark(depth, /*sequence=*/false);
        leaf(item);
      }
      ++count;
    });
    path_.pop_back();
    if (shape_.size() <= depth) {
      shape_.resize(depth + 1, 0);
      known_.resize(depth + 1, false);
    }
    if (known_[depth] && shape_[depth] != count) throw std::invalid_argument(kRaggedMessage);
    shape_[depth] = count;
    known_[depth] = true;
  }

  const ArrayShape& shape() const noexcept { return shape_; }

 private:
  // Items of the sequences at one depth are either all sequences or all
  // leaves. Reaching a depth takes sequences at every depth above it, so this
  // also keeps every leaf at one depth.
  void Mark(std::size_t depth, bool sequence) {
    if (kinds_.size() <= depth) kinds_.resize(depth + 1, 0);
    const char kind = sequence ? 2 : 1;
    if (kinds_[depth] != 0 && kinds_[depth] != kind) throw std::invalid_argument(kRaggedMessage);
    kinds_[depth] = kind;
  }

  ArrayShape shape_;
  std::vector<bool> known_;
  std::vector<char> kinds_;
  std::vector<PyObject*> path_;
};

template <class P>
struct PolyLeaf {
  std::vector<P>& out;
  // The polynomial class, looked up once rather than per item.
  py::handle poly_type = py::detail::get_type_handle(typeid(P), false);

  bool IsPoly(py::handle item) const {
    return poly_type && PyObject_TypeCheck(item.ptr(), reinterpret_cast<PyTypeObject*>(poly_type.ptr()));
  }
  bool IsSequence(py::handle item) const {
    return !IsPoly(item) && !PyFloat_Check(item.ptr()) && !PyLong_Check(item.ptr()) && IsIterable(item);
  }
  void operator()(py::handle item) const {
    if (IsPoly(item)) {
      out.push_back(item.cast<const P&>());
    } else if (PyFloat_Check(item.ptr())) {
      out.push_back(NumberPoly<P>(PyFloat_AS_DOUBLE(item.ptr())));
    } else if (PyLong_Check(item.ptr()) && !PyBool_Check(item.ptr())) {
      // Ints are read as 32-bit integers by every variant; one outside that
      // range is refused by CastInteger, naming it.
      int overflow = 0;
      const long v = PyLong_AsLongAndOverflow(item.ptr(), &overflow);
      if (overflow == 0 && std::in_range<std::int32_t>(v)) {
        out.emplace_back(static_cast<std::int32_t>(v));
      } else {
        out.emplace_back(CastInteger<std::int32_t>(item, "list element"));
      }
    } else {
      out.push_back(NumpyNumber(item));
    }
  }

  // A NumPy integer as the int it is, a NumPy float as the float; anything
  // else is refused. Apart, so that the loop over ints and floats stays small.
  [[gnu::noinline]] static P NumpyNumber(py::handle item) {
    if (NumpyInteger(item)) return P(CastInteger<std::int32_t>(item, "list element"));
    if (const std::optional<double> v = NumpyReal(item)) return NumberPoly<P>(*v);
    throw std::invalid_argument(kListElementMessage + Str(item));
  }
};

template <class C>
struct NumberLeaf {
  std::vector<C>& out;
  bool IsSequence(py::handle item) const { return IsIterable(item); }
  void operator()(py::handle item) const {
    py::detail::make_caster<CoefArg<C>> conv;
    if (IsText(item) || !conv.load(item, true)) {
      throw std::invalid_argument(std::string("Cannot cast an element of list to ") +
                                  (std::is_same_v<C, double> ? "double" : "int") + ": " + Str(item));
    }
    out.push_back(py::detail::cast_op<CoefArg<C>>(conv));
  }
};

template <class P, class T>
bool FromNumpy(py::handle object, std::optional<PolyArray<P>>& result) {
  if (!py::isinstance<py::array_t<T>>(object)) return false;
  const auto array = py::reinterpret_borrow<py::array>(object);
  const auto ndim = static_cast<std::size_t>(array.ndim());
  ArrayShape shape(ndim);
  std::vector<std::int64_t> strides(ndim);
  for (std::size_t k = 0; k < ndim; ++k) {
    shape[k] = static_cast<std::uint64_t>(array.shape(static_cast<py::ssize_t>(k)));
    strides[k] = static_cast<std::int64_t>(array.strides(static_cast<py::ssize_t>(k)));
  }
  const std::uint64_t n = ShapeSize(shape);
  std::vector<P> out;
  out.reserve(n);
  const char* base = static_cast<const char*>(array.data());
  // The byte strides as given (any sign, not necessarily multiples of the
  // element size): a C-order walk reads every layout alike.
  ForEachOffset(shape, strides, [&](std::int64_t offset) {
    T value;
    std::memcpy(&value, base + offset, sizeof(T));
    if constexpr (std::is_floating_point_v<T>) {
      out.push_back(NumberPoly<P>(static_cast<double>(value)));
    } else {
      if constexpr (P::kIsInteger && !std::is_same_v<T, bool>) {
        if (!std::in_range<std::int32_t>(value)) ThrowCoefficientRange(std::to_string(value));
      }
      out.emplace_back(value);
    }
  });
  result.emplace(std::move(shape), std::move(out));
  return true;
}

// The first element type, in this order, that NumPy finds equivalent.
template <class P, class... T>
bool FromNumpyTypes(py::handle object, std::optional<PolyArray<P>>& result) {
  return (FromNumpy<P, T>(object, result) || ...);
}

template <class P, int L>
bool CopyView(py::handle object, std::optional<PolyArray<P>>& out) {
  if (!py::isinstance<LeveledView<P, L>>(object)) return false;
  out.emplace(CopyOf<P>(object.cast<const LeveledView<P, L>&>().Ref()));
  return true;
}

std::int32_t ToIndexInt(py::handle item) {
  const std::optional<std::int32_t> i = LoadInteger<std::int32_t>(item, true);
  if (!i) throw std::invalid_argument("Invalid index/slice");
  return *i;
}

IndexItem ToRange(py::handle slice) {
  auto part = [&](const char* name) -> std::optional<std::int64_t> {
    py::object value = AttributeOf(slice, name);
    if (value.is_none()) return std::nullopt;
    return ToIndexInt(value);
  };
  // Read and converted in this order; the first refusal decides.
  const auto start = part("start");
  const auto stop = part("stop");
  const auto step = part("step");
  if (step && *step == 0) throw std::invalid_argument("slice step cannot be zero");
  return IndexItem::Range(start, stop, step);
}

// One item of a key as plain values; an integer is kept as given.
IndexItem ConvertKeyItem(py::handle item) {
  if (PySlice_Check(item.ptr())) return ToRange(item);
  if (item.ptr() == Py_Ellipsis) return IndexItem::Ellipsis();
  if (item.is_none()) return IndexItem::NewAxis();
  return IndexItem::Integer(ToIndexInt(item));
}

std::string TooManyIndices(std::size_t ndim, std::size_t k) {
  return "too many indices for array: array is " + std::to_string(ndim) + "-dimensional, but " +
         std::to_string(k) + " were indexed";
}

// A NumPy array of element type Shown that takes over `values`.
template <class Shown, class T>
py::array Adopt(std::vector<T>&& values, std::span<const std::uint64_t> shape) {
  // The NumPy strides are products of later extents and the item size; an
  // empty shape with huge extents could have none, and is refused first.
  std::uint64_t bytes = sizeof(T);
  for (const std::uint64_t e : shape) {
    if (e != 0 && (__builtin_mul_overflow(bytes, e, &bytes) ||
                   bytes > static_cast<std::uint64_t>(std::numeric_limits<py::ssize_t>::max()))) {
      throw std::length_error(kArrayTooBigMessage);
    }
  }
  NumpyApi();
  const py::dtype dtype = py::dtype::of<Shown>();
  auto owned = std::make_unique<std::vector<T>>(std::move(values));
  std::vector<py::ssize_t> dims(shape.begin(), shape.end());
  if (owned->empty()) return py::array(dtype, dims, std::vector<py::ssize_t>{});
  py::capsule base(owned.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
  auto* data = owned.release()->data();
  return py::array(dtype, dims, std::vector<py::ssize_t>{}, data, base);
}

// The classes of the polynomial arrays and views, 16 of them. The class
// objects live as long as the module, so plain pointers are kept.
std::vector<PyTypeObject*>& ArrayClasses() {
  static std::vector<PyTypeObject*> classes;
  return classes;
}

}  // namespace

void RecordArrayClass(py::handle cls) {
  ArrayClasses().push_back(reinterpret_cast<PyTypeObject*>(cls.ptr()));
}

namespace {

// NumPy's scalar classes, looked up in the loaded module without importing
// it (an import may let another thread run midway). The references are kept
// for good, as NumPy's own classes stay for the life of the process; all stay
// null while NumPy is not loaded (no object can be a NumPy scalar then) or
// where a stand-in module is no NumPy.
struct NumpyScalarClasses {
  PyTypeObject* generic = nullptr;
  PyTypeObject* integer = nullptr;
  PyTypeObject* floating = nullptr;
};

const NumpyScalarClasses& NumpyScalars() {
  static NumpyScalarClasses classes;
  if (classes.generic != nullptr) return classes;
  PyObject* numpy = PyDict_GetItemString(PyImport_GetModuleDict(), "numpy");
  if (numpy == nullptr) return classes;
  PyTypeObject* found[3] = {};
  const char* names[3] = {"generic", "integer", "floating"};
  for (int k = 0; k < 3; ++k) {
    PyObject* cls = PyObject_GetAttrString(numpy, names[k]);
    if (cls == nullptr || !PyType_Check(cls)) {
      Py_XDECREF(cls);
      PyErr_Clear();
      for (int j = 0; j < k; ++j) Py_DECREF(found[j]);
      return classes;
    }
    found[k] = reinterpret_cast<PyTypeObject*>(cls);
  }
  classes.integer = found[1];
  classes.floating = found[2];
  classes.generic = found[0];
  return classes;
}

bool IsInstance(PyObject* o, PyTypeObject* cls) { return cls != nullptr && PyObject_TypeCheck(o, cls); }

// Asking pybind11 whether an object is a NumPy array imports NumPy first
// (tens of megabytes and a noticeable delay); without NumPy loaded no object
// can be one, so the question is skipped.
bool IsNumpyArray(PyObject* o) { return NumpyIsLoaded() && NumpyApi().PyArray_Check_(o); }

char ArrayKind(PyObject* array) {
  return py::detail::array_descriptor_proxy(py::detail::array_proxy(array)->descr)->kind;
}

}  // namespace

py::object NumpyInteger(py::handle h) {
  PyObject* o = h.ptr();
  if (PyLong_Check(o) || PyFloat_Check(o) || !PyIndex_Check(o)) return {};
  if (!IsInstance(o, NumpyScalars().integer)) return {};
  return NewReference(PyNumber_Index, h);
}

std::optional<double> NumpyReal(py::handle h) {
  PyObject* o = h.ptr();
  if (PyFloat_Check(o) || !IsInstance(o, NumpyScalars().floating)) return std::nullopt;
  const double v = RunsPython([o] { return PyFloat_AsDouble(o); });
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

int NativeCopyType(py::handle h, bool byte_order_only) {
  if (!IsNumpyArray(h.ptr())) return -1;
  using api = py::detail::npy_api;
  // NumPy's number of float16, which has no npy_api constant.
  constexpr int kHalf = 23;
  const auto* descr = py::detail::array_descriptor_proxy(py::detail::array_proxy(h.ptr())->descr);
  const int type = descr->type_num;
  if (!byte_order_only) {
    if (type == kHalf) return api::NPY_FLOAT_;
    if (type == api::NPY_LONGDOUBLE_) return api::NPY_DOUBLE_;
  }
  // NumPy writes the native order as '=' (or '|' where there is none), the
  // other one as the explicit character.
  constexpr char kForeign = std::endian::native == std::endian::little ? '>' : '<';
  if (descr->byteorder == kForeign && type >= api::NPY_BYTE_ && type <= api::NPY_DOUBLE_) return type;
  return -1;
}

py::object NativeCopy(py::handle h, int type) {
  const auto& api = NumpyApi();
  using npy = py::detail::npy_api;
  // The element type is fixed already; the cast is forced because a long
  // double to double cast is not a "safe" one in NumPy's terms.
  PyObject* copy = api.PyArray_FromAny_(h.ptr(), api.PyArray_DescrFromType_(type), 0, 0,
                                        npy::NPY_ARRAY_ENSUREARRAY_ | npy::NPY_ARRAY_C_CONTIGUOUS_ |
                                            npy::NPY_ARRAY_FORCECAST_,
                                        nullptr);
  if (copy == nullptr) throw py::error_already_set();  // out of memory: not a refusal
  return py::reinterpret_steal<py::object>(copy);
}

py::object LoadNumpyArgument(py::handle src, bool convert, int element_type, int flags, bool byte_order_only) {
  // NumPy imported and its table made before pybind11's array caster would.
  if (!LoadNumpy()) return py::object();
  const auto& api = NumpyApi();
  py::dtype element(element_type);
  if (const int type = NativeCopyType(src, byte_order_only); type >= 0) {
    if (!api.PyArray_EquivTypes_(py::dtype(type).ptr(), element.ptr())) return py::object();
    if ((flags & py::array::c_style) != 0 && !py::detail::check_flags(src.ptr(), py::array::c_style)) {
      return py::object();
    }
    return NativeCopy(src, type);
  }
  // pybind11's array_t<T, flags> caster: only arrays of that element type and
  // layout on the first pass, any conversion NumPy makes on the second.
  if (!convert && !(api.PyArray_Check_(src.ptr()) &&
                    api.PyArray_EquivTypes_(py::detail::array_proxy(src.ptr())->descr, element.ptr()) &&
                    py::detail::check_flags(src.ptr(), flags & (py::array::c_style | py::array::f_style)))) {
    return py::object();
  }
  if (!src) return py::object();
  PyObject* loaded = api.PyArray_FromAny_(src.ptr(), element.release().ptr(), 0, 0,
                                          py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_ | flags, nullptr);
  if (loaded == nullptr) PyErr_Clear();
  return py::reinterpret_steal<py::object>(loaded);
}

NumberValue ReadNumber(py::handle h) {
  using Kind = NumberValue::Kind;
  PyObject* o = h.ptr();
  const auto real = [](double v) { return NumberValue{Kind::kReal, 0, v}; };
  const auto integer = [&](PyObject* whole) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(whole, &overflow);
    if (overflow == 0) {
      if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
      return NumberValue{Kind::kInteger, v, 0.0};
    }
    const double d = PyLong_AsDouble(whole);  // OverflowError beyond the doubles
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return real(d);
  };
  const auto index = [&]() {
    const py::object whole = NewReference(PyNumber_Index, h);
    return integer(whole.ptr());
  };
  const auto as_float = [&]() {
    const double v = RunsPython([o] { return PyFloat_AsDouble(o); });
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return real(v);
  };
  if (PyFloat_Check(o)) return real(PyFloat_AS_DOUBLE(o));
  if (PyLong_Check(o)) return integer(o);
  if (PyList_Check(o) || PyTuple_Check(o)) return {Kind::kSequence};
  if (IsText(h) || PyComplex_Check(o)) return {};
  if (IsNumpyArray(o)) {
    if (py::detail::array_proxy(o)->nd != 0) return {Kind::kSequence};
    // The scalar it holds (the object itself, for an array of objects).
    PyObject* item = PyObject_GetItem(o, py::tuple().ptr());
    if (item == nullptr) throw py::error_already_set();
    return ReadNumber(py::reinterpret_steal<py::object>(item));
  }
  const NumpyScalarClasses& numpy = NumpyScalars();
  if (IsInstance(o, numpy.generic)) {
    // Of NumPy's scalars only the bools, the integers (timedelta64 is one,
    // but has no __index__) and the floats are real numbers.
    if (const auto truth = NumpyBool(h)) return {Kind::kInteger, *truth ? 1 : 0, 0.0};
    if (IsInstance(o, numpy.integer) && PyIndex_Check(o)) return index();
    if (IsInstance(o, numpy.floating)) return as_float();
    return {};
  }
  if (PyIndex_Check(o)) return index();
  if (Py_TYPE(o)->tp_as_number != nullptr && Py_TYPE(o)->tp_as_number->nb_float != nullptr) return as_float();
  if (PySequence_Check(o)) return {Kind::kSequence};
  return {};
}

bool TruncatedByInt(py::handle h) {
  PyObject* o = h.ptr();
  // pybind11 decides these itself (and refuses floats).
  if (PyLong_Check(o) || PyFloat_Check(o)) return false;
  const PyNumberMethods* number = Py_TYPE(o)->tp_as_number;
  if (number == nullptr || number->nb_float == nullptr) return false;
  if (number->nb_index == nullptr) return !NumpyBool(h);
  if (!IsNumpyArray(o)) return false;
  const char kind = ArrayKind(o);
  return kind != 'b' && kind != 'i' && kind != 'u';
}

int ArrayOperandKind(py::handle h) {
  PyObject* o = h.ptr();
  // The operands of every day: numbers and the term forms.
  if (PyFloat_CheckExact(o) || PyLong_Check(o) || PyList_CheckExact(o) || PyTuple_CheckExact(o) ||
      PyDict_CheckExact(o)) {
    return 0;
  }
  for (PyTypeObject* cls : ArrayClasses()) {
    if (PyObject_TypeCheck(o, cls)) return 1;
  }
  return IsNumpyArray(o) ? 2 : 0;
}

namespace {

std::string DoubleText(double v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

}  // namespace

void ThrowNotIntegral(double v) {
  throw std::invalid_argument("an integer coefficient must be an integral number, not " + DoubleText(v));
}

void ThrowCoefficientRange(double v) { ThrowCoefficientRange(DoubleText(v)); }

void ThrowCoefficientRange(const std::string& value) {
  throw std::overflow_error("integer coefficient " + value + " is out of range (-2147483648 to 2147483647)");
}

namespace {

// Clears the error of a failed conversion as pybind11's casters do: any
// Exception means "not this number"; Ctrl-C and exits go on.
void ClearConversionError() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
  PyErr_Clear();
}

}  // namespace

py::object ExactInteger(py::handle h, bool convert) {
  PyObject* o = h.ptr();
  if (PyLong_Check(o)) return py::reinterpret_borrow<py::object>(h);
  if (!PyFloat_Check(o) && PyIndex_Check(o)) {
    // NumPy integers and 0-d integer arrays; an object whose __index__
    // refuses (a NumPy array of several elements) may still be a number.
    if (PyObject* i = RunsPython([o] { return PyNumber_Index(o); })) return py::reinterpret_steal<py::object>(i);
    ClearConversionError();
  }
  // A real number has a value as a float and is not a container (a NumPy
  // array of one element has a float value too, but is a sequence). A plain
  // Python float is left to the float overloads, or refused as pybind11's
  // integer casters refuse it; its subclass NumPy float64 is read here.
  if (!convert || PyFloat_CheckExact(o) || IsText(h) || IsIterable(h)) return {};
  const double d = RunsPython([o] { return PyFloat_AsDouble(o); });
  if (d == -1.0 && PyErr_Occurred()) {
    ClearConversionError();
    return {};
  }
  const auto refuse = [&]() {
    throw std::invalid_argument("an integer argument must be an integral number, not " + Str(h));
  };
  if (std::isnan(d)) refuse();
  // int() truncates toward zero exactly (a Decimal or a Fraction is not
  // rounded to a double first); the number is whole when it equals that.
  PyObject* i = RunsPython([o] { return PyNumber_Long(o); });
  if (i == nullptr) {
    ClearConversionError();
    if (std::isinf(d)) refuse();  // an infinity has no int
    return {};
  }
  py::object whole = py::reinterpret_steal<py::object>(i);
  const int equal = RunsPython([&] { return PyObject_RichCompareBool(o, whole.ptr(), Py_EQ); });
  if (equal < 0) throw py::error_already_set();
  if (equal == 0) refuse();
  return whole;
}

template <class T>
std::optional<T> ExactIntegerAs(py::handle h, bool convert) {
  const py::object whole = ExactInteger(h, convert);
  if (!whole) return std::nullopt;
  py::detail::make_caster<T> caster;
  if (!caster.load(whole, false)) return std::nullopt;
  return py::detail::cast_op<T>(caster);
}
template std::optional<std::int32_t> ExactIntegerAs(py::handle, bool);
template std::optional<std::uint64_t> ExactIntegerAs(py::handle, bool);

namespace {

std::string ShortText(py::handle h, bool repr) {
  constexpr std::size_t kMaxText = 200;
  std::string text;
  try {
    PyObject* o = h.ptr();
    // reprlib stops at a few levels and items; str() of a container nested
    // thousands deep would end in RecursionError.
    const bool container = PyList_Check(o) || PyTuple_Check(o) || PyDict_Check(o) || PyAnySet_Check(o);
    text = container ? Str(CallMethod(ImportModule("reprlib"), "repr", h))
                     : Str(repr ? NewReference(PyObject_Repr, h) : py::reinterpret_borrow<py::object>(h));
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    // An int too long for str(), or an object whose __str__ raises.
    if (PyLong_Check(h.ptr())) {
      text = "<int of " + std::to_string(_PyLong_NumBits(h.ptr())) + " bits>";
    } else {
      text = "<" + std::string(Py_TYPE(h.ptr())->tp_name) + " object>";
    }
  }
  if (text.size() > kMaxText) text = text.substr(0, kMaxText) + "...";
  return text;
}

}  // namespace

std::string ValueText(py::handle h) { return ShortText(h, false); }

std::string ReprText(py::handle h) { return ShortText(h, true); }

namespace {

template <class T>
[[noreturn]] void ThrowOutOfRange(const char* what, py::handle value) {
  throw std::overflow_error(std::string(what) + " " + ValueText(value) + " is out of range (" +
                            std::to_string(std::numeric_limits<T>::min()) + " to " +
                            std::to_string(std::numeric_limits<T>::max()) + ")");
}

}  // namespace

template <class T>
T CastInteger(py::handle h, const char* what) {
  if (const std::optional<T> v = LoadInteger<T>(h, true)) return *v;
  PyObject* o = h.ptr();
  if (!PyFloat_Check(o) && !TruncatedByInt(h)) {
    // What pybind11 would have read, had it fitted.
    PyObject* whole = nullptr;
    if (PyLong_Check(o)) {
      whole = Py_NewRef(o);
    } else if (PyIndex_Check(o)) {
      whole = RunsPython([o] { return PyNumber_Index(o); });
    } else if (PyNumber_Check(o)) {
      whole = RunsPython([o] { return PyNumber_Long(o); });
    }
    if (whole != nullptr) {
      const auto value = py::reinterpret_steal<py::object>(whole);
      ThrowOutOfRange<T>(what, value);
    }
    if (PyErr_Occurred()) ClearConversionError();
  }
  return py::cast<Integral<T>>(h);  // refused again: the binding layer's cast error
}
template std::int32_t CastInteger(py::handle, const char*);
template std::uint32_t CastInteger(py::handle, const char*);
template std::int64_t CastInteger(py::handle, const char*);
template std::uint64_t CastInteger(py::handle, const char*);

template <class T>
T CastWholeNumber(py::handle h, const char* what) {
  const py::object whole = ExactInteger(h, true);
  if (!whole) return h.cast<IntegerArg<T>>();  // not a number: the binding layer's cast error
  py::detail::make_caster<T> caster;
  if (!caster.load(whole, false)) ThrowOutOfRange<T>(what, whole);
  return py::detail::cast_op<T>(caster);
}
template std::int32_t CastWholeNumber(py::handle, const char*);
template std::uint64_t CastWholeNumber(py::handle, const char*);

std::vector<std::uint32_t> CastIndexList(py::handle h) {
  // pybind11's list conversion refuses texts and non-sequences.
  if (IsText(h) || !PySequence_Check(h.ptr())) return py::cast<std::vector<std::uint32_t>>(h);
  // The items are held by a tuple of their own while they are converted: an
  // item's __index__ may empty the caller's list.
  const auto items = py::reinterpret_borrow<py::tuple>(NewReference(PySequence_Tuple, h));
  std::vector<std::uint32_t> out;
  out.reserve(items.size());
  for (py::handle item : items) out.push_back(CastInteger<std::uint32_t>(item, "variable index"));
  return out;
}

bool IsIterable(py::handle h) {
  PyObject* it = RunsPython([&] { return PyObject_GetIter(h.ptr()); });
  if (!it) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(it);
  return true;
}

bool IsPolyArrayOrView(py::handle h) {
  return InFamily<BinaryPoly>(h) || InFamily<BinaryIntPoly>(h) || InFamily<IsingPoly>(h) ||
         InFamily<IsingIntPoly>(h);
}

template <class P>
PolyArray<P> ToPolyArray(py::handle object) {
  if (py::isinstance<PolyArray<P>>(object)) return PolyArray<P>(object.cast<const PolyArray<P>&>());
  std::optional<PolyArray<P>> result;
  if (CopyView<P, 1>(object, result) || CopyView<P, 2>(object, result) || CopyView<P, 3>(object, result)) {
    return std::move(*result);
  }
  if (NumpyIsLoaded() && py::isinstance<py::array>(object)) {
    const auto read = [&result](py::handle array) {
      return FromNumpyTypes<P, double, std::int64_t, float, std::uint64_t, bool, std::int8_t, std::int16_t,
                            std::int32_t, std::uint8_t, std::uint16_t, std::uint32_t>(array, result);
    };
    if (read(object)) return std::move(*result);
    if (const int type = NativeCopyType(object, false); type >= 0 && read(NativeCopy(object, type))) {
      return std::move(*result);
    }
  }
  if (IsText(object)) throw std::invalid_argument(kListElementMessage + Str(object));
  std::vector<P> elements;
  NestingReader reader;
  reader.Read(object, 0, PolyLeaf<P>{elements});
  return PolyArray<P>(reader.shape(), std::move(elements));
}

template <class C>
NumberArray<C> ToNumberArray(py::handle object) {
  NumberArray<C> out;
  if (IsText(object)) throw std::invalid_argument(std::string(kListElementMessage) + Str(object));
  NestingReader reader;
  reader.Read(object, 0, NumberLeaf<C>{out.values});
  out.shape = reader.shape();
  out.strides = RowMajorStrides(out.shape);
  return out;
}

IndexValueMap ToValueMap(const SolutionMap& solution) {
  IndexValueMap out;
  out.reserve(solution.value.size());
  for (const auto& [index, value] : solution.value) out.emplace(index, value.value);
  return out;
}

std::vector<std::int32_t> Int32Values(const std::vector<Int32Arg>& values) {
  return std::vector<std::int32_t>(values.begin(), values.end());
}

std::vector<std::int32_t> ArgsToIntVector(const py::tuple& items, const char* what) {
  std::vector<std::int32_t> out;
  out.reserve(items.size());
  for (py::handle item : items) out.push_back(CastWholeNumber<std::int32_t>(item, what));
  return out;
}

std::vector<std::int32_t> ReshapeArgs(const py::tuple& args) {
  if (args.size() == 1 && (PyList_Check(args[0].ptr()) || PyTuple_Check(args[0].ptr()))) {
    return ArgsToIntVector(py::tuple(args[0]), "extent");
  }
  return ArgsToIntVector(args, "extent");
}

ArrayShape ArgsToShape(const py::tuple& items) {
  ArrayShape out;
  out.reserve(items.size());
  for (py::handle item : items) out.push_back(CastWholeNumber<std::uint64_t>(item, "extent"));
  return out;
}

IndexKey ConvertIndexKey(py::handle key, std::size_t ndim) {
  IndexKey out;
  const bool tuple = PyTuple_Check(key.ptr());
  const auto items = tuple ? py::reinterpret_borrow<py::tuple>(key) : py::make_tuple(key);
  // Counting needs no item to run code: Ellipsis and None are told by
  // identity.
  bool ellipsis = false;
  for (py::handle item : items) {
    if (item.ptr() == Py_Ellipsis) {
      if (ellipsis) throw std::out_of_range("an index can only have a single ellipsis ('...')");
      ellipsis = true;
    } else if (!item.is_none()) {
      ++out.indexing;
    }
  }
  if (out.indexing > ndim) throw std::out_of_range(TooManyIndices(ndim, out.indexing));
  out.items.reserve(items.size());
  for (py::handle item : items) {
    try {
      out.items.push_back(ConvertKeyItem(item));
    } catch (const std::invalid_argument&) {
      out.error = std::current_exception();
      break;
    }
  }
  return out;
}

ParsedIndex ResolveIndexKey(const IndexKey& key, std::span<const std::uint64_t> shape) {
  // The item reading may have taken axes away since the first count check.
  if (key.indexing > shape.size()) throw std::out_of_range(TooManyIndices(shape.size(), key.indexing));
  ParsedIndex out;
  out.integers.reserve(key.items.size());
  out.items.reserve(key.items.size());
  const std::size_t span = shape.size() - key.indexing;
  std::size_t axis = 0;
  for (const IndexItem& item : key.items) {
    switch (item.kind) {
      case IndexItem::Kind::kInteger: {
        const std::int64_t given = item.index;
        const auto extent = static_cast<std::int64_t>(shape[axis]);
        const std::int64_t i = given < 0 ? given + extent : given;
        if (i < 0 || i >= extent) {
          throw std::out_of_range("index " + std::to_string(given) + " is out of bounds for axis " +
                                  std::to_string(axis) + " with size " + std::to_string(shape[axis]));
        }
        out.integers.push_back(static_cast<std::int32_t>(i));
        out.items.push_back(IndexItem::Integer(i));
        ++axis;
        break;
      }
      case IndexItem::Kind::kRange:
        out.items.push_back(item);
        ++axis;
        break;
      case IndexItem::Kind::kEllipsis:
        out.items.push_back(item);
        axis += span;
        break;
      case IndexItem::Kind::kNewAxis:
        out.items.push_back(item);
        break;
    }
  }
  if (key.error) std::rethrow_exception(key.error);
  return out;
}

// Typed, so that signatures name the element type.
py::array_t<double> ToNumpy(std::vector<double>&& values, std::span<const std::uint64_t> shape) {
  return py::reinterpret_steal<py::array_t<double>>(Adopt<double>(std::move(values), shape).release());
}

py::array_t<std::int32_t> ToNumpy(std::vector<std::int32_t>&& values, std::span<const std::uint64_t> shape) {
  return py::reinterpret_steal<py::array_t<std::int32_t>>(
      Adopt<std::int32_t>(std::move(values), shape).release());
}

py::array ToNumpy(std::vector<std::uint8_t>&& values, std::span<const std::uint64_t> shape, bool as_bool) {
  return as_bool ? Adopt<bool>(std::move(values), shape) : Adopt<std::uint8_t>(std::move(values), shape);
}

template PolyArray<BinaryPoly> ToPolyArray(py::handle);
template PolyArray<BinaryIntPoly> ToPolyArray(py::handle);
template PolyArray<IsingPoly> ToPolyArray(py::handle);
template PolyArray<IsingIntPoly> ToPolyArray(py::handle);
template NumberArray<double> ToNumberArray(py::handle);
template NumberArray<std::int32_t> ToNumberArray(py::handle);

}  // namespace libsorn::bind
