// Logical numbering of variables.

#include "core/quadratizer.hpp"

#include <algorithm>
#include <array>

#include "core/interrupt.hpp"

namespace libsorn {

template <class K, class C>
std::vector<Index> CollectVariableIndices(const Poly<K, C>& poly) {
  std::vector<Index> indices;
  InterruptPoll poll;
  for (const auto& [key, c] : poly) {
    poll();
    indices.insert(indices.end(), key.begin(), key.end());
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return indices;
}

namespace {
Index LogicalIndexOf(Index i, Quadratizer& q) {
  if (auto it = q.index_map.find(i); it != q.index_map.end()) return it->second;
  const Index logical = q.NewIndex();
  q.index_map.emplace(i, logical);
  return logical;
}
}  // namespace

template <class K>
K MapMonomialToLogical(std::span<const Index> indices, Quadratizer& q) {
  constexpr std::size_t kOnStack = 8;
  if (indices.size() <= kOnStack) {
    std::array<Index, kOnStack> mapped;
    for (std::size_t n = 0; n < indices.size(); ++n) mapped[n] = LogicalIndexOf(indices[n], q);
    return K(std::span<const Index>(mapped.data(), indices.size()));
  }
  std::vector<Index> mapped(indices.size());
  for (std::size_t n = 0; n < indices.size(); ++n) mapped[n] = LogicalIndexOf(indices[n], q);
  return K(mapped);
}

// True when q numbers 0..N-1 as themselves (N = the map's size) and the
// polynomial uses no index beyond: then mapping changes no key. Costs one
// pass over the map, so it is only asked for a polynomial at least about as
// large as the map.
template <class K, class C>
bool MapsToItself(const Poly<K, C>& poly, const Quadratizer& q) {
  const std::size_t n = q.index_map.size();
  if (poly.size() < n / 4) return false;
  bool beyond = false;
  poly.terms().ForEach([&](const auto& t) {
    const std::span<const Index> list = t.first.indices();
    beyond |= !list.empty() && list.back() >= n;
  });
  if (beyond) return false;
  for (const auto& [input, logical] : q.index_map) {
    if (input != logical || input >= n) return false;
  }
  return true;
}

template <class K, class C>
Poly<K, C> MapToLogicalIndices(const Poly<K, C>& poly, Quadratizer& q) {
  if (MapsToItself(poly, q)) {
    // Every key stays as it is: a copy (terms in the same order), with the
    // letter a new polynomial gets.
    Poly<K, C> result(poly);
    result.set_symbol(PolyTraits<K, C>::DefaultSymbol());
    return result;
  }
  Poly<K, C> result;
  result.Reserve(poly.size());
  InterruptPoll poll;
  for (const auto& [key, c] : poly) {
    poll();
    K mapped = MapMonomialToLogical<K>(key.indices(), q);
    result.AddTerm(std::move(mapped), c);
  }
  return result;
}

template Binary MapMonomialToLogical(std::span<const Index>, Quadratizer&);
template Ising MapMonomialToLogical(std::span<const Index>, Quadratizer&);
#define LIBSORN_INSTANTIATE(K, C)                                              \
  template std::vector<Index> CollectVariableIndices(const Poly<K, C>&);       \
  template Poly<K, C> MapToLogicalIndices(const Poly<K, C>&, Quadratizer&); \
  template bool MapsToItself(const Poly<K, C>&, const Quadratizer&);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_INSTANTIATE)
#undef LIBSORN_INSTANTIATE

}  // namespace libsorn
