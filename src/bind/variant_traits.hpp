#pragma once
// What the binders of the per-variant classes (constraints, models,
// matrices) need to know of a variant (K, C).

#include <cstdint>
#include <type_traits>

#include "core/monomial.hpp"

namespace libsorn::bind {

template <class K, class C>
struct VariantBindTraits {
  static constexpr bool kInteger = std::is_same_v<C, std::int32_t>;
  static constexpr bool kIsing = std::is_same_v<K, Ising>;
  // The other coefficient type of the same kind.
  using Partner = std::conditional_t<kInteger, double, std::int32_t>;
  // Leading part of the Python class names: "Binary", "BinaryInt", ...
  static constexpr const char* Prefix() {
    if constexpr (kIsing) {
      return kInteger ? "IsingInt" : "Ising";
    } else {
      return kInteger ? "BinaryInt" : "Binary";
    }
  }
};

}  // namespace libsorn::bind
