#pragma once
// One class-definition template for the four matrix classes (BinaryMatrix,
// BinaryIntMatrix, IsingMatrix, IsingIntMatrix) over TriangularMatrix<K, C>.
// What differs between the variants (names, the twin and real classes, which
// operators are refused, the Ising conversions) comes from MatrixBindTraits.
//
// Overload order decides which overload wins: pybind11 tries the overloads of
// a name in registration order, first all without implicit conversion and
// then all with it. NumPy arguments are read in place through the buffer
// protocol when their element type matches; nothing keeps a reference to them.

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bind/numpy_api.hpp"
#include "bind/operand_casters.hpp"
#include "bind/registration.hpp"
#include "bind/variant_traits.hpp"
#include "client/doc_table.hpp"
#include "core/matrix.hpp"
#include "core/matrix_ops.hpp"

namespace libsorn::bind {

namespace py = pybind11;

template <class K, class C>
struct MatrixBindTraits : VariantBindTraits<K, C> {
  using Base = VariantBindTraits<K, C>;
  using Matrix = TriangularMatrix<K, C>;
  using Base::kInteger;
  using Base::kIsing;
  using typename Base::Partner;
  using Twin = TriangularMatrix<K, Partner>;
  using Real = TriangularMatrix<K, double>;
  // The Ising classes refuse None given for the matrix to copy (RuntimeError
  // with an empty message); the binary ones let the later overloads try it.
  static constexpr bool kNoneIsMissingMatrix = kIsing;
  // Type words of the docstring keys.
  static const char* KindWord() { return kIsing ? "libsorn::Ising" : "libsorn::Binary"; }
  static const char* CoefWord() { return kInteger ? "int" : "double"; }
};

inline constexpr const char* kOneDimensionMessage = "Number of dimensions must be one";
inline constexpr const char* kTwoDimensionsMessage = "Number of dimensions must be two";
inline constexpr const char* kTupleSizeMessage = "tuple size error";
inline constexpr const char* kMatrixNotImplementedMessage = "not implemented";

// The ten NumPy element types of the matrix methods, in registration order.
template <class... T>
struct TypeList {};
using NumpyElementTypes = TypeList<std::int8_t, std::int16_t, std::int32_t, std::int64_t,
                                   std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t,
                                   float, double>;

// A NumPy array parameter of element type T: pybind11's array of T with the
// given flags, shown as it. Arrays of numbers that no form reads in place
// (NativeCopyType) reach the form of their native copy's type on the first
// pass, as arrays of that type and of their layout would; with kByteOrder
// only those of the other byte order do. float16 and long double have no
// forms of their own: their copies reach the float32 and float64 forms.
enum class NativeCopies { kByteOrder, kAll };
template <class T, int Flags, NativeCopies kCopies>
struct NumpyArg {
  // Empty until loaded: pybind11's default array is a new NumPy array, which
  // would import NumPy and make its table before the caster is asked.
  py::array_t<T, Flags> array = py::reinterpret_steal<py::array_t<T, Flags>>(py::handle());
};
// One-dimensional array of any layout (forced cast in the converting pass)
// and two-dimensional C-contiguous array (no forced cast).
template <class T>
using FlatArray = NumpyArg<T, py::array::forcecast, NativeCopies::kAll>;
template <class T>
using SquareArray = NumpyArg<T, py::array::c_style, NativeCopies::kAll>;
// The array operand of == and !=. A float16 or long double array is left to
// the sequence form, which reads its items as their values already and
// answers every shape as it always has.
template <class T>
using SquareOperand = NumpyArg<T, py::array::c_style, NativeCopies::kByteOrder>;

// The operand of evaluate's last form: any sequence the forms before it do
// not take (lists of other numbers, NumPy arrays of other elements, a str),
// kept as it is on both passes for the form to read item by item. Shown as
// the list of floats it stands for.
struct NumberSequence {
  py::object sequence;
};

// The list-of-rows operand of == and != (shown as the list of rows of X).
// Converted whole, as pybind11's list conversion does, a sequence would be
// read to its end before its length is looked at. But the conversion, the
// other list form and the sequence form, whichever of them takes it, compare
// the same items in the same order with the same result; so a sequence whose
// iteration yields what its indexing does is kept as it is, for the sequence
// form's reading, which looks at each length first. Anything else is
// converted as before (a generator, a set or a dict view, say, on the
// converting pass).
template <class X>
struct RowsOperand {
  py::object sequence;  // set for a sequence kept as it is
  std::vector<std::vector<X>> rows;
};

// The docstring tables of the matrix classes and of convert_to_matrix.
DocTable MakeMatrixDocTable();
DocTable MakeConvertToMatrixDocTable();

// Defines the members of the already created class of TriangularMatrix<K, C>.
template <class K, class C>
void BindMatrixClass(py::module_& module, DocTable& docs);

#define LIBSORN_BIND_MATRIX_EXTERN(K, C) \
  extern template void BindMatrixClass<K, C>(py::module_&, DocTable&);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_BIND_MATRIX_EXTERN)
#undef LIBSORN_BIND_MATRIX_EXTERN

// Registers BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix
// (prefix + suffix), convert_to_matrix, and `to_Matrix` on the polynomial
// classes (which exist already).
void DeclareMatrixClasses(py::module_& module, const std::string& suffix);
void BindMatrixModule(py::module_& module);

}  // namespace libsorn::bind

namespace pybind11::detail {

template <class T, int Flags, libsorn::bind::NativeCopies kCopies>
struct type_caster<libsorn::bind::NumpyArg<T, Flags, kCopies>> {
  using Arg = libsorn::bind::NumpyArg<T, Flags, kCopies>;
  using Array = array_t<T, Flags>;
  PYBIND11_TYPE_CASTER(Arg, make_caster<Array>::name);
  bool load(handle src, bool convert) {
    object loaded = libsorn::bind::LoadNumpyArgument(src, convert, npy_format_descriptor<T>::value, Flags,
                                                     kCopies == libsorn::bind::NativeCopies::kByteOrder);
    if (!loaded) return false;
    value.array = reinterpret_steal<Array>(loaded.release());
    return true;
  }
};

template <>
struct type_caster<libsorn::bind::NumberSequence> {
  PYBIND11_TYPE_CASTER(libsorn::bind::NumberSequence, make_caster<std::vector<double>>::name);
  bool load(handle src, bool) {
    if (!PySequence_Check(src.ptr())) return false;
    value.sequence = reinterpret_borrow<object>(src);
    return true;
  }
  static handle cast(const libsorn::bind::NumberSequence& v, return_value_policy, handle) {
    return v.sequence.inc_ref();
  }
};

template <class X>
struct type_caster<libsorn::bind::RowsOperand<X>> {
  using Rows = std::vector<std::vector<X>>;
  PYBIND11_TYPE_CASTER(libsorn::bind::RowsOperand<X>, make_caster<Rows>::name);
  bool load(handle src, bool convert) {
    if (IteratesByIndex(src.ptr())) {
      value.sequence = reinterpret_borrow<object>(src);
      return true;
    }
    // Integers are read without truncating real numbers into them.
    using Read = std::conditional_t<std::is_integral_v<X>, libsorn::bind::Integral<Rows>, Rows>;
    make_caster<Read> rows;
    if (!rows.load(src, convert)) return false;
    value.rows = static_cast<Rows>(cast_op<Read&&>(std::move(rows)));
    return true;
  }

 private:
  // Whether the type reads as `base` does: the same iteration, length and
  // item access.
  static bool ReadsAs(PyTypeObject* type, PyTypeObject* base) {
    return type->tp_iter == base->tp_iter && type->tp_as_sequence != nullptr &&
           type->tp_as_sequence->sq_length == base->tp_as_sequence->sq_length &&
           type->tp_as_sequence->sq_item == base->tp_as_sequence->sq_item;
  }
  static bool ListLike(PyObject* o) {
    return (PyList_Check(o) && ReadsAs(Py_TYPE(o), &PyList_Type)) ||
           (PyTuple_Check(o) && ReadsAs(Py_TYPE(o), &PyTuple_Type));
  }
  static bool NumpyLike(PyObject* o) {
    if (!libsorn::bind::NumpyIsLoaded()) return false;
    const auto& api = libsorn::bind::NumpyApi();
    return api.PyArray_Check_(o) && ReadsAs(Py_TYPE(o), api.PyArray_Type_);
  }
  // A list or tuple whose rows are lists, tuples, NumPy arrays or no
  // sequences at all (which no form iterates), or a NumPy array of two or
  // more dimensions (whose rows are arrays of its kind), each reading as
  // its base type does: iterating over them yields what indexing does.
  // Other sequences, which may iterate otherwise, are converted as before.
  static bool IteratesByIndex(PyObject* o) {
    if (ListLike(o)) {
      PyObject** items = PySequence_Fast_ITEMS(o);
      for (Py_ssize_t k = 0, n = PySequence_Fast_GET_SIZE(o); k < n; ++k) {
        PyObject* row = items[k];
        const bool iterated = PySequence_Check(row) && !PyUnicode_Check(row) && !PyBytes_Check(row);
        if (iterated && !ListLike(row) && !NumpyLike(row)) return false;
      }
      return true;
    }
    return NumpyLike(o) && detail::array_proxy(o)->nd >= 2;
  }
};

}  // namespace pybind11::detail
