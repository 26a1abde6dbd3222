// sum_poly, pair_sum, product, union, intersection and symmetric_difference
// over an integer range or the items of an iterable.
//
// `func` is either a polynomial class, recognised by the prefix of its
// __name__ (then the variables of the values are combined directly, without
// calling it), or a callable returning one polynomial per value. The first
// result chooses the variant; the folding itself lives in
// core/range_poly.hpp.

#include "bind/set_functions.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bind/checked_cast.hpp"
#include "bind/operand_casters.hpp"
#include "core/interrupt.hpp"
#include "core/poly.hpp"
#include "core/range_poly.hpp"

namespace py = pybind11;

namespace libsorn::bind::set_functions {

// Argument types of the signatures: any callable, and anything Python can
// iterate over (the iterator made for the test is dropped at once).
class Function : public py::object {
 public:
  PYBIND11_OBJECT_DEFAULT(Function, py::object, PyCallable_Check)
};

class Iterable : public py::object {
 public:
  PYBIND11_OBJECT_DEFAULT(Iterable, py::object, py::detail::PyIterable_Check)
};

// A range argument: converted exactly as a 32-bit signed integer (a value
// outside that range does not match the overload), shown as "int".
struct RangeArg {
  std::int32_t value;
};

}  // namespace libsorn::bind::set_functions

namespace pybind11::detail {
template <>
struct handle_type_name<libsorn::bind::set_functions::Function> {
  static constexpr auto name = const_name("function");
};
template <>
struct handle_type_name<libsorn::bind::set_functions::Iterable> {
  static constexpr auto name = const_name("Iterable");
};
template <>
struct type_caster<libsorn::bind::set_functions::RangeArg> {
  PYBIND11_TYPE_CASTER(libsorn::bind::set_functions::RangeArg, const_name("int"));
  bool load(handle source, bool convert) {
    const std::optional<std::int32_t> integer = libsorn::bind::LoadInteger<std::int32_t>(source, convert);
    if (!integer) return false;
    value.value = *integer;
    return true;
  }
};
}  // namespace pybind11::detail

namespace libsorn::bind {
namespace set_functions {
namespace {

using range_poly::IntRange;
using range_poly::SetFold;
using range_poly::SetOp;

constexpr const char* kInvalidArgument = "Invalid argument";

template <class P>
struct Tag {
  using type = P;
};

// The binding layer's own message for an object that does not convert, so
// that refusals made here read like those of its casts.
template <class T>
[[noreturn]] void ThrowFailedCast(py::handle object) {
  const std::string type_name = py::str(py::type::handle_of(object)).cast<std::string>();
#if !defined(PYBIND11_DETAILED_ERROR_MESSAGES)
  throw py::cast_error("Unable to cast Python instance of type " + type_name +
                       " to C++ type '?' (#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in "
                       "debug mode for details)");
#else
  throw py::cast_error("Unable to cast Python instance of type " + type_name + " to C++ type '" +
                       py::type_id<T>() + "'");
#endif
}

// A result of `func` after the first one. It must be an instance of the
// chosen variant's class. None is refused here as well: left to the binding
// layer it would count as an argument mismatch, and the whole call (with its
// calls of `func` and its pass over the iterable) would run a second time.
// Moved out of its Python object when nothing else refers to it.
template <class P>
P TakeResult(py::object&& result) {
  if (!py::isinstance<P>(result)) ThrowFailedCast<P>(result);
  return py::cast<P>(std::move(result));
}

template <class P>
py::object ToPython(P&& poly) {
  return py::cast(std::forward<P>(poly), py::return_value_policy::move);
}

// Class form: when the __name__ of `func` begins with a variant's prefix,
// returns visit(Tag<P>) for that variant; "BinaryInt" is tested before
// "Binary" and "IsingInt" before "Ising".
template <bool kBinaryOnly, class Visit>
std::optional<py::object> VisitClassForm(const Function& func, Visit&& visit) {
  const py::object name_object = AttributeOf(func, "__name__");
  if (!PyUnicode_Check(name_object.ptr())) ThrowFailedCast<std::string>(name_object);
  const std::string name = name_object.cast<std::string>();
  const std::string_view n = name;
  if (n.starts_with("BinaryInt")) return visit(Tag<BinaryIntPoly>{});
  if (n.starts_with("Binary")) return visit(Tag<BinaryPoly>{});
  if constexpr (!kBinaryOnly) {
    if (n.starts_with("IsingInt")) return visit(Tag<IsingIntPoly>{});
    if (n.starts_with("Ising")) return visit(Tag<IsingPoly>{});
  }
  return std::nullopt;
}

// The variant of a first result, by instance test in the order BinaryPoly,
// IsingPoly, BinaryIntPoly, IsingIntPoly (Ising classes skipped for the
// binary-only functions). Anything else is an invalid argument.
template <bool kBinaryOnly, class Visit>
py::object VisitFirstResult(const py::object& first, Visit&& visit) {
  if (py::isinstance<BinaryPoly>(first)) return visit(Tag<BinaryPoly>{});
  if constexpr (!kBinaryOnly) {
    if (py::isinstance<IsingPoly>(first)) return visit(Tag<IsingPoly>{});
  }
  if (py::isinstance<BinaryIntPoly>(first)) return visit(Tag<BinaryIntPoly>{});
  if constexpr (!kBinaryOnly) {
    if (py::isinstance<IsingIntPoly>(first)) return visit(Tag<IsingIntPoly>{});
  }
  throw std::invalid_argument(kInvalidArgument);
}

// The whole iterable, each item a variable index (0 to 2^32 - 1; floats and
// out-of-range ints are refused, never wrapped), before `func` is looked at.
// Iterating a list or a range runs no Python code that would look for
// Ctrl-C: the loop looks for it itself.
std::vector<Index> ReadItems(const Iterable& iterable) {
  std::vector<Index> items;
  InterruptPoll poll;
  ForEachItem(iterable, [&](py::handle item) {
    poll();
    items.push_back(CastInteger<Index>(item, "variable index"));
  });
  return items;
}

// ---- sum_poly, product, union, intersection, symmetric_difference --------

// `call(k)` returns func's result for the k-th of `count` values (the first
// is called even when count is 0). With no second value the first result is
// returned as it is; otherwise the later results are folded and the first
// one, copied, comes last.
template <SetOp kOp, class Call>
py::object FoldCalls(std::uint64_t count, Call&& call) {
  py::object first = call(0);
  if (count < 2) return first;
  return VisitFirstResult<range_poly::kBinaryOnly<kOp>>(first, [&]<class P>(Tag<P>) {
    using Fold = SetFold<kOp, P>;
    typename Fold::Acc acc = Fold::Start();
    // A call of a function written in C runs no Python code that would look
    // for Ctrl-C: the loop looks for it before each call.
    InterruptPoll poll;
    for (std::uint64_t k = 1; k < count; ++k) {
      poll();
      Fold::Fold(acc, TakeResult<P>(call(k)));
    }
    const P first_poly = py::cast<P>(first);
    return ToPython(Fold::Finish(std::move(acc), first_poly));
  });
}

template <SetOp kOp>
struct FoldBodies {
  static py::object Range(std::int32_t start, std::int32_t stop, std::int32_t step, const Function& func) {
    const IntRange range(start, stop, step);
    auto by_class = VisitClassForm<range_poly::kBinaryOnly<kOp>>(func, [&]<class P>(Tag<P>) {
      return ToPython(SetFold<kOp, P>::OfVariables(range.Indices()));
    });
    if (by_class) return std::move(*by_class);
    return FoldCalls<kOp>(range.size(), [&](std::uint64_t k) { return CallPython(func, range[k]); });
  }

  static py::object Items(const Iterable& iterable, const Function& func) {
    const std::vector<Index> items = ReadItems(iterable);
    if (items.empty()) throw std::invalid_argument(kInvalidArgument);
    auto by_class = VisitClassForm<range_poly::kBinaryOnly<kOp>>(
        func, [&]<class P>(Tag<P>) { return ToPython(SetFold<kOp, P>::OfVariables(items)); });
    if (by_class) return std::move(*by_class);
    return FoldCalls<kOp>(items.size(), [&](std::uint64_t k) { return CallPython(func, items[k]); });
  }
};

// ---- pair_sum -------------------------------------------------------------

// Sum over the pairs of positions of `count` values: func(a, b) for a
// two-parameter func, func(a) * func(b) for a one-parameter one. `value(k)`
// is the k-th value as a Python int. The first call only chooses the variant.
template <class Value>
py::object PairSumOfFunction(const Function& func, std::uint64_t count, Value&& value) {
  const py::object signature = CallMethod(ImportModule("inspect"), "signature", func);
  const std::size_t parameters = py::len(AttributeOf(signature, "parameters"));
  if (parameters != 1 && parameters != 2) throw std::invalid_argument(kInvalidArgument);
  const py::object first = parameters == 1 ? CallPython(func, value(0)) : CallPython(func, value(0), value(1));
  return VisitFirstResult<false>(first, [&]<class P>(Tag<P>) {
    if (parameters == 1) {
      return ToPython(range_poly::PairSumOfProducts<P>(
          count, [&](std::uint64_t k) { return TakeResult<P>(CallPython(func, value(k))); }));
    }
    return ToPython(range_poly::PairSumOfCalls<P>(count, [&](std::uint64_t i, std::uint64_t j) {
      return TakeResult<P>(CallPython(func, value(i), value(j)));
    }));
  });
}

struct PairSumBodies {
  static py::object Range(std::int32_t start, std::int32_t stop, std::int32_t step, const Function& func) {
    const IntRange range(start, stop, step);
    auto by_class = VisitClassForm<false>(func, [&]<class P>(Tag<P>) {
      return ToPython(range_poly::PairSumOfVariables<P>(range.Indices()));
    });
    if (by_class) return std::move(*by_class);
    return PairSumOfFunction(func, range.size(), [&](std::uint64_t k) { return py::int_(range[k]); });
  }

  static py::object Items(const Iterable& iterable, const Function& func) {
    const std::vector<Index> items = ReadItems(iterable);
    if (items.size() < 2) throw std::invalid_argument(kInvalidArgument);
    auto by_class = VisitClassForm<false>(
        func, [&]<class P>(Tag<P>) { return ToPython(range_poly::PairSumOfVariables<P>(items)); });
    if (by_class) return std::move(*by_class);
    return PairSumOfFunction(func, items.size(), [&](std::uint64_t k) { return py::int_(items[k]); });
  }
};

// The four forms of one function: (stop, func), (start, stop, func),
// (start, stop, step, func) and (iterable, func), in this order.
template <class Bodies>
void DefineForms(py::module_& module, const char* name) {
  module.def(
      name, [](RangeArg stop, const Function& func) { return Bodies::Range(0, stop.value, 1, func); },
      py::arg("stop"), py::arg("func"));
  module.def(
      name,
      [](RangeArg start, RangeArg stop, const Function& func) {
        return Bodies::Range(start.value, stop.value, 1, func);
      },
      py::arg("start"), py::arg("stop"), py::arg("func"));
  module.def(
      name,
      [](RangeArg start, RangeArg stop, RangeArg step, const Function& func) {
        return Bodies::Range(start.value, stop.value, step.value, func);
      },
      py::arg("start"), py::arg("stop"), py::arg("step"), py::arg("func"));
  module.def(
      name, [](const Iterable& iterable, const Function& func) { return Bodies::Items(iterable, func); },
      py::arg("iterable"), py::arg("func"));
}

}  // namespace
}  // namespace set_functions

void BindSetFunctions(py::module_& module) {
  using namespace set_functions;
  DefineForms<FoldBodies<SetOp::kSum>>(module, "sum_poly");
  DefineForms<PairSumBodies>(module, "pair_sum");
  DefineForms<FoldBodies<SetOp::kProduct>>(module, "product");
  DefineForms<FoldBodies<SetOp::kUnion>>(module, "union");
  DefineForms<FoldBodies<SetOp::kIntersection>>(module, "intersection");
  DefineForms<FoldBodies<SetOp::kSymmetricDifference>>(module, "symmetric_difference");
}

}  // namespace libsorn::bind
