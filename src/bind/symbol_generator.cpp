// Symbol-generator classes and the `SymbolGenerator` factory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "bind/registration.hpp"
#include "core/symbol_generator.hpp"

namespace libsorn::bind {
namespace {

template <class K, class C>
using Generator = SymbolGenerator2<K, C>;

template <class K, class C>
void BindGenerator(py::module_& m, const std::string& name) {
  using G = Generator<K, C>;
  py::class_<G>(m, name.c_str())
      .def(py::init<>())
      .def(py::init<std::uint32_t>())
      .def("scalar", &G::NextVariable);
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

}  // namespace

void BindPolyType(py::module_& m, const std::string& suffix) {
  BindGenerator<Binary, double>(m, "Binary" + suffix);
  BindGenerator<Binary, std::int32_t>(m, "BinaryInt" + suffix);
  BindGenerator<Ising, double>(m, "Ising" + suffix);
  BindGenerator<Ising, std::int32_t>(m, "IsingInt" + suffix);

  m.def(suffix.c_str(), [](py::object kind) { return MakeGenerator(kind, 0); });
  m.def(suffix.c_str(), [](py::object kind, std::int32_t start) {
    // A negative start would name the indices at the top of the range; it
    // is refused rather than wrapped.
    if (start < 0) throw std::overflow_error(kIndexRangeMessage);
    return MakeGenerator(kind, static_cast<std::uint32_t>(start));
  });
}

}  // namespace libsorn::bind
