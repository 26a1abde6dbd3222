#pragma once
// Definition of BindMatrixClass; included only by the per-variant
// translation units that instantiate it.

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>

#include <pybind11/typing.h>

#include "bind/checked_cast.hpp"
#include "bind/in_use.hpp"
#include "bind/matrix_binder.hpp"
#include "bind/operand_casters.hpp"
#include "core/interrupt.hpp"
#include "core/matrix_rows.hpp"
#include "core/poly.hpp"

namespace libsorn::bind {

namespace matrix_detail {

// ---- reading Python values into a new matrix ----------------------------------

// The readers below check for Ctrl-C on the way. The matrix they fill is
// their own until they return; `get` and `length` look every value up
// afresh in the operand (a Python sequence item by item, a NumPy array
// through the view of the array the call holds), so a signal handler that
// changes the operand changes what is read next, never where.

// Fills an n x n matrix from L flat values: the full square layout (values
// below the diagonal are never read) or the packed upper triangle.
template <class M, class Get>
M FromFlat(std::size_t n, std::size_t length, Get&& get) {
  M m(n);
  const std::size_t cells = m.cell_count();
  const bool square = n != 0 && length / n == n && length % n == 0;
  InterruptPoll poll;
  if (square) {
    for (std::size_t i = 0; i < n; ++i) {
      poll(n - i);
      for (std::size_t j = i; j < n; ++j) m(i, j) = get(i * n + j);
    }
  } else if (length == cells) {
    auto out = m.cells();
    for (std::size_t k = 0; k < cells; ++k) {
      poll();
      out[k] = get(k);
    }
  } else {
    throw std::invalid_argument(kMatrixSizeMismatchMessage);
  }
  return m;
}

// Fills a matrix from rows: all of length n (square) or of lengths n, n-1,
// ..., 1 (triangular). `length(i)` is asked before any value.
template <class M, class Length, class Get>
M FromRows(std::size_t n, Length&& length, Get&& get) {
  M m(n);
  bool square = true;
  for (std::size_t i = 0; i < n && square; ++i) square = length(i) == n;
  InterruptPoll poll;
  if (square) {
    for (std::size_t i = 0; i < n; ++i) {
      poll(n - i);
      for (std::size_t j = i; j < n; ++j) m(i, j) = get(i, j);
    }
    return m;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (length(i) != n - i) throw std::invalid_argument(kMatrixSizeMismatchMessage);
  }
  for (std::size_t i = 0; i < n; ++i) {
    poll(n - i);
    for (std::size_t k = 0; i + k < n; ++k) m(i, i + k) = get(i, k);
  }
  return m;
}

template <class T>
auto VectorView(const FlatArray<T>& a) {
  if (a.array.ndim() != 1) throw std::runtime_error(kOneDimensionMessage);
  return a.array.template unchecked<1>();
}

template <class T, NativeCopies kCopies>
auto MatrixView(const NumpyArg<T, py::array::c_style, kCopies>& a) {
  if (a.array.ndim() != 2) throw std::runtime_error(kTwoDimensionsMessage);
  return a.array.template unchecked<2>();
}

// Item i of a sequence of rows, which must itself be a sequence (TypeError).
inline py::sequence RowOf(const py::sequence& s, std::size_t i) {
  return ItemAt(s, static_cast<Py_ssize_t>(i));
}

// A number of a list operand as a double, by its value (ReadNumber);
// anything else (a nested list among them) raises ValueError naming it.
inline double ListNumber(py::handle item) {
  const NumberValue v = ReadNumber(item);
  if (!v.is_number()) throw std::invalid_argument("Cannot cast an element of list to double: " + ValueText(item));
  return v.As<double>();
}

template <class C>
C SequenceItem(const py::sequence& s, std::size_t k) {
  const py::object item = ItemAt(s, static_cast<Py_ssize_t>(k));
  const double v = ListNumber(item);
  if constexpr (std::is_integral_v<C>) {
    const double t = std::trunc(v);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) ThrowCoefficientRange(ValueText(item));
  }
  return ToCoef<C>(v);
}

// ---- comparisons ------------------------------------------------------------------

// Tolerance test of the array and list forms: fails when the difference
// exceeds 1e-10 (NaN never fails).
inline bool Differs(double a, double b) { return std::fabs(a - b) > kZeroTolerance; }

// Element below the diagonal of an array or list operand.
template <class T>
bool LowerFails(T x) {
  if constexpr (std::is_integral_v<T>) {
    return x != 0;
  } else if constexpr (std::is_same_v<T, float>) {
    return std::fabs(x) > static_cast<float>(kZeroTolerance);
  } else {
    return std::fabs(x) > kZeroTolerance;
  }
}

// Element e of an array or list operand against the matrix cell c.
template <class T, class C>
bool CellFails(T e, C c) {
  if constexpr (std::is_integral_v<T> && std::is_integral_v<C>) {
    using Common = std::common_type_t<T, C>;  // the usual arithmetic conversions
    return static_cast<Common>(e) != static_cast<Common>(c);
  } else if constexpr (std::is_same_v<T, float> && std::is_integral_v<C>) {
    return std::fabs(e - static_cast<float>(c)) > static_cast<float>(kZeroTolerance);
  } else {
    return Differs(static_cast<double>(e), static_cast<double>(c));
  }
}

template <class K, class C, class C2>
bool MatrixEquals(const TriangularMatrix<K, C>& a, const TriangularMatrix<K, C2>& b) {
  if (a.size() != b.size()) return false;
  const auto x = a.cells();
  const auto y = b.cells();
  for (std::size_t k = 0; k < x.size(); ++k) {
    if constexpr (std::is_integral_v<C> && std::is_integral_v<C2>) {
      if (x[k] != y[k]) return false;
    } else {
      // Matrix against matrix: a difference of 1e-10 already differs.
      if (std::fabs(static_cast<double>(x[k]) - static_cast<double>(y[k])) >= kZeroTolerance) {
        return false;
      }
    }
  }
  return true;
}

// A full square operand: rows(), columns(i) and at(i, j). Operands of the
// matrix's shape are read whole when they match, so Ctrl-C is looked for on
// the way.
template <class M, class Columns, class At>
bool SquareEquals(const M& m, std::size_t rows, Columns&& columns, At&& at) {
  const std::size_t n = m.size();
  if (rows != n) return false;
  const InUse in_use = InUseOf(m);  // the poll may run Python code
  InterruptPoll poll;
  for (std::size_t i = 0; i < n; ++i) {
    if (columns(i) != n) return false;
    poll(n);
    for (std::size_t j = 0; j < i; ++j) {
      if (LowerFails(at(i, j))) return false;
    }
    for (std::size_t j = i; j < n; ++j) {
      if (CellFails(at(i, j), m(i, j))) return false;
    }
  }
  return true;
}

template <class M, class T>
bool ArrayEquals(const M& m, const SquareOperand<T>& a) {
  const auto v = MatrixView(a);
  if (static_cast<std::size_t>(v.shape(0)) != m.size()) return false;
  if (m.size() == 0) return true;
  const auto cols = static_cast<std::size_t>(v.shape(1));
  return SquareEquals(
      m, m.size(), [cols](std::size_t) { return cols; },
      [&v](std::size_t i, std::size_t j) { return v(i, j); });
}

template <class M, class X>
bool RowsEqual(const M& m, const std::vector<std::vector<X>>& rows) {
  return SquareEquals(
      m, rows.size(), [&rows](std::size_t i) { return rows[i].size(); },
      [&rows](std::size_t i, std::size_t j) { return rows[i][j]; });
}

// Each length is looked at before the items it counts, so an operand of
// another shape (rows of one length, as a NumPy array's) is answered before
// any item is read.
template <class M>
bool SequenceEquals(const M& m, const py::sequence& s) {
  const std::size_t n = m.size();
  if (s.size() != n) return false;
  // Reading the operand runs its Python code (and the poll may run more).
  const InUse in_use = InUseOf(m);
  InterruptPoll poll;
  for (std::size_t i = 0; i < n; ++i) {
    const py::sequence row = RowOf(s, i);
    if (row.size() != n) return false;
    for (std::size_t j = 0; j < n; ++j) {
      poll();
      const double x = ListNumber(py::object(row[j]));
      if (j < i ? LowerFails(x) : Differs(x, static_cast<double>(m(i, j)))) return false;
    }
  }
  return true;
}

// ---- evaluation -------------------------------------------------------------------

template <class C, class Range>
std::vector<C> ToValues(const Range& r, std::size_t n) {
  std::vector<C> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) out.push_back(ToCoef<C>(r(k)));
  return out;
}

template <class C, class X>
std::vector<C> ToValues(const std::vector<X>& v) {
  return ToValues<C>([&v](std::size_t k) { return v[k]; }, v.size());
}

[[noreturn]] inline void ThrowNotANumber(py::handle item) {
  throw py::type_error("evaluate takes real numbers, not " + ReprText(item) + " (" + Py_TYPE(item.ptr())->tp_name +
                       ")");
}

// The values of a sequence that no other form of evaluate takes, each read
// by its value (ReadNumber) and converted to C as a float or an int of a
// list would be. A nested sequence (or a NumPy array of other than one axis)
// has other than one dimension; a str or anything else that is no real
// number raises TypeError naming it.
//
// Python floats and ints run no Python code when read, and are read from a
// list or tuple in place. The other items' conversions may run Python code
// that changes the sequence, so from the first such item on they are read
// from a copy of the rest, taken before any of them runs; the matrix is read
// only once every value is converted.
template <class C>
std::vector<C> EvaluationValues(py::handle operand) {
  PyObject* o = operand.ptr();
  if (PyUnicode_Check(o) || PyBytes_Check(o)) ThrowNotANumber(operand);
  std::vector<C> out;
  const auto take = [&out](py::handle item) {
    const NumberValue v = ReadNumber(item);
    if (v.kind == NumberValue::Kind::kSequence) throw std::runtime_error(kOneDimensionMessage);
    if (!v.is_number()) ThrowNotANumber(item);
    out.push_back(v.template As<C>());
  };
  py::object rest;
  if (PyList_Check(o) || PyTuple_Check(o)) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    out.reserve(static_cast<std::size_t>(n));
    Py_ssize_t k = 0;
    for (; k < n; ++k) {
      PyObject* item = PySequence_Fast_GET_ITEM(o, k);
      if (!PyFloat_CheckExact(item) && !PyLong_CheckExact(item)) break;
      take(item);
    }
    if (k == n) return out;
    rest = py::reinterpret_steal<py::object>(PySequence_GetSlice(o, k, n));
  } else {
    if (ArrayOperandKind(operand) == 2 && py::detail::array_proxy(o)->nd != 1) {
      throw std::runtime_error(kOneDimensionMessage);
    }
    rest = NewReference(PySequence_Tuple, operand);
  }
  if (!rest) throw py::error_already_set();
  for (py::handle item : rest) take(item);
  return out;
}

// ---- the index pair of __getitem__ / __setitem__ ------------------------------------

inline std::pair<std::size_t, std::size_t> CellIndex(const py::tuple& key) {
  if (key.size() != 2) throw std::runtime_error(kTupleSizeMessage);
  const auto i = CastInteger<std::uint64_t>(key[0], "matrix index");
  const auto j = CastInteger<std::uint64_t>(key[1], "matrix index");
  return {std::min(i, j), std::max(i, j)};
}

}  // namespace matrix_detail

template <class K, class C>
void BindMatrixClass(py::module_& module, DocTable& docs) {
  using Traits = MatrixBindTraits<K, C>;
  using M = typename Traits::Matrix;
  using Twin = typename Traits::Twin;
  using Real = typename Traits::Real;
  using C2 = typename Traits::Partner;
  using namespace matrix_detail;
  constexpr bool kInt = Traits::kInteger;
  (void)module;

  auto cls = DeclaredClass<M>();
  const auto doc = [&docs](const char* name) {
    return py::doc(docs.Lookup(name, Traits::KindWord(), Traits::CoefWord()));
  };
  const auto op = py::is_operator();
  const auto not_implemented = [](const auto&...) -> void {
    throw std::runtime_error(kMatrixNotImplementedMessage);
  };
  cls.attr("__doc__") = docs.Lookup("__class__", Traits::KindWord(), Traits::CoefWord());

  // ---- __init__ ----------------------------------------------------------------------
  {
    py::options options;
    options.disable_function_signatures();
    cls.def(py::init([](Integral<std::size_t> n) { return M(n); }), py::arg("size"), doc("__init__"));
    if constexpr (Traits::kNoneIsMissingMatrix) {
      cls.def(py::init([](const M* m) {
        if (m == nullptr) throw std::runtime_error("");
        return M(*m);
      }));
    } else {
      cls.def(py::init([](const M& m) { return M(m); }));
    }
    cls.def(py::init([](const Twin& m) { return ConvertCells<C>(m); }));
    [&]<class... T>(TypeList<T...>) {
      (cls.def(py::init([](Integral<std::size_t> n, const FlatArray<T>& a) {
         const auto v = VectorView(a);
         return FromFlat<M>(n, static_cast<std::size_t>(v.shape(0)),
                            [&v](std::size_t k) { return ToCoef<C>(v(k)); });
       })),
       ...);
      (cls.def(py::init([](const SquareArray<T>& a) {
         const auto v = MatrixView(a);
         const auto rows = static_cast<std::size_t>(v.shape(0));
         if (rows != 0 && static_cast<std::size_t>(v.shape(1)) != rows) {
           throw std::invalid_argument(kMatrixSizeMismatchMessage);
         }
         return FromRows<M>(
             rows, [rows](std::size_t) { return rows; },
             [&v](std::size_t i, std::size_t j) { return ToCoef<C>(v(i, j)); });
       })),
       ...);
    }(NumpyElementTypes{});
    cls.def(py::init([](Integral<std::size_t> n, const std::vector<C>& values) {
      return FromFlat<M>(n, values.size(), [&values](std::size_t k) { return values[k]; });
    }));
    cls.def(py::init([](const std::vector<std::vector<C>>& rows) {
      return FromRows<M>(
          rows.size(), [&rows](std::size_t i) { return rows[i].size(); },
          [&rows](std::size_t i, std::size_t j) { return rows[i][j]; });
    }));
    cls.def(py::init([](Integral<std::size_t> n, const py::sequence& s) {
      return FromFlat<M>(n, LengthOf(s, PySequence_Size), [&s](std::size_t k) { return SequenceItem<C>(s, k); });
    }));
    cls.def(py::init([](const py::sequence& s) {
      return FromRows<M>(
          LengthOf(s, PySequence_Size), [&s](std::size_t i) { return LengthOf(RowOf(s, i), PySequence_Size); },
          [&s](std::size_t i, std::size_t j) { return SequenceItem<C>(RowOf(s, i), j); });
    }));
  }

  // ---- == and != ------------------------------------------------------------------------
  for (const bool negate : {false, true}) {
    const char* name = negate ? "__ne__" : "__eq__";
    const auto result = [negate](bool equal) { return equal != negate; };
    cls.def(
        name, [result](const M& a, const M& b) { return result(MatrixEquals(a, b)); }, op,
        doc(name));
    cls.def(name, [result](const M& a, const Twin& b) { return result(MatrixEquals(a, b)); }, op);
    [&]<class... T>(TypeList<T...>) {
      (cls.def(
           name,
           [result](const M& a, const SquareOperand<T>& b) { return result(ArrayEquals(a, b)); },
           op),
       ...);
    }(NumpyElementTypes{});
    const auto rows = [result]<class X>(const M& a, const RowsOperand<X>& b) {
      if (!b.sequence) return result(RowsEqual(a, b.rows));
      return result(SequenceEquals(a, py::reinterpret_borrow<py::sequence>(b.sequence)));
    };
    cls.def(name, [rows](const M& a, const RowsOperand<C>& b) { return rows(a, b); }, op);
    cls.def(name, [rows](const M& a, const RowsOperand<C2>& b) { return rows(a, b); }, op);
    cls.def(
        name, [result](const M& a, const py::sequence& b) { return result(SequenceEquals(a, b)); },
        op);
  }

  // ---- arithmetic ---------------------------------------------------------------------------
  cls.def(
      "__add__", [](const M& a, const M& b) { return AddMatrices(a, b, false); }, op,
      doc("__add__"));
  cls.def("__add__", [](const M& a, const Twin& b) { return AddMatrices(a, b, false); }, op);
  cls.def(
      "__sub__", [](const M& a, const M& b) { return AddMatrices(a, b, true); }, op,
      doc("__sub__"));
  cls.def("__sub__", [](const M& a, const Twin& b) { return AddMatrices(a, b, true); }, op);
  for (const char* name : {"__mul__", "__rmul__"}) {
    cls.def(name, [](const M& a, FloatOperand x) { return ScaleMatrix(a, x.value); }, op);
    cls.def(name, [](const M& a, std::int32_t k) { return ScaleMatrix(a, k); }, op, doc(name));
  }
  cls.def(
      "__truediv__", [](const M& a, FloatOperand x) { return DivideMatrix(a, x.value); }, op,
      doc("__truediv__"));
  if constexpr (kInt) {
    cls.def(
        "__floordiv__", [](const M& a, Integral<std::int32_t> k) { return FloorDivideMatrix(a, k.value); }, op,
        doc("__floordiv__"));
  } else {
    cls.def(
        "__floordiv__", [not_implemented](const M& a, Integral<std::int32_t> k) { not_implemented(a, k); },
        op, doc("__floordiv__"));
  }
  // In-place forms compute the new cells first, so a failure changes nothing,
  // and return the object they were called on.
  const auto assign = [](Self<M> self, auto&& compute) {
    M& m = self.get();
    M next = compute(static_cast<const M&>(m));
    Written(m, kMatrixStore) = std::move(next);
    return self;
  };
  for (const bool subtract : {false, true}) {
    const char* name = subtract ? "__isub__" : "__iadd__";
    cls.def(
        name,
        [assign, subtract](Self<M> self, const M& b) {
          return assign(std::move(self),
                        [&](const M& a) { return AddMatrices(a, b, subtract); });
        },
        op, doc(name));
    if constexpr (kInt) {
      cls.def(
          name, [not_implemented](const M& a, const Twin& b) { not_implemented(a, b); }, op);
    } else {
      cls.def(
          name,
          [assign, subtract](Self<M> self, const Twin& b) {
            return assign(std::move(self),
                          [&](const M& a) { return AddMatrices(a, b, subtract); });
          },
          op);
    }
  }
  cls.def(
      "__imul__",
      [assign](Self<M> self, Integral<std::int32_t> k) {
        return assign(std::move(self), [k](const M& a) { return ScaleMatrix(a, k.value); });
      },
      op, doc("__imul__"));
  if constexpr (kInt) {
    cls.def("__imul__", [not_implemented](const M& a, FloatOperand x) { not_implemented(a, x); }, op);
    cls.def(
        "__itruediv__", [not_implemented](const M& a, FloatOperand x) { not_implemented(a, x); }, op,
        doc("__itruediv__"));
    cls.def(
        "__ifloordiv__",
        [assign](Self<M> self, Integral<std::int32_t> k) {
          return assign(std::move(self), [k](const M& a) { return FloorDivideMatrix(a, k.value); });
        },
        op, doc("__ifloordiv__"));
  } else {
    cls.def(
        "__imul__",
        [assign](Self<M> self, FloatOperand x) {
          return assign(std::move(self), [x](const M& a) { return ScaleMatrix(a, x.value); });
        },
        op);
    cls.def(
        "__itruediv__",
        [assign](Self<M> self, FloatOperand x) {
          return assign(std::move(self), [x](const M& a) { return DivideMatrix(a, x.value); });
        },
        op, doc("__itruediv__"));
    cls.def(
        "__ifloordiv__", [not_implemented](const M& a, Integral<std::int32_t> k) { not_implemented(a, k); },
        op, doc("__ifloordiv__"));
  }

  // ---- cells, size, conversions, text -------------------------------------------------------
  cls.def(
      "__setitem__",
      [](M& m, const py::tuple& key, std::conditional_t<kInt, Integral<C>, C> value) {
        const auto [i, j] = CellIndex(key);
        Written(m, kMatrixStore).at(i, j) = value;
      },
      doc("__setitem__"));
  cls.def(
      "__getitem__",
      [](const M& m, const py::tuple& key) {
        const auto [i, j] = CellIndex(key);
        return m.at(i, j);
      },
      doc("__getitem__"));
  cls.def("size", [](const M& m) { return static_cast<std::uint64_t>(m.size()); }, doc("size"));
  cls.def("resize", [](M& m, Integral<std::size_t> n) { Written(m, kMatrixStore).Resize(n); }, py::arg("size"), doc("resize"));
  // The conversions, the text and evaluate look for Ctrl-C between rows
  // (RowPoll); the matrix is kept in use meanwhile, so that a signal
  // handler's resize or item assignment is refused instead of changing it.
  cls.def(
      "to_Poly",
      [](const M& m) {
        const InUse in_use = InUseOf(m);
        return ToPoly(m);
      },
      doc("to_Poly"));
  // The conversion to the own kind hands back the matrix itself.
  using IsingPair = py::typing::Tuple<TriangularMatrix<Ising, C>, C>;
  using BinaryPair = py::typing::Tuple<TriangularMatrix<Binary, C>, C>;
  cls.def(
      "to_IsingMatrix",
      [](Self<M> self, bool ascending) {
        if constexpr (Traits::kIsing) {
          (void)ascending;
          return IsingPair(py::make_tuple(self.object, C{}));
        } else {
          const M& m = self.get();
          const InUse in_use = InUseOf(m);
          auto [j, c] = QuboToIsing(m, ascending);
          return IsingPair(py::make_tuple(std::move(j), c));
        }
      },
      py::arg("ascending") = true, doc("to_IsingMatrix"));
  cls.def(
      "to_BinaryMatrix",
      [](Self<M> self, bool ascending) {
        if constexpr (Traits::kIsing) {
          const M& m = self.get();
          const InUse in_use = InUseOf(m);
          auto [q, c] = IsingToQubo(m, ascending);
          return BinaryPair(py::make_tuple(std::move(q), c));
        } else {
          (void)ascending;
          return BinaryPair(py::make_tuple(self.object, C{}));
        }
      },
      py::arg("ascending") = true, doc("to_BinaryMatrix"));
  cls.def(
      "to_numpy",
      [](const M& m) {
        NumpyApi();  // may import NumPy, which runs Python code: before the matrix is marked
        const InUse in_use = InUseOf(m);
        const auto n = static_cast<py::ssize_t>(m.size());
        py::array_t<double> out({n, n});
        auto w = out.template mutable_unchecked<2>();
        // The array is the call's own; the matrix is read cell by cell, and
        // RowPoll stops once it is no longer the one the loop started on.
        RowPoll rows(m);
        for (py::ssize_t i = 0; i < n; ++i) {
          rows(static_cast<std::size_t>(i));
          for (py::ssize_t j = 0; j < n; ++j) {
            w(i, j) = j < i ? 0.0 : static_cast<double>(m(static_cast<std::size_t>(i),
                                                          static_cast<std::size_t>(j)));
          }
        }
        return out;
      },
      doc("to_numpy"));
  const auto text = [](const M& m) {
    const InUse in_use = InUseOf(m);
    return MatrixText(m);
  };
  cls.def("__repr__", text, doc("__repr__"));
  cls.def("__str__", text, doc("__str__"));

  // ---- evaluate -------------------------------------------------------------------------
  {
    py::options options;
    options.disable_function_signatures();
    const char* text = docs.Lookup("evaluate", Traits::KindWord(), Traits::CoefWord());
    bool first = true;
    [&]<class... T>(TypeList<T...>) {
      (cls.def(
           "evaluate",
           [](const M& m, const FlatArray<T>& a) {
             const auto v = VectorView(a);
             const auto values = ToValues<C>([&v](std::size_t k) { return v(k); },
                                             static_cast<std::size_t>(v.shape(0)));
             const InUse in_use = InUseOf(m);
             return EvaluateMatrix<K, C>(m, values);
           },
           py::arg("object"), py::doc(std::exchange(first, false) ? text : "")),
       ...);
    }(NumpyElementTypes{});
    cls.def(
        "evaluate",
        [](const M& m, const std::vector<std::int32_t>& v) {
          const InUse in_use = InUseOf(m);
          return EvaluateMatrix<K, C>(m, ToValues<C>(v));
        },
        py::arg("object"));
    cls.def(
        "evaluate",
        [](const M& m, const NumberSequence& s) {
          // Every value is read (its Python code run) before the matrix is.
          const auto values = EvaluationValues<C>(s.sequence);
          const InUse in_use = InUseOf(m);
          return EvaluateMatrix<K, C>(m, values);
        },
        py::arg("object"));
  }
}

}  // namespace libsorn::bind
