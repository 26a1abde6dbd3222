// Symbol-generator classes, the `SymbolGenerator` factory and `gen_symbols`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "bind/array_convert.hpp"
#include "bind/registration.hpp"
#include "core/poly_array.hpp"
#include "core/symbol_generator.hpp"

namespace libsorn::bind {
namespace {

template <class K, class C>
using Generator = SymbolGenerator2<K, C>;

// Fresh variables in row-major order over the shape. All or nothing: when
// the indices run out or the array cannot be made, the counter is unchanged.
template <class K, class C>
PolyArray<Poly<K, C>> MakeSymbolArray(Generator<K, C>& generator, ArrayShape shape) {
  const std::uint64_t count = ShapeSize(shape);
  Generator<K, C> trial = generator;
  const Index first = trial.Take(count);
  PolyArray<Poly<K, C>> out = VariableArray<Poly<K, C>>(std::move(shape), first);
  generator = trial;
  return out;
}

template <class K, class C>
void BindGenerator(py::module_& m, const std::string& name) {
  using G = Generator<K, C>;
  py::class_<G> cls(m, name.c_str(), py::module_local());
  cls.def(py::init<>()).def(py::init([](Integral<std::uint32_t> start) { return G(start); }));
  // `array` needs the variant's array class, registered before the
  // generators; without it the method would hand out indices and then fail
  // to return them.
  if (py::detail::get_type_info(typeid(PolyArray<Poly<K, C>>))) {
    cls.def(
        "array", [](G& g, const py::tuple& shape) { return MakeSymbolArray(g, ArgsToShape(shape)); },
        py::arg("shape"));
    cls.def("array", [](G& g, const py::args& shape) { return MakeSymbolArray(g, ArgsToShape(shape)); });
  }
  cls.def("scalar", &G::NextVariable);
}

// The variant a `PolyType` argument selects: a polynomial class (or any
// object) by its `__name__`, or a text, by the prefix it begins with.
enum class Variant { kBinaryInt, kBinary, kIsingInt, kIsing };

std::string KindText(py::handle kind) {
  if (py::isinstance<py::str>(kind)) return kind.cast<std::string>();
  return kind.attr("__name__").cast<std::string>();
}

std::optional<Variant> SelectVariant(std::string_view text) {
  // Tested in this order: "BinaryInt" must win over "Binary".
  if (text.starts_with("BinaryInt")) return Variant::kBinaryInt;
  if (text.starts_with("Binary")) return Variant::kBinary;
  if (text.starts_with("IsingInt")) return Variant::kIsingInt;
  if (text.starts_with("Ising")) return Variant::kIsing;
  return std::nullopt;
}

py::object MakeGenerator(py::handle kind, std::uint32_t start) {
  const auto variant = SelectVariant(KindText(kind));
  if (!variant) throw std::runtime_error("invalid polynomial type");
  switch (*variant) {
    case Variant::kBinaryInt: return py::cast(Generator<Binary, std::int32_t>(start));
    case Variant::kBinary: return py::cast(Generator<Binary, double>(start));
    case Variant::kIsingInt: return py::cast(Generator<Ising, std::int32_t>(start));
    case Variant::kIsing: return py::cast(Generator<Ising, double>(start));
  }
  throw std::logic_error("unreachable");
}

py::object MakeSymbols(py::handle kind, std::uint32_t start, ArrayShape shape) {
  const std::string text = KindText(kind);
  const auto variant = SelectVariant(text);
  if (!variant) throw std::invalid_argument("Invalid PolyType name: " + text);
  auto make = [&]<class K, class C>(Generator<K, C> generator) {
    return py::cast(MakeSymbolArray(generator, std::move(shape)));
  };
  switch (*variant) {
    case Variant::kBinaryInt: return make(Generator<Binary, std::int32_t>(start));
    case Variant::kBinary: return make(Generator<Binary, double>(start));
    case Variant::kIsingInt: return make(Generator<Ising, std::int32_t>(start));
    case Variant::kIsing: return make(Generator<Ising, double>(start));
  }
  throw std::logic_error("unreachable");
}

}  // namespace

void BindPolyType(py::module_& m, const std::string& suffix) {
  BindGenerator<Binary, double>(m, "Binary" + suffix);
  BindGenerator<Binary, std::int32_t>(m, "BinaryInt" + suffix);
  BindGenerator<Ising, double>(m, "Ising" + suffix);
  BindGenerator<Ising, std::int32_t>(m, "IsingInt" + suffix);

  m.def(suffix.c_str(), [](py::object kind) { return MakeGenerator(kind, 0); });
  m.def(suffix.c_str(), [](py::object kind, Integral<std::int32_t> start) {
    // A negative start would name the indices at the top of the range; it
    // is refused rather than wrapped.
    if (start < 0) throw std::overflow_error(kIndexRangeMessage);
    return MakeGenerator(kind, static_cast<std::uint32_t>(start));
  });

  m.def(
      "gen_symbols",
      [](py::object kind, Integral<std::int32_t> start, const py::tuple& shape) {
        if (shape.empty()) throw std::invalid_argument("no shape is given");
        if (start <= 0) throw std::invalid_argument("start index must be positive");
        ArrayShape extents = ArgsToShape(shape);
        return MakeSymbols(kind, static_cast<std::uint32_t>(start), std::move(extents));
      },
      py::arg("PolyType"), py::arg("start"), py::arg("shape"));
  m.def("gen_symbols", [](py::object kind, const py::args& shape) {
    if (shape.empty()) throw std::invalid_argument("no argument");
    ArrayShape extents = ArgsToShape(shape);
    return MakeSymbols(kind, 0, std::move(extents));
  });
}

}  // namespace libsorn::bind
