#pragma once
// Shared numbering state of one quadratic problem.
//
// Every variable that ends up in one problem - the logical variables of a
// model and every ancillary variable that a reduction to degree two adds -
// takes its number from the single counter `next_index`. `index_map` maps the
// user's variable indices to logical ones; `substitutions` remembers which
// ancillary variable stands for the product of a pair, so that every later
// substitution of the same pair in the same problem reuses it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/checked_arith.hpp"
#include "core/monomial.hpp"
#include "core/poly.hpp"

namespace libsorn {

// Values passed to the model constructors and stored unchanged in
// `Quadratizer::method`. Only binary reductions read it; 4 (no name) selects
// substitution along a queue, every unnamed value other than 1, 2 and 4 the
// default reductions.
enum class QuadratizationMethod : std::int32_t {
  ISHIKAWA_KZFD = 0,
  DEFAULT = 0,
  SUBSTITUTION = 1,
  SUBSTITUTION_KZFD = 2,
  ISHIKAWA = 3,
};

inline constexpr const char* kVariableCounterOverflowMessage =
    "the number of variables exceeds 4294967295";

// A pair of variable indices, ordered as the substitution routines form it:
// (i, j) and (j, i) are different keys.
using IndexPair = std::pair<Index, Index>;

struct IndexPairHash {
  std::size_t operator()(const IndexPair& p) const noexcept {
    // Packed into one word; the flat map mixes the bits itself.
    return static_cast<std::size_t>((std::uint64_t{p.first} << 32) | p.second);
  }
};

using IndexMap = boost::unordered_flat_map<Index, Index>;
using SubstitutionMap = boost::unordered_flat_map<IndexPair, Index, IndexPairHash>;

struct Quadratizer {
  std::int32_t method = 0;
  Index next_index = 0;
  IndexMap index_map;
  SubstitutionMap substitutions;

  Quadratizer() = default;
  explicit Quadratizer(std::int32_t method_value) : method(method_value) {}
  explicit Quadratizer(QuadratizationMethod m) : method(static_cast<std::int32_t>(m)) {}

  // Hands out the next variable index. The counter holds the number of
  // variables, so the last index it can hand out is 4294967294; past that it
  // refuses instead of wrapping onto indices already in use.
  Index NewIndex() {
    if (next_index == std::numeric_limits<Index>::max()) {
      throw std::overflow_error(kVariableCounterOverflowMessage);
    }
    return next_index++;
  }

  // Undoes every numbering made since the counter stood at `mark`: numbers are
  // handed out in increasing order, so exactly the entries whose value is at
  // least `mark` are newer. Used to make the addition of constraints all or
  // nothing; costs one pass over both maps, only on failure.
  void RollBack(Index mark) noexcept {
    erase_if(index_map, [mark](const auto& e) { return e.second >= mark; });
    erase_if(substitutions, [mark](const auto& e) { return e.second >= mark; });
    next_index = mark;
  }
};

// ---- logical numbering -----------------------------------------------------

// Every variable index of `poly`, ascending and distinct.
template <class K, class C>
std::vector<Index> CollectVariableIndices(const Poly<K, C>& poly);

// The monomial of the logical indices of `indices`; an index not yet in
// `q.index_map` is numbered there with the next free index.
template <class K>
K MapMonomialToLogical(std::span<const Index> indices, Quadratizer& q);

// True when mapping `poly` to logical indices changes no key: q numbers
// 0..N-1 as themselves and `poly` uses no index beyond (only asked of a
// polynomial about as large as the map; a smaller one gives false).
template <class K, class C>
bool MapsToItself(const Poly<K, C>& poly, const Quadratizer& q);

// `poly` in logical indices (new polynomial, default letter); may number new
// variables as MapMonomialToLogical does.
template <class K, class C>
Poly<K, C> MapToLogicalIndices(const Poly<K, C>& poly, Quadratizer& q);

// ---- the process-wide weight of substitution penalties -------------------
// 1.01 at load. Only finite values of at least 1 are accepted: a smaller
// weight lets the reduced problem's minimum drop below the input's.
inline constexpr const char* kSubstitutionMultiplierMessage =
    "substituion_multiplier must be a finite number of at least 1";
double substituion_multiplier() noexcept;
// Raises std::invalid_argument (and keeps the old value) for NaN, infinities
// and values below 1.
void set_substituion_multiplier(double value);

// ---- reduction of binary polynomials to degree two ------------------------
// Each returns a new polynomial (letter 'q') of degree at most two, visiting
// the input's terms in term-map order; ancillary variables are drawn from
// `q.next_index`. The caller guarantees that `q.next_index` exceeds every
// index of the input (and of `q.substitutions`), or discards a result for
// which an ancillary variable was handed out.
//
// Every reduction checks for Ctrl-C at intervals, per term and inside the
// loops of a single term of high degree (see core/interrupt.hpp). It builds
// its result apart from the input; the numbers it handed out before an
// interrupt are taken back by the caller, as after any other failure
// (Quadratizer::RollBack, or the whole Quadratizer discarded).

// Negative terms by the single-ancillary reduction, all others by the
// positive-term reduction; nothing shared between terms.
template <class C>
Poly<Binary, C> QuadratizeDefault(const Poly<Binary, C>& poly, Quadratizer& q);
// Every term by pair substitution (known pairs replaced everywhere).
template <class C>
Poly<Binary, C> QuadratizeMethod1(const Poly<Binary, C>& poly, Quadratizer& q);
// Negative terms as QuadratizeDefault, the others as QuadratizeMethod1.
template <class C>
Poly<Binary, C> QuadratizeMethod2(const Poly<Binary, C>& poly, Quadratizer& q);
// Terms above degree two by substitution of pairs along a queue.
template <class C>
Poly<Binary, C> QuadratizeMethod4(const Poly<Binary, C>& poly, Quadratizer& q);

// One term c * key, added into `result`: degree <= 2 unchanged, otherwise
// replaced by quadratic terms over its variables and new ancillary ones whose
// minimum over the ancillary variables is the term (for c < 0 resp. c > 0).
template <class C>
void ReduceNegativeTerm(const Binary& key, C c, Poly<Binary, C>& result, Quadratizer& q);
template <class C>
void ReducePositiveTerm(const Binary& key, C c, Poly<Binary, C>& result, Quadratizer& q);

// ---- reduction of Ising polynomials to degree two --------------------------
// Letter of the result: the current IsingSymbol. `Quadratizer::method` is not
// read.
template <class C>
Poly<Ising, C> QuadratizeIsing(const Poly<Ising, C>& poly, Quadratizer& q);
template <class C>
void QuadratizeIsingTerm(const Ising& key, C c, Poly<Ising, C>& result, Quadratizer& q);

namespace detail {
// Keys of produced terms, normalised as the monomial constructors do (a
// collision, which the calling contract excludes, still yields a valid key).
template <class K>
inline K Key1(Index a) {
  return K::FromSorted(std::span<const Index>(&a, 1));
}
template <class K>
inline K Key2(Index a, Index b) {
  if (a != b) {
    const Index v[2] = {a < b ? a : b, a < b ? b : a};
    return K::FromSorted(v);
  }
  if constexpr (std::is_same_v<K, Binary>) {
    return Key1<K>(a);
  } else {
    return K{};
  }
}

// The loops over the degree that serve terms of degree 7 and above; they
// accept any degree >= 3 and agree with the fixed-degree bodies.
template <class C>
void ReduceNegativeTermGeneral(const Binary& key, C c, Poly<Binary, C>& result, Quadratizer& q);
template <class C>
void ReducePositiveTermGeneral(const Binary& key, C c, Poly<Binary, C>& result, Quadratizer& q);
template <class C>
void QuadratizeIsingTermGeneral(const Ising& key, C c, Poly<Ising, C>& result, Quadratizer& q);

// Integer factor times coefficient: one double multiplication, or a 32-bit
// product that raises std::overflow_error instead of wrapping.
template <class C>
inline C FactorTimes(std::int64_t factor, C c) {
  if constexpr (std::is_floating_point_v<C>) {
    return static_cast<double>(factor) * c;
  } else {
    std::int64_t r;
    if (__builtin_mul_overflow(factor, static_cast<std::int64_t>(c), &r) ||
        r < std::numeric_limits<C>::min() || r > std::numeric_limits<C>::max()) {
      ThrowCoefficientOverflow();
    }
    return static_cast<C>(r);
  }
}
}  // namespace detail

// The routine `q.method` selects for a binary polynomial: 1, 2 and 4 the
// substitution routines, every other value QuadratizeDefault.
template <class C>
Poly<Binary, C> QuadratizeBinary(const Poly<Binary, C>& poly, Quadratizer& q) {
  switch (q.method) {
    case 1: return QuadratizeMethod1(poly, q);
    case 2: return QuadratizeMethod2(poly, q);
    case 4: return QuadratizeMethod4(poly, q);
    default: return QuadratizeDefault(poly, q);
  }
}

// The penalty generator of a plain penalty constraint: the polynomial itself,
// reduced to degree two.
template <class K, class C>
Poly<K, C> PenaltyQuadratizer(const Poly<K, C>& poly, Quadratizer& q) {
  if constexpr (std::is_same_v<K, Binary>) {
    return QuadratizeBinary(poly, q);
  } else {
    return QuadratizeIsing(poly, q);
  }
}

#define LIBSORN_QUADRATIZE(C)                                                        \
  extern template Poly<Binary, C> QuadratizeDefault(const Poly<Binary, C>&, Quadratizer&); \
  extern template Poly<Binary, C> QuadratizeMethod1(const Poly<Binary, C>&, Quadratizer&); \
  extern template Poly<Binary, C> QuadratizeMethod2(const Poly<Binary, C>&, Quadratizer&); \
  extern template Poly<Binary, C> QuadratizeMethod4(const Poly<Binary, C>&, Quadratizer&); \
  extern template void ReduceNegativeTerm(const Binary&, C, Poly<Binary, C>&, Quadratizer&); \
  extern template void ReducePositiveTerm(const Binary&, C, Poly<Binary, C>&, Quadratizer&); \
  extern template void detail::ReduceNegativeTermGeneral(const Binary&, C, Poly<Binary, C>&, \
                                                         Quadratizer&);                      \
  extern template void detail::ReducePositiveTermGeneral(const Binary&, C, Poly<Binary, C>&, \
                                                         Quadratizer&);                      \
  extern template Poly<Ising, C> QuadratizeIsing(const Poly<Ising, C>&, Quadratizer&);      \
  extern template void QuadratizeIsingTerm(const Ising&, C, Poly<Ising, C>&, Quadratizer&); \
  extern template void detail::QuadratizeIsingTermGeneral(const Ising&, C, Poly<Ising, C>&, \
                                                          Quadratizer&);
LIBSORN_QUADRATIZE(double)
extern template Binary MapMonomialToLogical(std::span<const Index>, Quadratizer&);
extern template Ising MapMonomialToLogical(std::span<const Index>, Quadratizer&);
#define LIBSORN_LOGICAL(K, C)                                                           \
  extern template std::vector<Index> CollectVariableIndices(const Poly<K, C>&);         \
  extern template Poly<K, C> MapToLogicalIndices(const Poly<K, C>&, Quadratizer&);       \
  extern template bool MapsToItself(const Poly<K, C>&, const Quadratizer&);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_LOGICAL)
#undef LIBSORN_LOGICAL
LIBSORN_QUADRATIZE(std::int32_t)
#undef LIBSORN_QUADRATIZE

}  // namespace libsorn
