// The array module: registration of the array families, einsum, the symbol
// generators and the generic forms of decode_solution.

#include "bind/array_module.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bind/array_binder.hpp"
#include "bind/registration.hpp"

namespace libsorn::bind {

namespace {

// An array or view of the variant read in place (ArrayRead), or nothing.
template <class P>
std::optional<ArrayRead<P>> ReadInPlace(py::handle h) {
  if (py::isinstance<PolyArray<P>>(h)) return ArrayRead<P>(h.cast<const PolyArray<P>&>());
  if (py::isinstance<LeveledView<P, 1>>(h)) return ArrayRead<P>(h.cast<const LeveledView<P, 1>&>());
  if (py::isinstance<LeveledView<P, 2>>(h)) return ArrayRead<P>(h.cast<const LeveledView<P, 2>&>());
  if (py::isinstance<LeveledView<P, 3>>(h)) return ArrayRead<P>(h.cast<const LeveledView<P, 3>&>());
  return std::nullopt;
}

// Arrays and views of the variant are read in place; other operands are
// converted, and the converted arrays live until the sum is done. All
// conversions (which run Python code, able to reshape an array operand)
// come before any array is read.
template <class P>
py::object RunEinsum(const std::string& subscripts, const py::args& operands) {
  std::vector<std::unique_ptr<PolyArray<P>>> owned(operands.size());
  for (std::size_t k = 0; k < operands.size(); ++k) {
    const py::handle operand = operands[k];
    if (InFamily<P>(operand)) continue;
    if (!IsIterable(operand)) throw std::invalid_argument("operand is not iterable object");
    owned[k] = std::make_unique<PolyArray<P>>(ToPolyArray<P>(operand));
  }
  std::vector<std::optional<ArrayRead<P>>> reads(operands.size());
  for (std::size_t k = 0; k < operands.size(); ++k) {
    if (!owned[k]) reads[k] = ReadInPlace<P>(operands[k]);
  }
  std::vector<StridedRef<const P>> refs;
  refs.reserve(operands.size());
  for (std::size_t k = 0; k < operands.size(); ++k) refs.push_back(owned[k] ? owned[k]->Ref() : reads[k]->Ref());
  return ArrayOrElement<P>(EinsteinSum<P>(subscripts, refs));
}

// The variant is the first, in this order, of which some operand is an array
// or a view.
py::object Einsum(const std::string& subscripts, const py::args& operands) {
  auto any_of = [&](auto test) {
    for (py::handle operand : operands) {
      if (test(operand)) return true;
    }
    return false;
  };
  if (any_of(InFamily<BinaryPoly>)) return RunEinsum<BinaryPoly>(subscripts, operands);
  if (any_of(InFamily<BinaryIntPoly>)) return RunEinsum<BinaryIntPoly>(subscripts, operands);
  if (any_of(InFamily<IsingPoly>)) return RunEinsum<IsingPoly>(subscripts, operands);
  if (any_of(InFamily<IsingIntPoly>)) return RunEinsum<IsingIntPoly>(subscripts, operands);
  throw std::runtime_error("operand is not polynomial array. Maybe numpy einsum should be called.");
}

// Values indexed by variable: cell i holds the value of variable i, or
// `fallback` where the solution has none.
std::vector<std::int32_t> SolutionVector(const IndexValueMap& solution, std::int32_t fallback) {
  std::vector<std::int32_t> values;
  values.reserve(solution.size());
  for (const auto& [index, value] : solution) {
    if (values.size() <= index) values.resize(std::uint64_t{index} + 1, fallback);
    values[index] = value;
  }
  return values;
}

// Lists nested deeper than this (or containing themselves) are refused, as
// array operands are, rather than walked by a recursion that could exhaust
// the stack.
constexpr std::size_t kMaxListNesting = 64;

py::list DecodeList(const py::list& items, const char* method, const py::object& solution,
                    const py::object* fallback, std::size_t depth = 0) {
  if (depth >= kMaxListNesting) {
    throw std::invalid_argument("nested list too deep: more than " + std::to_string(kMaxListNesting) + " levels");
  }
  py::list out;
  // By position, each item held while it is used: the methods called are
  // Python code, which may change the list under the walk.
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(items.ptr()); ++k) {
    const auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(items.ptr(), k));
    if (py::isinstance<py::list>(item)) {
      out.append(DecodeList(py::reinterpret_borrow<py::list>(item), method, solution, fallback, depth + 1));
    } else if (RunsPython([&] { return PyObject_HasAttrString(item.ptr(), method); })) {
      const py::object call = AttributeOf(item, method);
      out.append(fallback ? CallPython(call, solution, *fallback) : CallPython(call, solution));
    } else {
      out.append(item);
    }
  }
  return out;
}

}  // namespace

void RegisterArrayIterator() {
  if (py::detail::get_type_info(typeid(ArrayIterator))) return;
  py::class_<ArrayIterator>(py::handle(), "iterator", py::module_local())
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", [](py::object self) {
        auto& it = self.cast<ArrayIterator&>();
        if (it.next >= it.count) throw py::stop_iteration();
        return it.item(self, it.next++);
      });
}

void BindArrayModule(py::module_& module, py::module_& constraint, const std::string& suffix) {
  module.attr("MAX_VIEW_NEST_DEPTH") = 3;
  BindBinaryPolyArray(module, constraint, "BinaryPoly" + suffix);
  BindBinaryIntPolyArray(module, constraint, "BinaryIntPoly" + suffix);
  BindIsingPolyArray(module, constraint, "IsingPoly" + suffix);
  BindIsingIntPolyArray(module, constraint, "IsingIntPoly" + suffix);

  module.def("einsum", &Einsum);
  module.def("sum_poly", &Einsum);
  module.attr("newaxis") = py::none();
  BindPolyType(module, "SymbolGenerator");

  module.def(
      "decode_solution",
      [](const SolutionMap& solution, Int32Arg fallback) {
        std::vector<std::int32_t> values = SolutionVector(ToValueMap(solution), fallback);
        const std::uint64_t n = values.size();
        return ToNumpy(std::move(values), {&n, 1});
      },
      py::arg("solution"), py::arg("default") = 1);
  module.def(
      "decode_solution",
      [](const SolutionMap& solution, const py::tuple& shape, Int32Arg fallback) {
        const std::vector<std::int32_t> extents = ArgsToIntVector(shape, "extent");
        ArrayShape dims;
        for (const std::int32_t e : extents) {
          if (e < 0) throw std::invalid_argument("negative dimensions are not allowed");
          dims.push_back(static_cast<std::uint64_t>(e));
        }
        const std::uint64_t count = ShapeSize(dims);
        std::vector<std::int32_t> values = SolutionVector(ToValueMap(solution), fallback);
        values.resize(count, fallback);
        return ToNumpy(std::move(values), dims);
      },
      py::arg("solution"), py::arg("shape"), py::arg("default") = 1);
  module.def(
      "decode_solution",
      [](const py::list& array, const py::object& solution, Int32Arg fallback) {
        const py::object value = py::int_(fallback.value);
        return DecodeList(array, "replace_all", solution, &value);
      },
      py::arg("array"), py::arg("solution"), py::arg("default") = 1);
  module.def(
      "decode_solution",
      [](const py::list& array, const py::object& solution, const py::none&) {
        return DecodeList(array, "replace", solution, nullptr);
      },
      py::arg("array"), py::arg("solution"), py::arg("default"));
}

}  // namespace libsorn::bind
