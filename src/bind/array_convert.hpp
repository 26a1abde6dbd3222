#pragma once
// Python operands to native arrays, shared by the array and view classes of
// every polynomial variant: nested sequences, NumPy arrays, arrays and views
// to PolyArray; nested sequences of numbers to NumberArray; index keys to
// index items; tuples of integers to shapes and axis lists.

#include <cmath>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bind/checked_cast.hpp"
#include "bind/operand_casters.hpp"
#include "core/poly_array.hpp"

namespace libsorn::bind {

namespace py = pybind11;

inline constexpr const char* kListElementMessage = "Cannot cast an element of list to Poly: ";
inline constexpr const char* kRaggedMessage =
    "nested sequences of unequal lengths or depths cannot form an array";
inline constexpr const char* kSelfContainingMessage = "a nested sequence contains itself";
inline constexpr const char* kTooDeepMessage = "nested sequence too deep";

// Any Python operand to a new array that shares nothing with it: an array or
// view of the variant is copied; a NumPy array of one of the eleven numeric
// element types is read straight from its buffer (a float16 one through its
// exact float32 copy); anything else is read as a
// nested sequence of polynomials of the variant, floats and ints. Strings and
// bytes are refused as elements, ragged or self-containing nestings raise
// ValueError.
template <class P>
PolyArray<P> ToPolyArray(py::handle object);

// A nested iterable of numbers to a row-major number array (at least one
// axis). Numbers go through Python's float conversion (double) or
// ExactInteger (int32: a whole number of any type but a plain float; a
// fractional one raises its ValueError); anything else raises ValueError
// "Cannot cast an element of list to double: ..." / "... to int: ...".
template <class C>
NumberArray<C> ToNumberArray(py::handle object);

// A number that an element of coefficient type C takes: any double for real
// coefficients; for integer ones only an integral finite number (ValueError
// naming the value otherwise) inside 32 bits (OverflowError otherwise).
[[noreturn]] void ThrowNotIntegral(double v);
[[noreturn]] void ThrowCoefficientRange(double v);
template <class C>
C ExactCoef(double v) {
  if constexpr (std::is_same_v<C, double>) {
    return v;
  } else {
    if (!std::isfinite(v) || v != std::trunc(v)) ThrowNotIntegral(v);
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) ThrowCoefficientRange(v);
    return ToCoef<C>(v);
  }
}
// The constant polynomial of a Python float, under the rule above.
template <class P>
P NumberPoly(double v) {
  return P(ExactCoef<typename P::Coef>(v));
}

// Whether Python can iterate over the object (a failed attempt is cleared).
bool IsIterable(py::handle h);

// Whether the object is an array or a view of the variant P.
template <class P>
bool InFamily(py::handle h) {
  return py::isinstance<PolyArray<P>>(h) || py::isinstance<LeveledView<P, 1>>(h) ||
         py::isinstance<LeveledView<P, 2>>(h) || py::isinstance<LeveledView<P, 3>>(h);
}
// Whether it is an array or a view of any variant.
bool IsPolyArrayOrView(py::handle h);

// Solutions as decode takes them: values by variable index (a dict) or by
// position (a sequence), each value a whole number of any type.
using SolutionMap = Integral<std::unordered_map<std::uint32_t, Int32Arg>>;
IndexValueMap ToValueMap(const SolutionMap& solution);
std::vector<std::int32_t> Int32Values(const std::vector<Int32Arg>& values);

// Each item as a 32-bit signed integer (ExactInteger: a whole number of any
// type but a plain float); an int out of range raises OverflowError naming it
// as `what`, any other item the binding layer's cast error.
std::vector<std::int32_t> ArgsToIntVector(const py::tuple& items, const char* what);
// The extents of reshape's positional form: the arguments, or the items of
// its one list or tuple argument (one that the list form refused).
std::vector<std::int32_t> ReshapeArgs(const py::tuple& args);
// Each item as an unsigned 64-bit extent (same conversion rules).
ArrayShape ArgsToShape(const py::tuple& items);

// The parsed key of an indexing or assignment expression.
struct ParsedIndex {
  std::vector<std::int32_t> integers;  // normalised indices of the integer items
  std::vector<IndexItem> items;
};

// An index key read in two steps. Reading the items (integers and slice
// bounds through their __index__) runs Python code, which may reshape the
// very array being indexed; so every item is turned into plain values
// first, and only then is the key checked against the shape, read afresh.
//
// ConvertIndexKey: a tuple key item by item, any other key as one item.
// A second Ellipsis and more indexing items than `ndim` (the current number
// of axes) raise IndexError before any item is read. An item that cannot be
// read stops the reading; its error is kept and raised by ResolveIndexKey
// once the items before it have been checked, so errors come in key order.
struct IndexKey {
  std::vector<IndexItem> items;  // read before any refusal; integers as given
  std::size_t indexing = 0;      // items that are neither Ellipsis nor None
  std::exception_ptr error;      // the refusal of the next item, if any
};
IndexKey ConvertIndexKey(py::handle key, std::size_t ndim);
// The key against the shape: the count check again, then every integer
// normalised and tested against its axis.
ParsedIndex ResolveIndexKey(const IndexKey& key, std::span<const std::uint64_t> shape);

// Takes ownership of the buffer: a NumPy array over it, freed with the array.
py::array_t<double> ToNumpy(std::vector<double>&& values, std::span<const std::uint64_t> shape);
py::array_t<std::int32_t> ToNumpy(std::vector<std::int32_t>&& values, std::span<const std::uint64_t> shape);
py::array ToNumpy(std::vector<std::uint8_t>&& values, std::span<const std::uint64_t> shape, bool as_bool);

extern template PolyArray<BinaryPoly> ToPolyArray(py::handle);
extern template PolyArray<BinaryIntPoly> ToPolyArray(py::handle);
extern template PolyArray<IsingPoly> ToPolyArray(py::handle);
extern template PolyArray<IsingIntPoly> ToPolyArray(py::handle);
extern template NumberArray<double> ToNumberArray(py::handle);
extern template NumberArray<std::int32_t> ToNumberArray(py::handle);

}  // namespace libsorn::bind
