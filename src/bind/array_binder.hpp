#pragma once
// The Python classes of one polynomial-array family: the array and its three
// view levels. The methods are one table of functions over LevelRef, which
// stands for an instance of any of the four classes; each class registers
// that same table, so the binding layer generates every wrapper once per
// family instead of once per class. What differs by level is decided at run
// time from the instance's level; the few members that differ in signature
// (constructors, properties, `view`) are bound per class. What differs by
// variant comes from the polynomial type (binary / integer coefficients).
//
// Instantiate BindArrayFamily<P> once per variant (array_binary*.cpp).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <typeinfo>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bind/array_convert.hpp"
#include "bind/in_use.hpp"
#include "bind/operand_casters.hpp"
#include "core/interrupt.hpp"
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

// An item of such a list while the list is read: a P, read after a check
// for Ctrl-C (reading a list of polynomials runs no Python code that would
// look for it, and a long one takes a good part of a second).
template <class P>
struct PolledItem {};

}  // namespace libsorn::bind

namespace pybind11::detail {

template <class P>
struct type_caster<libsorn::bind::PolledItem<P>> {
  static constexpr auto name = make_caster<P>::name;
  template <class>
  using cast_op_type = P&;
  bool load(handle src, bool convert) {
    static libsorn::InterruptPoll poll;  // used only under the interpreter lock
    poll();
    return item.load(src, convert);
  }
  operator P&() { return cast_op<P&>(item); }

 private:
  make_caster<P> item;
};

template <class P>
struct type_caster<libsorn::bind::PolyList<P>> {
  using Items = std::vector<P>;
  PYBIND11_TYPE_CASTER(libsorn::bind::PolyList<P>, make_caster<Items>::name);
  bool load(handle src, bool convert) {
    if (libsorn::bind::IsPolyArrayOrView(src)) return false;
    list_caster<Items, libsorn::bind::PolledItem<P>> inner;
    try {
      if (!inner.load(src, convert)) return false;
    } catch (const error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;  // Ctrl-C and exits go on
      return false;
    }
    value.items = static_cast<Items&&>(std::move(inner));
    return true;
  }
};

}  // namespace pybind11::detail

namespace libsorn::bind {

namespace py = pybind11;

template <class P, int L>
using ArrayLevel = std::conditional_t<L == 0, PolyArray<P>, LeveledView<P, L>>;

// What a call reads of an array or view: the element block, in use until
// the reading ends (a write that Python code run meanwhile attempts is
// refused, see in_use.hpp), and the layout as it was when the reading began.
// A view's layout never changes and is read where it is; an array's shape
// and strides are replaced by `shape =`, so they are copied (into room held
// here for the usual few axes). The elements may be written through
// MutableRef by the call that made it. The array or view itself (an
// argument of the call) keeps the block alive meanwhile.
template <class P>
class ArrayRead {
 public:
  explicit ArrayRead(const PolyArray<P>& a)
      : storage_(a.storage().get()), in_use_(storage_->data(), storage_->size() * sizeof(P)), ndim_(a.ndim()) {
    if (ndim_ <= kRoomAxes) {
      std::copy(a.shape().begin(), a.shape().end(), shape_room_.begin());
      std::copy(a.strides().begin(), a.strides().end(), strides_room_.begin());
    } else {
      spill_ = a.GetLayout();
    }
  }
  explicit ArrayRead(const PolyView<P>& v)
      : storage_(v.storage().get()),
        in_use_(storage_->data(), storage_->size() * sizeof(P)),
        ndim_(v.ndim()),
        offset_(v.offset()),
        view_(&v.GetLayout()) {}

  StridedRef<P> MutableRef() const noexcept {
    P* first = storage_->data() + offset_;
    if (view_ != nullptr) return {first, view_->shape, view_->strides};
    if (ndim_ > kRoomAxes) return {first, spill_.shape, spill_.strides};
    return {first, {shape_room_.data(), ndim_}, {strides_room_.data(), ndim_}};
  }
  StridedRef<const P> Ref() const noexcept { return MutableRef(); }

 private:
  static constexpr std::size_t kRoomAxes = 6;
  std::vector<P>* storage_;
  InUse in_use_;
  std::size_t ndim_ = 0;
  std::int64_t offset_ = 0;
  const Layout* view_ = nullptr;  // the view's own, which lives as long as the call
  std::array<std::uint64_t, kRoomAxes> shape_room_{};
  std::array<std::int64_t, kRoomAxes> strides_room_{};
  Layout spill_;
};

// Refuses a write into the element block of `storage` while another call
// in progress reads it (see in_use.hpp).
template <class P>
void RefuseArrayWrite(const std::vector<P>& storage, std::uint64_t own_since = kNoOwnMarks) {
  RefuseWhileInUse(storage.data(), storage.size() * sizeof(P), kArrayStore, own_since);
}

// The Python classes of a family by level (0 the array, 1-3 the views), as
// registered.
template <class P>
inline std::array<PyTypeObject*, 4> g_level_classes{};

// The array or view a shared method was called on, whatever its level. The
// methods of all four classes of a family are one set of functions taking
// this, so the binding layer stamps out each wrapper once per family rather
// than once per class.
template <class P>
struct LevelRef {
  py::handle object;
  int level = 0;
  PolyArray<P>* array = nullptr;  // level 0
  PolyView<P>* view = nullptr;    // levels 1 to 3

  const ArrayShape& shape() const noexcept { return array ? array->shape() : view->shape(); }
  const ArrayStrides& strides() const noexcept { return array ? array->strides() : view->strides(); }
  std::size_t ndim() const noexcept { return shape().size(); }
  std::uint64_t size() const noexcept { return array ? array->size() : view->size(); }
  const std::shared_ptr<std::vector<P>>& storage() const noexcept {
    return array ? array->storage() : view->storage();
  }
  // A view's own layout; an array's is made on first use (arrays store no
  // offset).
  const Layout& GetLayout() const {
    if (view) return view->GetLayout();
    if (!array_layout) array_layout = array->GetLayout();
    return *array_layout;
  }
  // The elements for the rest of the call, read as ArrayRead does.
  StridedRef<P> Ref() const {
    if (!read) {
      if (array) {
        read.emplace(*array);
      } else {
        read.emplace(*view);
      }
    }
    return read->MutableRef();
  }
  // Before a write into the elements: refused while another call in
  // progress reads them (this call's own reading does not count).
  void RefuseWrite() const { RefuseArrayWrite(*storage(), since); }

  // Marks made from here on belong to this call (set when it is loaded).
  std::uint64_t since = kNoOwnMarks;

 private:
  mutable std::optional<Layout> array_layout;
  mutable std::optional<ArrayRead<P>> read;
};

// What a shared method returns where the class depends on the level: the
// object itself, rendered in signatures under the name `Name` stands for.
template <class P, class Name>
struct NamedObject {
  py::object object;
};
// Stand for the class a method is bound to, and for the class of the views
// it makes (the next level's; the array's at the deepest level, where
// transposition copies). Bound to the classes only while a level's methods
// are being registered (LevelNames), so each class's signatures name the
// right classes.
template <class P>
struct SameLevelName {};
template <class P>
struct NextLevelName {};
template <class P>
using SameLevel = NamedObject<P, SameLevelName<P>>;
template <class P>
using NextLevel = NamedObject<P, NextLevelName<P>>;

}  // namespace libsorn::bind

namespace pybind11::detail {

template <class P>
struct type_caster<libsorn::bind::LevelRef<P>> {
  PYBIND11_TYPE_CASTER(libsorn::bind::LevelRef<P>, const_name<libsorn::bind::SameLevelName<P>>());

  // Instances of the family's four classes (or of subclasses). An instance
  // of exactly one of the classes holds its C++ object in place, read
  // without a type lookup (this runs for every overload a call tries); one
  // whose constructor never ran is refused.
  bool load(handle src, bool convert) {
    const auto& classes = libsorn::bind::g_level_classes<P>;
    PyTypeObject* type = Py_TYPE(src.ptr());
    for (int k = 0; k < 4; ++k) {
      if (classes[k] != type) continue;
      auto holder = reinterpret_cast<instance*>(src.ptr())->get_value_and_holder();
      if (holder.value_ptr() == nullptr || !holder.holder_constructed()) return false;
      Set(k, holder.value_ptr(), src);
      return true;
    }
    for (int k = 0; k < 4; ++k) {
      if (classes[k] != nullptr && PyType_IsSubtype(type, classes[k])) return LoadLevel(k, src, convert);
    }
    return false;
  }
  static handle cast(const libsorn::bind::LevelRef<P>& ref, return_value_policy, handle) {
    return ref.object.inc_ref();
  }

 private:
  template <int K>
  bool LoadAs(handle src, bool convert) {
    using T = libsorn::bind::ArrayLevel<P, K>;
    make_caster<T> caster;
    if (!caster.load(src, convert) || caster.value == nullptr) return false;
    Set(K, caster.value, src);
    return true;
  }
  void Set(int level, void* object, handle src) {
    value.object = src;
    value.level = level;
    value.since = libsorn::bind::NextMarkSerial();
    switch (level) {
      case 0: value.array = static_cast<libsorn::PolyArray<P>*>(object); break;
      case 1: value.view = static_cast<libsorn::LeveledView<P, 1>*>(object); break;
      case 2: value.view = static_cast<libsorn::LeveledView<P, 2>*>(object); break;
      default: value.view = static_cast<libsorn::LeveledView<P, 3>*>(object); break;
    }
  }
  bool LoadLevel(int k, handle src, bool convert) {
    switch (k) {
      case 0: return LoadAs<0>(src, convert);
      case 1: return LoadAs<1>(src, convert);
      case 2: return LoadAs<2>(src, convert);
      default: return LoadAs<3>(src, convert);
    }
  }
};

template <class P, class Name>
struct type_caster<libsorn::bind::NamedObject<P, Name>> {
  using Named = libsorn::bind::NamedObject<P, Name>;
  PYBIND11_TYPE_CASTER(Named, const_name<Name>());
  bool load(handle, bool) { return false; }
  static handle cast(const Named& named, return_value_policy, handle) {
    return named.object.inc_ref();
  }
};

}  // namespace pybind11::detail

namespace libsorn::bind {

// While alive, signatures render SameLevelName<P> as the class of `level`
// and NextLevelName<P> as the class its views and transposes have. The names
// are looked up when a function is defined, so this only has to span the
// definitions.
template <class P>
class LevelNames {
 public:
  explicit LevelNames(int level) {
    Bind<SameLevelName<P>>(Info(level));
    Bind<NextLevelName<P>>(Info(level < 3 ? level + 1 : 0));
  }
  ~LevelNames() {
    Bind<SameLevelName<P>>(nullptr);
    Bind<NextLevelName<P>>(nullptr);
  }
  LevelNames(const LevelNames&) = delete;
  LevelNames& operator=(const LevelNames&) = delete;

 private:
  static py::detail::type_info* Info(int level) { return py::detail::get_type_info(g_level_classes<P>[level]); }
  template <class Name>
  static void Bind(py::detail::type_info* info) {
    auto& types = py::detail::get_local_internals().registered_types_cpp;
    using Key = typename std::decay_t<decltype(types)>::key_type;
    const Key key = [] {
      if constexpr (std::is_pointer_v<Key>) {
        return &typeid(Name);
      } else {
        return Key(typeid(Name));
      }
    }();
    if (info != nullptr) {
      types[key] = info;
    } else {
      types.erase(key);
    }
  }
};

// A method of a class given as a Python object: what py::class_::def does,
// without making the definition depend on the class's C++ type.
template <class F, class... Extra>
void DefMethod(py::object& cls, const char* name, F&& f, const Extra&... extra) {
  py::cpp_function cf(std::forward<F>(f), py::name(name), py::is_method(cls),
                      py::sibling(py::getattr(cls, name, py::none())), extra...);
  py::detail::add_class_method(cls, name, cf);
}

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

// A view of `level` over `layout` of a block; past the deepest level a view
// cannot be made.
template <class P>
py::object ViewObject(int level, std::shared_ptr<std::vector<P>> storage, Layout layout) {
  PolyView<P> view(std::move(storage), std::move(layout));
  switch (level) {
    case 1: return py::cast(LeveledView<P, 1>(std::move(view)));
    case 2: return py::cast(LeveledView<P, 2>(std::move(view)));
    case 3: return py::cast(LeveledView<P, 3>(std::move(view)));
    default: throw std::runtime_error(kViewTooDeepMessage);
  }
}

// A view of the next level over `layout` of self's elements.
template <class P>
py::object NextView(const LevelRef<P>& self, Layout layout) {
  return ViewObject<P>(self.level + 1, self.storage(), std::move(layout));
}

// Transposition: a view of the next level, or at the deepest level a new
// array holding the transposed elements.
template <class P>
NextLevel<P> Transposed(const LevelRef<P>& self, const std::vector<std::int32_t>* permutation) {
  Layout layout = TransposeLayout(self.GetLayout(), permutation);
  if (self.level < 3) return {NextView<P>(self, std::move(layout))};
  const P* first = self.storage()->data() + layout.offset;
  return {py::cast(CopyOf<P>(StridedRef<const P>{first, layout.shape, layout.strides}))};
}

// Whether an in-place operator with an array operand of that shape has
// anything to write. A view never changes shape (ViewInPlaceWrites); arrays
// report a change of shape themselves.
template <class P>
bool InPlaceWrites(const LevelRef<P>& self, std::span<const std::uint64_t> operand) {
  return self.level == 0 || ViewInPlaceWrites(self.shape(), operand);
}

template <class P>
py::object ArrayOrElement(PolyArray<P>&& a) {
  if (a.ndim() == 0) return py::cast(P(std::move(a[0])));
  return py::cast(std::move(a));
}

// One value kind of __setitem__, with the key kinds tuple, slice and object.
template <class P, class Value, class Body>
void DefSetItem(py::object& cls, Body body) {
  using Self = LevelRef<P>;
  DefMethod(cls, "__setitem__", [body](const Self& self, const py::tuple& key, Value value) { return body(self, key, value); });
  DefMethod(cls, "__setitem__", [body](const Self& self, const py::slice& key, Value value) { return body(self, key, value); });
  DefMethod(cls, "__setitem__", [body](const Self& self, const py::object& key, Value value) { return body(self, key, value); });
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

// The members only the array class, or only some levels, have; and the
// properties, bound per class.
template <class P, int L>
void BindArrayLevel(py::class_<ArrayLevel<P, L>>& cls) {
  using Self = ArrayLevel<P, L>;
  using Array = PolyArray<P>;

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
        return self.Ref().first;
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
  cls.def_property_readonly("T", [](const Self& self) {
    Layout layout = TransposeLayout(self.GetLayout(), nullptr);
    if constexpr (L < 3) {
      return ArrayLevel<P, L + 1>(PolyView<P>(self.storage(), std::move(layout)));
    } else {
      const P* first = self.storage()->data() + layout.offset;
      return CopyOf<P>(StridedRef<const P>{first, layout.shape, layout.strides});
    }
  });
}

// `view`, bound per class (its result class depends on the level); it comes
// between the shared `transpose` and `copy`.
template <class P, int L>
void BindArrayView(py::class_<ArrayLevel<P, L>>& cls) {
  using Self = ArrayLevel<P, L>;
  if constexpr (L < 3) {
    cls.def("view", [](const Self& self) { return ArrayLevel<P, L + 1>(PolyView<P>(self.storage(), self.GetLayout())); });
  } else {
    cls.def("view", [](const Self&) { throw std::runtime_error(kViewTooDeepMessage); });
  }
}

// `transpose`, shared by the four classes; registered with the class's
// LevelNames in force, right after the per-class `T`.
template <class P>
void BindArrayTranspose(py::object cls) {
  using Self = LevelRef<P>;
  DefMethod(cls, "transpose", [](const Self& self) { return Transposed<P>(self, nullptr); });
  DefMethod(
      cls, "transpose",
      [](const Self& self, const py::tuple& axes) {
        const auto permutation = ArgsToIntVector(axes, "axis");
        return Transposed<P>(self, &permutation);
      },
      py::arg("axes"));
  DefMethod(cls, "transpose", [](const Self& self, const py::args& axes) {
    const auto permutation = ArgsToIntVector(axes, "axis");
    return Transposed<P>(self, &permutation);
  });
}

// The method table every class of the family shares (see LevelRef), and the
// module functions over one class. Registered once per class, with the
// class's LevelNames in force.
template <class P>
void BindArrayMethods(py::module_& module, py::object cls) {
  using Self = LevelRef<P>;
  using Array = PolyArray<P>;
  using C = typename P::Coef;
  using Op = Operand<P>;

  // ---- copies and reshaping --------------------------------------------------
  DefMethod(cls, "copy", [](const Self& self) { return CopyOf<P>(self.Ref()); });
  DefMethod(
      cls, "diagonal",
      [](const Self& self, Int32Arg offset, IntegerArg<std::uint64_t> axis1, IntegerArg<std::uint64_t> axis2) {
        return Diagonal<P>(self.Ref(), offset, axis1, axis2);
      },
      py::arg("offset") = 0, py::arg("axis1") = 0, py::arg("axis2") = 1);
  DefMethod(cls, "fill", [](const Self& self, const P& value) {
    self.RefuseWrite();
    Fill<P>(self.Ref(), value);
  }, py::arg("value"));
  // Integer coefficients take a whole number of any type here (a fractional
  // one raises); real ones leave every non-int number to the float overload.
  using FillInt = IntegerArg<std::int32_t, !P::kIsInteger>;
  DefMethod(cls, "fill", [](const Self& self, FillInt value) {
    self.RefuseWrite();
    Fill<P>(self.Ref(), P(value.value));
  }, py::arg("value"));
  DefMethod(cls, "fill", [](const Self& self, RealArg value) {
    self.RefuseWrite();
    Fill<P>(self.Ref(), NumberPoly<P>(value));
  }, py::arg("value"));
  auto flat = [](const Self& self) {
    Array out = CopyOf<P>(self.Ref());
    out.SetShape({out.size()});
    return out;
  };
  DefMethod(cls, "flatten", flat);
  DefMethod(cls, "ravel", flat);
  DefMethod(cls, "roll", [](const Self& self, Int32Arg shift) { return Roll<P>(self.Ref(), shift.value); },
            py::arg("shift"));
  DefMethod(
      cls, "roll",
      [](const Self& self, Int32Arg shift, Int32Arg axis) { return Roll<P>(self.Ref(), shift.value, axis.value); },
      py::arg("shift"), py::arg("axis"));
  DefMethod(
      cls, "reshape",
      [](const Self& self, const std::vector<Int32Arg>& shape) { return Reshape<P>(self.Ref(), Int32Values(shape)); },
      py::arg("shape"));
  DefMethod(cls, "reshape", [](const Self& self, const py::args& shape) {
    const std::vector<std::int32_t> extents = ReshapeArgs(shape);  // may run __index__: before Ref
    return Reshape<P>(self.Ref(), extents);
  });

  // ---- sums ---------------------------------------------------------------------
  DefMethod(cls, "sum", [](const Self& self) { return py::cast(SumAll<P>(self.Ref())); });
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
    return ArrayOrElement<P>(SumAxes<P>(self.Ref(), normalised));
  };
  DefMethod(
      cls, "sum", [sum_axes](const Self& self, Int32Arg axis) { return sum_axes(self, {axis.value}); },
      py::arg("axis"));
  DefMethod(
      cls, "sum", [sum_axes](const Self& self, const py::tuple& axis) { return sum_axes(self, ArgsToIntVector(axis, "axis")); },
      py::arg("axis"));

  // ---- export ---------------------------------------------------------------------
  DefMethod(cls, "tolist", [](const Self& self) -> py::object {
    const StridedRef<const P> ref = self.Ref();
    if (ref.ndim() == 0) return py::cast(P(*ref.first));
    // Nested lists built row by row: one open list per axis.
    std::vector<py::list> open(ref.ndim());
    std::vector<std::uint64_t> count(ref.ndim(), 0);
    InterruptPoll poll;
    ForEachOffset(ref.shape, ref.strides, [&](std::int64_t o) {
      poll();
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
  DefMethod(cls, "numpy", [](const Self& self) {
    const StridedRef<const P> ref = self.Ref();
    return ToNumpy(ToNumbers<P>(ref), ref.shape);
  });
  DefMethod(cls, "__len__", [](const Self& self) { return self.ndim() == 0 ? std::uint64_t{0} : self.shape()[0]; });

  // ---- element and region access ------------------------------------------------
  auto element_or_view = [](const Self& self, const ParsedIndex& index) -> py::object {
    const Layout region = IndexLayout(self.GetLayout(), index.items);
    if (index.integers.size() == self.ndim()) return py::cast(P(self.storage()->data()[region.offset]));
    return NextView<P>(self, region);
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
    return NextView<P>(self, region);
  };
  using Int = Integral<std::int32_t>;
  DefMethod(cls, "__getitem__", [integer_form](const Self& self, Int i) { return integer_form(self, {i}); });
  DefMethod(cls, "__getitem__", [integer_form](const Self& self, Int i, Int j) { return integer_form(self, {i, j}); });
  DefMethod(cls, "__getitem__", [integer_form](const Self& self, Int i, Int j, Int k) {
    return integer_form(self, {i, j, k});
  });
  // A key is read completely before the shape is looked at (ConvertIndexKey).
  auto parse = [](const Self& self, py::handle key) {
    const IndexKey converted = ConvertIndexKey(key, self.ndim());
    return ResolveIndexKey(converted, self.shape());
  };
  DefMethod(cls, "__getitem__", [element_or_view, parse](const Self& self, const py::tuple& key) {
    return element_or_view(self, parse(self, key));
  });
  DefMethod(cls, "__getitem__", [parse](const Self& self, const py::slice& key) {
    const ParsedIndex index = parse(self, key);
    return NextView<P>(self, IndexLayout(self.GetLayout(), index.items));
  });

  // Assignment writes elements in place; the array's layout never changes.
  // An explicit call returns the written region as a view of the next level
  // (None at the deepest level).
  auto region_view = [](const Self& self, const Layout& region) -> py::object {
    if (self.level < 3) return NextView<P>(self, region);
    return py::none();
  };
  auto set_poly = [parse, region_view](const Self& self, py::handle key, const P& value) -> py::object {
    const P copy = value;  // the value may be an element of self
    const ParsedIndex index = parse(self, key);
    const Layout region = IndexLayout(self.GetLayout(), index.items);
    self.RefuseWrite();
    P* base = self.storage()->data();
    if (index.integers.size() == self.ndim()) {
      base[region.offset] = copy;
      return py::cast(P(base[region.offset]));
    }
    Fill<P>(StridedRef<P>{base + region.offset, region.shape, region.strides}, copy);
    return region_view(self, region);
  };
  // The value is an array or a view, read through `value` once the key has
  // been read: reading the key may have reshaped the value too.
  auto set_array = [parse, region_view](const Self& self, py::handle key, const auto& value) -> py::object {
    const auto check_count = [&] {
      const bool too_many = py::isinstance<py::tuple>(key) ? py::len(key) > self.ndim() : self.ndim() == 0;
      if (too_many) throw std::out_of_range("the number of arguments exceeds the dimension of array");
    };
    check_count();
    const IndexKey converted = ConvertIndexKey(key, self.ndim());
    check_count();
    const ParsedIndex index = ResolveIndexKey(converted, self.shape());
    const Layout region = IndexLayout(self.GetLayout(), index.items);
    self.RefuseWrite();
    const ArrayRead<P> source(value);
    P* base = self.storage()->data();
    AssignBroadcast<P>(StridedRef<P>{base + region.offset, region.shape, region.strides}, source.Ref());
    return region_view(self, region);
  };
  DefSetItem<P, const P&>(cls, [set_poly](const Self& s, py::handle k, const P& v) { return set_poly(s, k, v); });
  DefSetItem<P, const Array&>(cls, [set_array](const Self& s, py::handle k, const Array& v) { return set_array(s, k, v); });
  DefSetItem<P, const LeveledView<P, 1>&>(
      cls, [set_array](const Self& s, py::handle k, const LeveledView<P, 1>& v) { return set_array(s, k, v); });
  DefSetItem<P, const LeveledView<P, 2>&>(
      cls, [set_array](const Self& s, py::handle k, const LeveledView<P, 2>& v) { return set_array(s, k, v); });
  DefSetItem<P, const LeveledView<P, 3>&>(
      cls, [set_array](const Self& s, py::handle k, const LeveledView<P, 3>& v) { return set_array(s, k, v); });
  DefSetItem<P, const py::iterable&>(cls, [set_array](const Self& s, py::handle k, const py::iterable& v) {
    const Array converted = ToPolyArray<P>(v);  // converted before the key is looked at
    return set_array(s, k, converted);
  });
  DefSetItem<P, RealArg>(cls, [set_poly](const Self& s, py::handle k, RealArg v) { return set_poly(s, k, NumberPoly<P>(v)); });
  DefSetItem<P, std::int32_t>(cls, [set_poly](const Self& s, py::handle k, std::int32_t v) { return set_poly(s, k, P(v)); });

  // ---- element-wise operators ----------------------------------------------------
  // Operand lists: A (polynomial, array, views, iterable, float, int),
  // B (polynomial, iterable, float, int), C / D as A / B with bool in place
  // of the numbers. `fn(self, operand)`.
  // The overloads every operand list shares: a polynomial, then (with
  // `arrays`) the array and its views, then any iterable.
  auto def_common = [&cls](const char* name, auto fn, bool arrays, auto... extra) {
    DefMethod(cls, name, [fn](const Self& s, const P& p) -> decltype(auto) { return fn(s, Op{&p}); }, py::is_operator(), extra...);
    if (arrays) {
      // An array or view operand is read in place, as ArrayRead reads it.
      DefMethod(cls, name, [fn](const Self& s, const Array& o) -> decltype(auto) { const ArrayRead<P> r(o); return fn(s, Op{nullptr, r.Ref()}); }, py::is_operator(), extra...);
      DefMethod(cls, name, [fn](const Self& s, const LeveledView<P, 1>& o) -> decltype(auto) { const ArrayRead<P> r(o); return fn(s, Op{nullptr, r.Ref()}); }, py::is_operator(), extra...);
      DefMethod(cls, name, [fn](const Self& s, const LeveledView<P, 2>& o) -> decltype(auto) { const ArrayRead<P> r(o); return fn(s, Op{nullptr, r.Ref()}); }, py::is_operator(), extra...);
      DefMethod(cls, name, [fn](const Self& s, const LeveledView<P, 3>& o) -> decltype(auto) { const ArrayRead<P> r(o); return fn(s, Op{nullptr, r.Ref()}); }, py::is_operator(), extra...);
    }
    DefMethod(cls, name, [fn](const Self& s, const py::iterable& o) -> decltype(auto) {
      const Array converted = ToPolyArray<P>(o);
      return fn(s, Op{nullptr, converted.Ref()});
    }, py::is_operator(), extra...);
  };
  // Numbers close the lists A and B; a bool closes C and D.
  auto def_numbers = [&cls](const char* name, auto fn, auto... extra) {
    DefMethod(cls, name, [fn](const Self& s, RealArg v) -> decltype(auto) { const P p = NumberPoly<P>(v); return fn(s, Op{&p}); }, py::is_operator(), extra...);
    DefMethod(cls, name, [fn](const Self& s, std::int32_t v) -> decltype(auto) { const P p(v); return fn(s, Op{&p}); }, py::is_operator(), extra...);
  };
  auto def_bool = [&cls](const char* name, auto fn, auto... extra) {
    DefMethod(cls, name, [fn](const Self& s, bool v) -> decltype(auto) { const P p(v); return fn(s, Op{&p}); }, py::is_operator(), extra...);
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
    return [op](const Self& s, const Op& o) {
      if (o.scalar) return CombineScalar<P>(s.Ref(), *o.scalar, op);
      return Combine<P>(s.Ref(), o.array, op);
    };
  };
  auto itself = [](const Self& s) { return SameLevel<P>{py::reinterpret_borrow<py::object>(s.object)}; };
  auto in_place = [itself](ElementOp op) {
    return [op, itself](const Self& s, const Op& o) {
      s.RefuseWrite();
      if (o.scalar) {
        CombineScalarInPlace<P>(s.Ref(), *o.scalar, op);
      } else {
        if (InPlaceWrites<P>(s, o.array.shape)) CombineInPlace<P>(s.Ref(), o.array, op);
      }
      return itself(s);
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
    const NumberArray<C> divisors = ToNumberArray<C>(k);  // runs Python code: before Ref
    return Divide<P>(s.Ref(), divisors);
  };
  auto divide_numbers_in_place = [itself](const Self& s, const py::iterable& k) {
    const NumberArray<C> divisors = ToNumberArray<C>(k);
    s.RefuseWrite();
    if (InPlaceWrites<P>(s, divisors.shape)) DivideInPlace<P>(s.Ref(), divisors);
    return itself(s);
  };
  // True division by a number works in double (integer variants truncate
  // the quotients); floor division is integer division for integer
  // coefficients and refused for real ones.
  DefMethod(cls, "__truediv__", divide_numbers, py::is_operator());
  DefMethod(cls, "__truediv__", [](const Self& s, RealArg k) { return DivideReal<P>(s.Ref(), k); }, py::is_operator());
  DefMethod(cls, "__itruediv__", divide_numbers_in_place, py::is_operator(), kSelf);
  DefMethod(cls, "__itruediv__", [itself](const Self& s, RealArg k) {
    s.RefuseWrite();
    DivideRealInPlace<P>(s.Ref(), k);
    return itself(s);
  }, py::is_operator(), kSelf);
  if constexpr (P::kIsInteger) {
    DefMethod(cls, "__floordiv__", divide_numbers, py::is_operator());
    DefMethod(cls, "__floordiv__", [](const Self& s, Int32Arg k) { return Divide<P>(s.Ref(), k.value); },
              py::is_operator());
    DefMethod(cls, "__ifloordiv__", divide_numbers_in_place, py::is_operator(), kSelf);
    DefMethod(cls, "__ifloordiv__", [itself](const Self& s, Int32Arg k) {
      s.RefuseWrite();
      DivideInPlace<P>(s.Ref(), k.value);
      return itself(s);
    }, py::is_operator(), kSelf);
  } else {
    auto refuse = [](auto&&...) { throw std::runtime_error("not implemented"); };
    DefMethod(cls, "__floordiv__", [refuse](const Self& s, const py::iterable& k) { refuse(s, k); }, py::is_operator());
    DefMethod(cls, "__floordiv__", [refuse](const Self& s, Integral<std::int32_t> k) { refuse(s, k); }, py::is_operator());
    DefMethod(cls, "__ifloordiv__", [refuse](const Self& s, const py::iterable& k) { refuse(s, k); }, py::is_operator());
    DefMethod(cls, "__ifloordiv__", [refuse](const Self& s, Integral<std::int32_t> k) { refuse(s, k); }, py::is_operator());
  }

  if constexpr (P::kIsBinary) {
    def_operator(def_c, def_d, "__and__", "__rand__", "__iand__", ElementOp::kMul, ElementOp::kMul);
    def_operator(def_c, def_d, "__or__", "__ror__", "__ior__", ElementOp::kOr, ElementOp::kOr);
    def_operator(def_c, def_d, "__xor__", "__rxor__", "__ixor__", ElementOp::kXor, ElementOp::kXor);
    DefMethod(cls, "__invert__", [](const Self& s) { return Map<P>(s.Ref(), UnaryOp::kInvert); }, py::is_operator());
  }
  DefMethod(cls, "__pow__", [](const Self& s, Int32Arg n) { return Power<P>(s.Ref(), n.value); });
  DefMethod(cls, "__ipow__", [itself](const Self& s, Int32Arg n) {
    s.RefuseWrite();
    PowerInPlace<P>(s.Ref(), n.value);
    return itself(s);
  }, kSelf);

  auto compare = [](bool equal) {
    return [equal](const Self& s, const Op& o) {
      const StridedRef<const P> rhs = o.scalar ? StridedRef<const P>{o.scalar, {}, {}} : o.array;
      BoolArray result = Compare<P>(s.Ref(), rhs, equal);
      return py::reinterpret_steal<py::array_t<bool>>(ToNumpy(std::move(result.values), result.shape, true).release());
    };
  };
  def_a("__eq__", compare(true));
  def_a("__ne__", compare(false));

  // A new object of the class: a copy of an array, another view of the same
  // elements.
  DefMethod(cls, "__pos__", [](const Self& s) {
    if (s.array) return SameLevel<P>{py::cast(Array(*s.array))};
    return SameLevel<P>{ViewObject<P>(s.level, s.storage(), s.GetLayout())};
  });
  DefMethod(cls, "__neg__", [](const Self& s) { return Map<P>(s.Ref(), UnaryOp::kNegate); });
  auto single = [](const Self& s) -> C {
    const StridedRef<const P> ref = s.Ref();
    if (ref.size() != 1) throw std::bad_cast();
    return PolyNumber<P>(*ref.first);
  };
  DefMethod(cls, "__index__", [single](const Self& s) {
    const C v = single(s);
    if constexpr (!P::kIsInteger) {
      if (v != std::trunc(v)) throw py::type_error("the polynomial is not an integral constant");
    }
    return ToCoef<std::int32_t>(v);
  });
  DefMethod(cls, "__int__", [single](const Self& s) { return ToCoef<std::int32_t>(single(s)); });
  DefMethod(cls, "__float__", [single](const Self& s) { return static_cast<double>(single(s)); });

  DefMethod(cls, "__iter__", [](const Self& s) {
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
      it.item = [storage, layout, level = s.level](py::handle, std::uint64_t i) -> py::object {
        return ViewObject<P>(level + 1, storage, RowLayout(layout, i));
      };
    }
    return it;
  });
  auto text = [](const Self& s) { return ToText<P>(s.Ref()); };
  DefMethod(cls, "__repr__", text);
  DefMethod(cls, "__str__", text);

  // ---- decoding solutions -----------------------------------------------------------
  auto decode_map = [](const Self& s, const SolutionMap& solution, Int32Arg fallback) {
    const StridedRef<const P> ref = s.Ref();
    return ToNumpy(DecodeValues<P>(ref, ToValueMap(solution), fallback.value), ref.shape);
  };
  auto decode_partial = [](const Self& s, const SolutionMap& solution, const py::none&) {
    return DecodePartial<P>(s.Ref(), ToValueMap(solution));
  };
  auto decode_list = [](const Self& s, const std::vector<Int32Arg>& solution, Int32Arg fallback) {
    const StridedRef<const P> ref = s.Ref();
    return ToNumpy(DecodeValues<P>(ref, Int32Values(solution), fallback.value), ref.shape);
  };
  DefMethod(cls, "decode", decode_map, py::arg("solution"), py::arg("default") = 1);
  DefMethod(cls, "decode", decode_partial, py::arg("solution"), py::arg("default"));
  DefMethod(cls, "decode", decode_list, py::arg("solution"), py::arg("default") = 1);
  module.def("decode_solution", decode_map, py::arg("array"), py::arg("solution"), py::arg("default") = 1);
  module.def("decode_solution", decode_partial, py::arg("array"), py::arg("solution"), py::arg("default"));
  module.def("decode_solution", decode_list, py::arg("array"), py::arg("solution"), py::arg("default") = 1);

  cls.attr("__array_priority__") = 10;

  // ---- set functions over the elements ---------------------------------------------
  auto def_reduce = [&module](const char* name, SetOp op) {
    module.def(name, [op](const Self& s) { return Reduce<P>(s.Ref(), op); });
  };
  ForEachSetFunction<P>(def_reduce);
}

// The constraint functions over one class, registered into the constraint
// submodule (array_constraint.hpp) with the class's LevelNames in force.
template <class P>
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
  const std::array<py::object, 4> classes{array, view1, view2, view3};
  for (int level = 0; level < 4; ++level) {
    RecordArrayClass(classes[level]);
    g_level_classes<P>[level] = reinterpret_cast<PyTypeObject*>(classes[level].ptr());
  }
  // Per class: its own members up to `T`, the shared `transpose`, its own
  // `view`, then the shared rest, from `copy` on.
  const auto bind_class = [&](auto& cls, int level, auto bind_own, auto bind_view) {
    bind_own(cls);
    const LevelNames<P> names(level);
    BindArrayTranspose<P>(cls);
    bind_view(cls);
    BindArrayMethods<P>(module, cls);
  };
  bind_class(array, 0, BindArrayLevel<P, 0>, BindArrayView<P, 0>);
  bind_class(view1, 1, BindArrayLevel<P, 1>, BindArrayView<P, 1>);
  bind_class(view2, 2, BindArrayLevel<P, 2>, BindArrayView<P, 2>);
  bind_class(view3, 3, BindArrayLevel<P, 3>, BindArrayView<P, 3>);
  for (int level = 0; level < 4; ++level) {
    const LevelNames<P> names(level);
    BindArrayConstraints<P>(constraint);
  }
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
