#pragma once
// The Python classes of one polynomial-array family: the array and its three
// view levels, all bound from one method table. What differs by level is
// decided with `if constexpr` on the level (0 for the array); what differs by
// variant comes from the polynomial type (binary / integer coefficients).
//
// Instantiate BindArrayLevel<P, L> for L = 0..3 in separate translation units
// (they are heavy) and BindArrayFamily<P> once; see array_binary*.cpp.

#include <cmath>
#include <cstdint>
#include <functional>
#include <typeinfo>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bind/array_convert.hpp"
#include "bind/operand_casters.hpp"
#include "core/poly_array.hpp"

namespace libsorn::bind {

// A sequence of polynomials of one variant, as the list forms of the set
// functions take it. An object whose items cannot be read (a deepest-level
// view of two or more axes refuses its rows) is no such list: the overload
// does not match, where a plain vector parameter would end the call and the
// overload for the object's own class would never be tried. Arrays and
// views are no lists either: an empty one would otherwise be taken by the
// first family's list form and give that family's polynomial.
template <class P>
struct PolyList {
  std::vector<P> items;
};

}  // namespace libsorn::bind

namespace pybind11::detail {

template <class P>
struct type_caster<libsorn::bind::PolyList<P>> {
  using Items = std::vector<P>;
  PYBIND11_TYPE_CASTER(libsorn::bind::PolyList<P>, make_caster<Items>::name);
  bool load(handle src, bool convert) {
    if (libsorn::bind::IsPolyArrayOrView(src)) return false;
    make_caster<Items> inner;
    try {
      if (!inner.load(src, convert)) return false;
    } catch (const error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;  // Ctrl-C and exits go on
      return false;
    }
    value.items = cast_op<Items&&>(std::move(inner));
    return true;
  }
};

}  // namespace pybind11::detail

namespace libsorn::bind {

namespace py = pybind11;

template <class P, int L>
using ArrayLevel = std::conditional_t<L == 0, PolyArray<P>, LeveledView<P, L>>;

// Python iterator over the items of an array or view; holds what its items
// refer to, so the items never outlive their elements.
struct ArrayIterator {
  std::function<py::object(py::handle self, std::uint64_t index)> item;
  std::uint64_t count = 0;
  std::uint64_t next = 0;
};
void RegisterArrayIterator();

// The right-hand operand of an element-wise operator: one polynomial, or a
// strided array (an array, a view read in place, or a converted temporary).
template <class P>
struct Operand {
  const P* scalar = nullptr;
  StridedRef<const P> array{};
};

template <class P, int L>
StridedRef<const P> ConstRef(const ArrayLevel<P, L>& self) {
  return self.Ref();
}
template <class P, int L>
StridedRef<P> MutableRef(ArrayLevel<P, L>& self) {
  return self.Ref();
}

// A view of the next level over `layout` of self's elements.
template <class P, int L>
  requires(L < 3)
ArrayLevel<P, L + 1> ViewOf(const ArrayLevel<P, L>& self, Layout layout) {
  return ArrayLevel<P, L + 1>(PolyView<P>(self.storage(), std::move(layout)));
}

// The same as a Python object; at the deepest level a view cannot be made.
template <class P, int L>
py::object NextView(const ArrayLevel<P, L>& self, Layout layout) {
  if constexpr (L < 3) {
    return py::cast(ViewOf<P, L>(self, std::move(layout)));
  } else {
    throw std::runtime_error(kViewTooDeepMessage);
  }
}

// Transposition: a view of the next level, or at the deepest level a new
// array holding the transposed elements.
template <class P, int L>
auto Transposed(const ArrayLevel<P, L>& self, const std::vector<std::int32_t>* permutation) {
  Layout layout = TransposeLayout(self.GetLayout(), permutation);
  if constexpr (L < 3) {
    return ViewOf<P, L>(self, std::move(layout));
  } else {
    const P* first = self.storage()->data() + layout.offset;
    return CopyOf<P>(StridedRef<const P>{first, layout.shape, layout.strides});
  }
}

// Whether an in-place operator with an array operand of that shape has
// anything to write. A view never changes shape (ViewInPlaceWrites); arrays
// report a change of shape themselves.
template <int L>
bool InPlaceWrites(std::span<const std::uint64_t> self, std::span<const std::uint64_t> operand) {
  if constexpr (L == 0) {
    return true;
  } else {
    return ViewInPlaceWrites(self, operand);
  }
}

template <class P>
py::object ArrayOrElement(PolyArray<P>&& a) {
  if (a.ndim() == 0) return py::cast(P(std::move(a[0])));
  return py::cast(std::move(a));
}

// One value kind of __setitem__, with the key kinds tuple, slice and object.
template <class Value, class Self, class Body>
void DefSetItem(py::class_<Self>& cls, Body body) {
  cls.def("__setitem__", [body](Self& self, const py::tuple& key, Value value) { return body(self, key, value); });
  cls.def("__setitem__", [body](Self& self, const py::slice& key, Value value) { return body(self, key, value); });
  cls.def("__setitem__", [body](Self& self, const py::object& key, Value value) { return body(self, key, value); });
}

// The set functions over the elements of a class, in registration order:
// `def(name, op)` for each; the logical ones only for binary variables.
template <class P, class Def>
void ForEachSetFunction(const Def& def) {
  def("sum_poly", SetOp::kSum);
  def("pair_sum", SetOp::kPairSum);
  def("product", SetOp::kProduct);
  if constexpr (P::kIsBinary) {
    def("union", SetOp::kUnion);
    def("intersection", SetOp::kIntersection);
    def("symmetric_difference", SetOp::kSymmetricDifference);
  }
}

// The method table of one class: the array (L = 0) or the view of level L.
template <class P, int L>
void BindArrayLevel(py::module_& module, py::class_<ArrayLevel<P, L>>& cls) {
  using Self = ArrayLevel<P, L>;
  using Array = PolyArray<P>;
  using C = typename P::Coef;
  using Op = Operand<P>;

  // ---- construction (the array only) -----------------------------------
  if constexpr (L == 0) {
    cls.def(py::init([](const Array& other) { return Array(other); }));
    cls.def(py::init([](const py::tuple& shape) { return Array(ArgsToShape(shape)); }), py::arg("shape"));
    cls.def(py::init([](const py::iterable& object) { return ToPolyArray<P>(object); }), py::arg("object"));
    cls.def(py::init([](const py::args& shape) { return Array(ArgsToShape(shape)); }));
  }

  // ---- properties --------------------------------------------------------
  cls.def_property_readonly(
      "data",
      [](Self& self) -> P* {
        // The first element of the array or view itself, referenced in place.
        if (self.size() == 0) return nullptr;
        return MutableRef<P, L>(self).first;
      },
      py::return_value_policy::reference_internal);
  cls.def_property_readonly("size", [](const Self& self) { return self.size(); });
  cls.def_property_readonly("itemsize", [](const Self&) { return sizeof(P); });
  cls.def_property_readonly("ndim", [](const Self& self) { return self.ndim(); });
  cls.def_property_readonly("strides", [](const Self& self) {
    return py::tuple(py::cast(std::vector<std::int64_t>(self.strides().begin(), self.strides().end())));
  });
  auto shape_getter = [](const Self& self) {
    return py::tuple(py::cast(std::vector<std::uint64_t>(self.shape().begin(), self.shape().end())));
  };
  if constexpr (L == 0) {
    cls.def_property("shape", shape_getter, [](Self& self, const std::vector<Int32Arg>& extents) {
      self.SetShape(ReshapeExtents(self.size(), Int32Values(extents)));
    });
  } else {
    cls.def_property_readonly("shape", shape_getter);
  }
  cls.def_property_readonly("isview", [](const Self&) { return L != 0; });

  // ---- transposition and views ---------------------------------------------
  cls.def_property_readonly("T", [](const Self& self) { return Transposed<P, L>(self, nullptr); });
  cls.def("transpose", [](const Self& self) { return Transposed<P, L>(self, nullptr); });
  cls.def(
      "transpose",
      [](const Self& self, const py::tuple& axes) {
        const auto permutation = ArgsToIntVector(axes);
        return Transposed<P, L>(self, &permutation);
      },
      py::arg("axes"));
  cls.def("transpose", [](const Self& self, const py::args& axes) {
    const auto permutation = ArgsToIntVector(axes);
    return Transposed<P, L>(self, &permutation);
  });
  if constexpr (L < 3) {
    cls.def("view", [](const Self& self) { return ViewOf<P, L>(self, self.GetLayout()); });
  } else {
    cls.def("view", [](const Self&) { throw std::runtime_error(kViewTooDeepMessage); });
  }

  // ---- copies and reshaping --------------------------------------------------
  cls.def("copy", [](const Self& self) { return CopyOf<P>(ConstRef<P, L>(self)); });
  cls.def(
      "diagonal",
      [](const Self& self, Int32Arg offset, IntegerArg<std::uint64_t> axis1, IntegerArg<std::uint64_t> axis2) {
        return Diagonal<P>(ConstRef<P, L>(self), offset, axis1, axis2);
      },
      py::arg("offset") = 0, py::arg("axis1") = 0, py::arg("axis2") = 1);
  cls.def("fill", [](Self& self, const P& value) { Fill<P>(MutableRef<P, L>(self), value); }, py::arg("value"));
  // Integer coefficients take a whole number of any type here (a fractional
  // one raises); real ones leave every non-int number to the float overload.
  using FillInt = IntegerArg<std::int32_t, !P::kIsInteger>;
  cls.def("fill", [](Self& self, FillInt value) { Fill<P>(MutableRef<P, L>(self), P(value.value)); },
          py::arg("value"));
  cls.def("fill", [](Self& self, double value) { Fill<P>(MutableRef<P, L>(self), NumberPoly<P>(value)); },
          py::arg("value"));
  auto flat = [](const Self& self) {
    Array out = CopyOf<P>(ConstRef<P, L>(self));
    out.SetShape({out.size()});
    return out;
  };
  cls.def("flatten", flat);
  cls.def("ravel", flat);
  cls.def("roll", [](const Self& self, Int32Arg shift) { return Roll<P>(ConstRef<P, L>(self), shift.value); },
          py::arg("shift"));
  cls.def(
      "roll",
      [](const Self& self, Int32Arg shift, Int32Arg axis) {
        return Roll<P>(ConstRef<P, L>(self), shift.value, axis.value);
      },
      py::arg("shift"), py::arg("axis"));
  cls.def(
      "reshape",
      [](const Self& self, const std::vector<Int32Arg>& shape) {
        return Reshape<P>(ConstRef<P, L>(self), Int32Values(shape));
      },
      py::arg("shape"));
  cls.def("reshape", [](const Self& self, const py::args& shape) {
    return Reshape<P>(ConstRef<P, L>(self), ArgsToIntVector(shape));
  });

  // ---- sums ---------------------------------------------------------------------
  cls.def("sum", [](const Self& self) { return py::cast(SumAll<P>(ConstRef<P, L>(self))); });
  auto sum_axes = [](const Self& self, std::vector<std::int32_t> axes) -> py::object {
    const auto ndim = static_cast<std::int64_t>(self.ndim());
    std::vector<std::uint64_t> normalised;
    for (const std::int32_t a : axes) {
      normalised.push_back(static_cast<std::uint64_t>(a < 0 ? a + ndim : std::int64_t{a}));
    }
    for (std::size_t i = 1; i < normalised.size(); ++i) {
      if (normalised[i] < normalised[i - 1]) throw std::runtime_error("Reducing axes should be sorted.");
      if (normalised[i] == normalised[i - 1]) throw std::runtime_error("Reducing axes should not contain duplicates.");
    }
    if (!normalised.empty() && normalised.back() >= self.ndim()) {
      throw std::runtime_error("Axis " + std::to_string(normalised.back()) + " out of bounds for reduction.");
    }
    return ArrayOrElement<P>(SumAxes<P>(ConstRef<P, L>(self), normalised));
  };
  cls.def("sum", [sum_axes](const Self& self, Int32Arg axis) { return sum_axes(self, {axis.value}); }, py::arg("axis"));
  cls.def(
      "sum", [sum_axes](const Self& self, const py::tuple& axis) { return sum_axes(self, ArgsToIntVector(axis)); },
      py::arg("axis"));

  // ---- export ---------------------------------------------------------------------
  cls.def("tolist", [](const Self& self) -> py::object {
    const StridedRef<const P> ref = ConstRef<P, L>(self);
    if (ref.ndim() == 0) return py::cast(P(*ref.first));
    // Nested lists built row by row: one open list per axis.
    std::vector<py::list> open(ref.ndim());
    std::vector<std::uint64_t> count(ref.ndim(), 0);
    ForEachOffset(ref.shape, ref.strides, [&](std::int64_t o) {
      std::size_t k = ref.ndim() - 1;
      open[k].append(py::cast(P(ref.first[o])));
      ++count[k];
      while (k > 0 && count[k] == ref.shape[k]) {
        open[k - 1].append(open[k]);
        open[k] = py::list();
        count[k] = 0;
        ++count[--k];
      }
    });
    return open[0];
  });
  cls.def("numpy", [](const Self& self) {
    const StridedRef<const P> ref = ConstRef<P, L>(self);
    return ToNumpy(ToNumbers<P>(ref), ref.shape);
  });
  cls.def("__len__", [](const Self& self) { return self.ndim() == 0 ? std::uint64_t{0} : self.shape()[0]; });

  // ---- element and region access ------------------------------------------------
  auto element_or_view = [](const Self& self, const ParsedIndex& index) -> py::object {
    const Layout region = IndexLayout(self.GetLayout(), index.items);
    if (index.integers.size() == self.ndim()) return py::cast(P(self.storage()->data()[region.offset]));
    return NextView<P, L>(self, region);
  };
  auto integer_form = [](const Self& self, std::initializer_list<std::int32_t> given) -> py::object {
    const std::size_t k = given.size();
    if (self.ndim() < k) {
      throw std::out_of_range("IndexError: too many indices for array: array is " + std::to_string(self.ndim()) +
                              "-dimensional, but " + std::to_string(k) + " were indexed");
    }
    std::vector<IndexItem> items;
    std::size_t axis = 0;
    for (const std::int32_t g : given) {
      const auto extent = static_cast<std::int64_t>(self.shape()[axis]);
      const std::int64_t i = g < 0 ? g + extent : g;
      if (i < 0 || i >= extent) {
        throw std::out_of_range("index " + std::to_string(g) + " is out of bounds for axis " + std::to_string(axis) +
                                " with size " + std::to_string(self.shape()[axis]));
      }
      items.push_back(IndexItem::Integer(i));
      ++axis;
    }
    const Layout region = IndexLayout(self.GetLayout(), items);
    if (k == self.ndim()) return py::cast(P(self.storage()->data()[region.offset]));
    return NextView<P, L>(self, region);
  };
  cls.def("__getitem__", [integer_form](const Self& self, std::int32_t i) { return integer_form(self, {i}); });
  cls.def("__getitem__", [integer_form](const Self& self, std::int32_t i, std::int32_t j) {
    return integer_form(self, {i, j});
  });
  cls.def("__getitem__", [integer_form](const Self& self, std::int32_t i, std::int32_t j, std::int32_t k) {
    return integer_form(self, {i, j, k});
  });
  cls.def("__getitem__", [element_or_view](const Self& self, const py::tuple& key) {
    return element_or_view(self, ParseIndexTuple(key, self.shape()));
  });
  cls.def("__getitem__", [](const Self& self, const py::slice& key) {
    const ParsedIndex index = ParseIndex(key, self.shape());
    return NextView<P, L>(self, IndexLayout(self.GetLayout(), index.items));
  });

  // Assignment writes elements in place; the array's layout never changes.
  auto parse = [](const Self& self, py::handle key) {
    if (py::isinstance<py::tuple>(key)) return ParseIndexTuple(py::reinterpret_borrow<py::tuple>(key), self.shape());
    return ParseIndex(key, self.shape());
  };
  // An explicit call returns the written region as a view of the next level
  // (None at the deepest level).
  auto region_view = [](const Self& self, const Layout& region) -> py::object {
    if constexpr (L < 3) {
      return py::cast(ViewOf<P, L>(self, region));
    } else {
      return py::none();
    }
  };
  auto set_poly = [parse, region_view](Self& self, py::handle key, const P& value) -> py::object {
    const P copy = value;  // the value may be an element of self
    const ParsedIndex index = parse(self, key);
    const Layout region = IndexLayout(self.GetLayout(), index.items);
    P* base = self.storage()->data();
    if (index.integers.size() == self.ndim()) {
      base[region.offset] = copy;
      return py::cast(P(base[region.offset]));
    }
    Fill<P>(StridedRef<P>{base + region.offset, region.shape, region.strides}, copy);
    return region_view(self, region);
  };
  auto set_array = [parse, region_view](Self& self, py::handle key, StridedRef<const P> value) -> py::object {
    const bool too_many = py::isinstance<py::tuple>(key) ? py::len(key) > self.ndim() : self.ndim() == 0;
    if (too_many) throw std::out_of_range("the number of arguments exceeds the dimension of array");
    const ParsedIndex index = parse(self, key);
    const Layout region = IndexLayout(self.GetLayout(), index.items);
    P* base = self.storage()->data();
    AssignBroadcast<P>(StridedRef<P>{base + region.offset, region.shape, region.strides}, value);
    return region_view(self, region);
  };
  DefSetItem<const P&>(cls, [set_poly](Self& s, py::handle k, const P& v) { return set_poly(s, k, v); });
  DefSetItem<const Array&>(cls, [set_array](Self& s, py::handle k, const Array& v) { return set_array(s, k, v.Ref()); });
  DefSetItem<const LeveledView<P, 1>&>(
      cls, [set_array](Self& s, py::handle k, const LeveledView<P, 1>& v) { return set_array(s, k, v.Ref()); });
  DefSetItem<const LeveledView<P, 2>&>(
      cls, [set_array](Self& s, py::handle k, const LeveledView<P, 2>& v) { return set_array(s, k, v.Ref()); });
  DefSetItem<const LeveledView<P, 3>&>(
      cls, [set_array](Self& s, py::handle k, const LeveledView<P, 3>& v) { return set_array(s, k, v.Ref()); });
  DefSetItem<const py::iterable&>(cls, [set_array](Self& s, py::handle k, const py::iterable& v) {
    const Array converted = ToPolyArray<P>(v);  // converted before the key is looked at
    return set_array(s, k, converted.Ref());
  });
  DefSetItem<double>(cls, [set_poly](Self& s, py::handle k, double v) { return set_poly(s, k, NumberPoly<P>(v)); });
  DefSetItem<std::int32_t>(cls, [set_poly](Self& s, py::handle k, std::int32_t v) { return set_poly(s, k, P(v)); });

  // ---- element-wise operators ----------------------------------------------------
  // Operand lists: A (polynomial, array, views, iterable, float, int),
  // B (polynomial, iterable, float, int), C / D as A / B with bool in place
  // of the numbers. `fn(self, operand)`.
  // The overloads every operand list shares: a polynomial, then (with
  // `arrays`) the array and its views, then any iterable.
  auto def_common = [&cls](const char* name, auto fn, bool arrays, auto... extra) {
    cls.def(name, [fn](Self& s, const P& p) -> decltype(auto) { return fn(s, Op{&p}); }, py::is_operator(), extra...);
    if (arrays) {
      cls.def(name, [fn](Self& s, const Array& o) -> decltype(auto) { return fn(s, Op{nullptr, o.Ref()}); }, py::is_operator(), extra...);
      cls.def(name, [fn](Self& s, const LeveledView<P, 1>& o) -> decltype(auto) { return fn(s, Op{nullptr, o.Ref()}); }, py::is_operator(), extra...);
      cls.def(name, [fn](Self& s, const LeveledView<P, 2>& o) -> decltype(auto) { return fn(s, Op{nullptr, o.Ref()}); }, py::is_operator(), extra...);
      cls.def(name, [fn](Self& s, const LeveledView<P, 3>& o) -> decltype(auto) { return fn(s, Op{nullptr, o.Ref()}); }, py::is_operator(), extra...);
    }
    cls.def(name, [fn](Self& s, const py::iterable& o) -> decltype(auto) {
      const Array converted = ToPolyArray<P>(o);
      return fn(s, Op{nullptr, converted.Ref()});
    }, py::is_operator(), extra...);
  };
  // Numbers close the lists A and B; a bool closes C and D.
  auto def_numbers = [&cls](const char* name, auto fn, auto... extra) {
    cls.def(name, [fn](Self& s, double v) -> decltype(auto) { const P p = NumberPoly<P>(v); return fn(s, Op{&p}); }, py::is_operator(), extra...);
    cls.def(name, [fn](Self& s, std::int32_t v) -> decltype(auto) { const P p(v); return fn(s, Op{&p}); }, py::is_operator(), extra...);
  };
  auto def_bool = [&cls](const char* name, auto fn, auto... extra) {
    cls.def(name, [fn](Self& s, bool v) -> decltype(auto) { const P p(v); return fn(s, Op{&p}); }, py::is_operator(), extra...);
  };
  // The four operand lists: A and C take arrays and views, B and D (the
  // reflected forms) do not; A and B close with numbers, C and D with a bool.
  auto operand_list = [=](bool arrays, auto close) {
    return [=](const char* name, auto fn, auto... extra) {
      def_common(name, fn, arrays, extra...);
      close(name, fn, extra...);
    };
  };
  auto def_a = operand_list(true, def_numbers);
  auto def_b = operand_list(false, def_numbers);
  auto def_c = operand_list(true, def_bool);
  auto def_d = operand_list(false, def_bool);
  // New array; in place (returns self itself).
  auto combine = [](ElementOp op) {
    return [op](Self& s, const Op& o) {
      if (o.scalar) return CombineScalar<P>(ConstRef<P, L>(s), *o.scalar, op);
      return Combine<P>(ConstRef<P, L>(s), o.array, op);
    };
  };
  auto in_place = [](ElementOp op) {
    return [op](Self& s, const Op& o) -> Self& {
      if (o.scalar) {
        CombineScalarInPlace<P>(MutableRef<P, L>(s), *o.scalar, op);
      } else {
        if (InPlaceWrites<L>(s.shape(), o.array.shape)) CombineInPlace<P>(MutableRef<P, L>(s), o.array, op);
      }
      return s;
    };
  };
  constexpr auto kSelf = py::return_value_policy::reference;

  // An operator with its reflected and in-place forms; the plain and
  // in-place forms share one operand list, the reflected form another.
  auto def_operator = [=](auto def_plain, auto def_reflected, const char* name, const char* reflected_name,
                          const char* in_place_name, ElementOp op, ElementOp reflected) {
    def_plain(name, combine(op));
    def_reflected(reflected_name, combine(reflected));
    def_plain(in_place_name, in_place(op), kSelf);
  };

  def_operator(def_a, def_b, "__add__", "__radd__", "__iadd__", ElementOp::kAdd, ElementOp::kAdd);
  def_operator(def_a, def_b, "__sub__", "__rsub__", "__isub__", ElementOp::kSub, ElementOp::kRSub);
  def_operator(def_a, def_b, "__mul__", "__rmul__", "__imul__", ElementOp::kMul, ElementOp::kMul);

  // Division by numbers of the coefficient type read from an iterable: the
  // iterable form of true division, and of floor division for integers.
  auto divide_numbers = [](const Self& s, const py::iterable& k) {
    return Divide<P>(ConstRef<P, L>(s), ToNumberArray<C>(k));
  };
  auto divide_numbers_in_place = [](Self& s, const py::iterable& k) -> Self& {
    const NumberArray<C> divisors = ToNumberArray<C>(k);
    if (InPlaceWrites<L>(s.shape(), divisors.shape)) DivideInPlace<P>(MutableRef<P, L>(s), divisors);
    return s;
  };
  // True division by a number works in double (integer variants truncate
  // the quotients); floor division is integer division for integer
  // coefficients and refused for real ones.
  cls.def("__truediv__", divide_numbers, py::is_operator());
  cls.def("__truediv__", [](const Self& s, double k) { return DivideReal<P>(ConstRef<P, L>(s), k); },
          py::is_operator());
  cls.def("__itruediv__", divide_numbers_in_place, py::is_operator(), kSelf);
  cls.def("__itruediv__", [](Self& s, double k) -> Self& {
    DivideRealInPlace<P>(MutableRef<P, L>(s), k);
    return s;
  }, py::is_operator(), kSelf);
  if constexpr (P::kIsInteger) {
    cls.def("__floordiv__", divide_numbers, py::is_operator());
    cls.def("__floordiv__", [](const Self& s, Int32Arg k) { return Divide<P>(ConstRef<P, L>(s), k.value); },
            py::is_operator());
    cls.def("__ifloordiv__", divide_numbers_in_place, py::is_operator(), kSelf);
    cls.def("__ifloordiv__", [](Self& s, Int32Arg k) -> Self& {
      DivideInPlace<P>(MutableRef<P, L>(s), k.value);
      return s;
    }, py::is_operator(), kSelf);
  } else {
    auto refuse = [](auto&&...) { throw std::runtime_error("not implemented"); };
    cls.def("__floordiv__", [refuse](const Self& s, const py::iterable& k) { refuse(s, k); }, py::is_operator());
    cls.def("__floordiv__", [refuse](const Self& s, std::int32_t k) { refuse(s, k); }, py::is_operator());
    cls.def("__ifloordiv__", [refuse](const Self& s, const py::iterable& k) { refuse(s, k); }, py::is_operator());
    cls.def("__ifloordiv__", [refuse](const Self& s, std::int32_t k) { refuse(s, k); }, py::is_operator());
  }

  if constexpr (P::kIsBinary) {
    def_operator(def_c, def_d, "__and__", "__rand__", "__iand__", ElementOp::kMul, ElementOp::kMul);
    def_operator(def_c, def_d, "__or__", "__ror__", "__ior__", ElementOp::kOr, ElementOp::kOr);
    def_operator(def_c, def_d, "__xor__", "__rxor__", "__ixor__", ElementOp::kXor, ElementOp::kXor);
    cls.def("__invert__", [](const Self& s) { return Map<P>(ConstRef<P, L>(s), UnaryOp::kInvert); },
            py::is_operator());
  }
  cls.def("__pow__", [](const Self& s, Int32Arg n) { return Power<P>(ConstRef<P, L>(s), n.value); });
  cls.def("__ipow__", [](Self& s, Int32Arg n) -> Self& {
    PowerInPlace<P>(MutableRef<P, L>(s), n.value);
    return s;
  }, kSelf);

  auto compare = [](bool equal) {
    return [equal](Self& s, const Op& o) {
      const StridedRef<const P> rhs = o.scalar ? StridedRef<const P>{o.scalar, {}, {}} : o.array;
      BoolArray result = Compare<P>(ConstRef<P, L>(s), rhs, equal);
      return ToNumpy(std::move(result.values), result.shape, true);
    };
  };
  def_a("__eq__", compare(true));
  def_a("__ne__", compare(false));

  if constexpr (L == 0) {
    cls.def("__pos__", [](const Self& s) { return Array(s); });
  } else {
    cls.def("__pos__", [](const Self& s) { return Self(s); });
  }
  cls.def("__neg__", [](const Self& s) { return Map<P>(ConstRef<P, L>(s), UnaryOp::kNegate); });
  auto single = [](const Self& s) -> C {
    const StridedRef<const P> ref = ConstRef<P, L>(s);
    if (ref.size() != 1) throw std::bad_cast();
    return PolyNumber<P>(*ref.first);
  };
  cls.def("__index__", [single](const Self& s) {
    const C v = single(s);
    if constexpr (!P::kIsInteger) {
      if (v != std::trunc(v)) throw py::type_error("the polynomial is not an integral constant");
    }
    return ToCoef<std::int32_t>(v);
  });
  cls.def("__int__", [single](const Self& s) { return ToCoef<std::int32_t>(single(s)); });
  cls.def("__float__", [single](const Self& s) { return static_cast<double>(single(s)); });

  cls.def("__iter__", [](const Self& s) {
    ArrayIterator it;
    auto storage = s.storage();
    const Layout layout = s.GetLayout();
    if (s.ndim() <= 1) {
      const std::int64_t stride = s.ndim() == 0 ? 0 : layout.strides[0];
      it.count = s.ndim() == 0 ? 1 : layout.shape[0];
      it.item = [storage, offset = layout.offset, stride](py::handle self, std::uint64_t i) {
        // The element itself; it keeps the iterator, and so the elements, alive.
        P* element = storage->data() + offset + static_cast<std::int64_t>(i) * stride;
        return py::cast(element, py::return_value_policy::reference_internal, self);
      };
    } else {
      it.count = layout.shape[0];
      // The rows are views of the next level; the deepest level has none,
      // and a copy would silently drop writes made through it.
      it.item = [storage, layout](py::handle, std::uint64_t i) -> py::object {
        if constexpr (L < 3) {
          return py::cast(ArrayLevel<P, L + 1>(PolyView<P>(storage, RowLayout(layout, i))));
        } else {
          throw std::runtime_error(kViewTooDeepMessage);
        }
      };
    }
    return it;
  });
  auto text = [](const Self& s) { return ToText<P>(ConstRef<P, L>(s)); };
  cls.def("__repr__", text);
  cls.def("__str__", text);

  // ---- decoding solutions -----------------------------------------------------------
  auto decode_map = [](const Self& s, const SolutionMap& solution, Int32Arg fallback) {
    const StridedRef<const P> ref = ConstRef<P, L>(s);
    return ToNumpy(DecodeValues<P>(ref, ToValueMap(solution), fallback.value), ref.shape);
  };
  auto decode_partial = [](const Self& s, const SolutionMap& solution, const py::none&) {
    return DecodePartial<P>(ConstRef<P, L>(s), ToValueMap(solution));
  };
  auto decode_list = [](const Self& s, const std::vector<Int32Arg>& solution, Int32Arg fallback) {
    const StridedRef<const P> ref = ConstRef<P, L>(s);
    return ToNumpy(DecodeValues<P>(ref, Int32Values(solution), fallback.value), ref.shape);
  };
  cls.def("decode", decode_map, py::arg("solution"), py::arg("default") = 1);
  cls.def("decode", decode_partial, py::arg("solution"), py::arg("default"));
  cls.def("decode", decode_list, py::arg("solution"), py::arg("default") = 1);
  module.def("decode_solution", decode_map, py::arg("array"), py::arg("solution"), py::arg("default") = 1);
  module.def("decode_solution", decode_partial, py::arg("array"), py::arg("solution"), py::arg("default"));
  module.def("decode_solution", decode_list, py::arg("array"), py::arg("solution"), py::arg("default") = 1);

  cls.attr("__array_priority__") = 10;

  // ---- set functions over the elements ---------------------------------------------
  auto def_reduce = [&module](const char* name, SetOp op) {
    module.def(name, [op](const Self& s) { return Reduce<P>(ConstRef<P, L>(s), op); });
  };
  ForEachSetFunction<P>(def_reduce);
}

// The constraint functions of one class, registered into the constraint
// submodule (array_constraint.hpp).
template <class P, int L>
void BindArrayConstraints(py::module_& constraint);

// Creates the array class and its three view classes (all four exist before
// any member is bound, so every signature can name any of them), binds them
// with their constraint functions, and adds the list forms of the set
// functions.
template <class P>
void BindArrayFamily(py::module_& module, py::module_& constraint, const std::string& name) {
  RegisterArrayIterator();
  py::class_<ArrayLevel<P, 0>> array(module, name.c_str(), py::module_local());
  py::class_<ArrayLevel<P, 1>> view1(module, (name + "View1").c_str(), py::module_local());
  py::class_<ArrayLevel<P, 2>> view2(module, (name + "View2").c_str(), py::module_local());
  py::class_<ArrayLevel<P, 3>> view3(module, (name + "View3").c_str(), py::module_local());
  for (py::handle cls : {array.ptr(), view1.ptr(), view2.ptr(), view3.ptr()}) RecordArrayClass(cls);
  BindArrayLevel<P, 0>(module, array);
  BindArrayLevel<P, 1>(module, view1);
  BindArrayLevel<P, 2>(module, view2);
  BindArrayLevel<P, 3>(module, view3);
  BindArrayConstraints<P, 0>(constraint);
  BindArrayConstraints<P, 1>(constraint);
  BindArrayConstraints<P, 2>(constraint);
  BindArrayConstraints<P, 3>(constraint);
  auto def_list = [&module](const char* name, SetOp op) {
    module.def(
        name,
        [op](const PolyList<P>& list) {
          const std::uint64_t n = list.items.size();
          const std::int64_t stride = 1;
          return Reduce<P>(StridedRef<const P>{list.items.data(), {&n, 1}, {&stride, 1}}, op);
        },
        py::arg("list"));
  };
  ForEachSetFunction<P>(def_list);
}

}  // namespace libsorn::bind
