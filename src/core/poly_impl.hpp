#pragma once
// Member definitions of Poly. Included only by the few .cpp files that
// instantiate the four variants explicitly; everyone else includes poly.hpp.

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>

#include "core/checked_arith.hpp"
#include "core/interrupt.hpp"
#include "core/interruptible.hpp"
#include "core/large_tables.hpp"
#include "core/merge_term.hpp"
#include "core/poly.hpp"
#include "core/poly_sum.hpp"
#include "core/term_budget.hpp"

namespace libsorn::detail {

// Accumulator value type: sums with several contributions per key (products,
// substitution, Ising -> binary expansion, evaluation) are formed exactly in
// 64 bits for integer polynomials, so only a final coefficient that does not
// fit raises, not an intermediate partial sum.
template <class C>
using Wide = std::conditional_t<std::is_integral_v<C>, std::int64_t, C>;

template <class K, class C>
using AccumMap =
    boost::unordered_flat_map<K, Wide<C>, MonomialHasher, std::equal_to<K>, TableAllocator<std::pair<const K, Wide<C>>>>;

// Turns an accumulation into a term map, checking that every integer
// coefficient fits.
template <class K, class C>
typename Poly<K, C>::TermMap::Table FinishAccum(AccumMap<K, C>&& acc) {
  if constexpr (std::is_same_v<AccumMap<K, C>, typename Poly<K, C>::TermMap::Table>) {
    return std::move(acc);
  } else {
    for (const auto& [m, v] : acc) {
      if (!std::in_range<C>(v)) ThrowCoefficientOverflow();
    }
    typename Poly<K, C>::TermMap::Table out;
    out.reserve(acc.size());
    // The accumulation is discarded afterwards, so its keys may be moved out.
    InterruptPoll poll;
    for (auto& [m, v] : acc) {
      poll();
      out.emplace(std::move(const_cast<K&>(m)), static_cast<C>(v));
    }
    return out;
  }
}

// Small index buffer: inline for short lists, heap beyond.
class IndexBuffer {
 public:
  explicit IndexBuffer(std::size_t capacity) {
    if (capacity > inline_.size()) heap_.reserve(capacity);
  }
  void push_back(Index i) {
    if (heap_.capacity() != 0) {
      heap_.push_back(i);
    } else {
      inline_[n_++] = i;
    }
  }
  void clear() noexcept {
    n_ = 0;
    heap_.clear();
  }
  std::span<const Index> span() const noexcept {
    return heap_.capacity() != 0 ? std::span<const Index>(heap_) : std::span<const Index>(inline_.data(), n_);
  }

 private:
  std::array<Index, 8> inline_{};
  std::size_t n_ = 0;
  std::vector<Index> heap_;
};

// Calls f(subset, size) for every subset of the ascending index list m
// (subsets are ascending too). 2^d calls.
template <class K, class F>
void ForEachSubset(std::span<const Index> m, F&& f) {
  const std::size_t d = m.size();
  if (d >= 48) throw std::bad_alloc();  // 2^d terms can never be held
  IndexBuffer buf(d);
  const std::uint64_t count = std::uint64_t{1} << d;
  for (std::uint64_t mask = 0; mask < count; ++mask) {
    buf.clear();
    for (std::size_t j = 0; j < d; ++j) {
      if (mask & (std::uint64_t{1} << j)) buf.push_back(m[j]);
    }
    f(K::FromSorted(buf.span()), static_cast<unsigned>(std::popcount(mask)));
  }
}

// Merges c * prod over m of (1 +- s_v)/2 into an Ising accumulation.
template <class Map>
void ExpandBinaryMonomial(Map& acc, const Binary& m, double c, bool ascending) {
  const double scale = std::ldexp(1.0, -static_cast<int>(m.size()));
  if (IsZeroCoef(scale)) return;  // every term of the expansion counts as zero
  ForEachSubset<Ising>(m.indices(), [&](Ising&& s, unsigned size) {
    const double coef = (ascending || size % 2 == 0) ? scale : -scale;
    MergeTerm(acc, std::move(s), coef * c);
  });
}

// Merges c * prod over m of (2q_v - 1) or (1 - 2q_v) into a binary
// accumulation; all expansion coefficients are signed powers of two.
template <class Map, class V>
void ExpandIsingMonomial(Map& acc, const Ising& m, V c, bool ascending) {
  const std::size_t d = m.size();
  ForEachSubset<Binary>(m.indices(), [&](Binary&& b, unsigned size) {
    const bool negative = ascending ? ((d - size) % 2 != 0) : (size % 2 != 0);
    if constexpr (std::is_floating_point_v<V>) {
      const double coef = std::ldexp(negative ? -1.0 : 1.0, static_cast<int>(size));
      MergeTerm(acc, std::move(b), coef * c);
    } else {
      if (size >= 62) ThrowCoefficientOverflow();
      const std::int64_t coef = negative ? -(std::int64_t{1} << size) : (std::int64_t{1} << size);
      MergeTerm(acc, std::move(b), CheckedMul<std::int64_t>(coef, c));
    }
  });
}

// True when every term has degree 0 or 1.
template <class Map>
bool AllDegreeAtMostOne(const Map& terms) {
  for (const auto& [m, c] : terms) {
    if (m.size() > 1) return false;
  }
  return true;
}

// The square of a polynomial of degree <= 1 (the penalties of linear
// constraints). Each key receives exactly the contributions, in exactly the
// order, that the general double loop gives it, so every coefficient is
// bit-identical; what is saved is the mirrored half of the n^2 products,
// the general monomial product and the rehashes (the result size is known).
//
// Walking the term list in map order with positions k <= l: pair (k, l) of
// two variables gets c_k c_l and then c_l c_k, nothing else. A variable at k
// gets, in the general loop's order, the contributions of (k, k) (binary
// only: x x = x), (k, c) and (c, k) where c is the constant's position; the
// mirrored (c, k) with k < c is applied when the walk reaches c, before the
// constant's own row, as the general loop does. The constant gets (c, c),
// and for Ising every (k, k) in order.
template <class K, class C>
AccumMap<K, C> LinearSquareAccum(const typename Poly<K, C>::TermMap& a) {
  using V = Wide<C>;
  constexpr bool kIsing = K::kIsIsing;
  std::vector<std::pair<Index, V>> t;  // variable (or the constant: index unused), coefficient
  t.reserve(a.size());
  std::size_t cpos = a.size();  // position of the constant, a.size() when absent
  for (const auto& [m, c] : a) {
    if (m.empty()) cpos = t.size();
    t.emplace_back(m.empty() ? Index{0} : m[0], static_cast<V>(c));
  }
  const std::size_t n = t.size();
  const std::size_t vars = cpos < n ? n - 1 : n;
  AccumMap<K, C> acc;
  acc.reserve(vars * (vars - (vars != 0)) / 2 + vars + 1);
  const auto key1 = [](Index i) { return K::FromSorted(std::span<const Index>(&i, 1)); };
  const auto key2 = [](Index i, Index j) {
    const Index v[2] = {i < j ? i : j, i < j ? j : i};
    return K::FromSorted(std::span<const Index>(v, 2));
  };
  const V c0 = cpos < n ? t[cpos].second : V{};
  // The loops read only the private list t, so the checks for Ctrl-C (one a
  // row, counted by its length) cannot meet a changed operand.
  InterruptPoll poll;
  for (std::size_t k = 0; k < n; ++k) {
    poll(n - k);
    const auto [ik, ck] = t[k];
    if (k == cpos) {
      // The constant's row: first the mirrored (c, l) of the variables before it.
      for (std::size_t l = 0; l < k; ++l) MergeTerm(acc, key1(t[l].first), c0 * t[l].second);
      MergeTerm(acc, K{}, c0 * c0);
      for (std::size_t l = k + 1; l < n; ++l) {
        const V p = c0 * t[l].second;
        K key = key1(t[l].first);
        MergeTerm(acc, key, p);
        MergeTerm(acc, std::move(key), p);
      }
      continue;
    }
    // (k, k): x x = x (binary), s s = 1 (Ising).
    if constexpr (kIsing) {
      MergeTerm(acc, K{}, ck * ck);
    } else {
      MergeTerm(acc, key1(ik), ck * ck);
    }
    for (std::size_t l = k + 1; l < n; ++l) {
      if (l == cpos) {
        MergeTerm(acc, key1(ik), ck * c0);  // (k, c); (c, k) follows in the constant's row
        continue;
      }
      const V p = ck * t[l].second;
      if (IsZeroCoef(p)) continue;  // both contributions are ignored
      // c_k c_l, then c_l c_k (the same value): the key is new (distinct
      // variables give distinct pairs) and the sum 2p is never zero; the
      // checked sum raises where the second merge would.
      acc.emplace(key2(ik, t[l].first), CheckedAdd(p, p));
    }
  }
  return acc;
}

// Products of at least this many pairs announce their merges' places ahead
// (their table is far beyond the caches; below, the window costs more than
// it saves).
inline constexpr std::size_t kWindowedProductPairs = std::size_t{1} << 21;

// The product of a and b merged into acc, for products of a million pairs
// and more: the merges, in order, go through a window that announces their
// places ahead, a growth of the table checks for Ctrl-C on the way
// (MergeTermStepwise), and an interrupted product's terms go apart.
template <class K, class C>
[[gnu::noinline]] void LargeProductInto(AccumMap<K, C>& acc, const typename Poly<K, C>::TermMap& a,
                                        const typename Poly<K, C>::TermMap& b) {
  InterruptPoll poll;
  MergeWindow<K, Wide<C>> window;
  const bool ahead = a.size() * b.size() >= kWindowedProductPairs;
  const auto merge_now = [&acc, &poll](K&& m, Wide<C> v) { MergeTermStepwise(acc, std::move(m), v, poll); };
  ReleaseOnThrow(
      [&] {
        for (const auto& [m1, c1] : a) {
          for (const auto& [m2, c2] : b) {
            poll();
            // An int32 x int32 product always fits in 64 bits.
            const Wide<C> v = static_cast<Wide<C>>(c1) * static_cast<Wide<C>>(c2);
            if (ahead) {
              window.Push(acc, m1 * m2, v, merge_now);
            } else {
              merge_now(m1 * m2, v);
            }
          }
        }
        window.Flush(merge_now);
      },
      acc);
}

template <class K, class C>
AccumMap<K, C> ProductAccum(const typename Poly<K, C>::TermMap& given_a, const typename Poly<K, C>::TermMap& given_b) {
  using TermMap = typename Poly<K, C>::TermMap;
  AccumMap<K, C> acc;
  if (given_a.empty() || given_b.empty()) return acc;
  // A square (also of two copies of one polynomial, which share their table).
  const bool square = &given_a == &given_b || given_a.SharesTableWith(given_b);
  if (square && given_a.size() > 2 && AllDegreeAtMostOne(given_a)) {
    return LinearSquareAccum<K, C>(given_a);
  }
  const std::uint64_t pairs = given_a.size() >= (std::uint64_t{1} << 32) / given_b.size()
                                  ? std::uint64_t{1} << 32
                                  : std::uint64_t{given_a.size()} * given_b.size();
  std::optional<TermMap> keep_a, keep_b;
  const TermMap& a = Steady(given_a, keep_a, pairs);
  const TermMap& b = Steady(given_b, keep_b, pairs);
  if (pairs >= kStepwiseGrowthTerms) {
    LargeProductInto<K, C>(acc, a, b);
    return acc;
  }
  InterruptPoll poll;
  for (const auto& [m1, c1] : a) {
    for (const auto& [m2, c2] : b) {
      poll();
      // An int32 x int32 product always fits in 64 bits.
      MergeTerm(acc, m1 * m2, static_cast<Wide<C>>(c1) * static_cast<Wide<C>>(c2));
    }
  }
  return acc;
}

// A product of a few pairs of double terms accumulates straight in a term
// store: filled from empty it visits its terms exactly as the accumulation
// table would, and a result of one or two terms never allocates. False (and
// nothing done) for other products.
inline constexpr std::size_t kStoreProductPairs = 8;

template <class K, class C>
bool SmallProduct(typename Poly<K, C>::TermMap& out, const typename Poly<K, C>::TermMap& a,
                  const typename Poly<K, C>::TermMap& b) {
  if constexpr (kIsIntegerCoef<C>) {
    return false;
  } else {
    if (a.size() * b.size() > kStoreProductPairs) return false;
    for (const auto& [m1, c1] : a) {
      for (const auto& [m2, c2] : b) MergeTerm(out, m1 * m2, c1 * c2);
    }
    return true;
  }
}

}  // namespace libsorn::detail

namespace libsorn {

// ---- constants and scratch ---------------------------------------------------

namespace detail {
// A load-time constant polynomial: the default letter of its variant and
// the constant term c (none for 0, by the merge rule).
template <class P>
P ConstantAtLoad(typename P::Coef c) {
  P p;
  p.set_symbol(P::Traits::is_binary ? kDefaultBinaryPolySymbol : kDefaultIsingSymbol);
  p.AddTerm(typename P::Key{}, c);
  return p;
}
}  // namespace detail

template <class K, class C>
const Poly<K, C>& Poly<K, C>::Zero() {
  static const Poly zero = detail::ConstantAtLoad<Poly>(C{0});
  return zero;
}

template <class K, class C>
const Poly<K, C>& Poly<K, C>::One() {
  static const Poly one = detail::ConstantAtLoad<Poly>(C{1});
  return one;
}


// ---- access --------------------------------------------------------------------

template <class K, class C>
void Poly<K, C>::AddTerm(const K& m, C c) {
  if (IsZeroCoef(c)) return;
  detail::MergeIntoStore(Mut(), m, c);
}

template <class K, class C>
void Poly<K, C>::AddTerm(K&& m, C c) {
  if (IsZeroCoef(c)) return;
  detail::MergeIntoStore(Mut(), std::move(m), c);
}

template <class K, class C>
double Poly<K, C>::Constant() const
  requires(kIsBinary && !kIsInteger)
{
  return Coefficient(K{});
}

// ---- additive arithmetic --------------------------------------------------

template <class K, class C>
template <bool kSubtract, class Step>
Poly<K, C>& Poly<K, C>::MergeAll(const Poly& other, Step step) {
  if (&other == this) {
    // Never walk a map while changing it: merge from a copy.
    const Poly copy(other);
    return MergeAll<kSubtract>(copy, step);
  }
  if (other.empty()) return *this;
  TermMap& dst = Mut();
  // With checks on the way (any Step but NoStep), a merge makes a long
  // growth of the table itself.
  constexpr bool kChecks = !std::is_same_v<Step, NoStep>;
  static_assert(!(kChecks && kSubtract));
  [[maybe_unused]] std::size_t done = 0;  // merges made, for the undo of a refused integer sum
  const auto merge = [&](const auto& t) {
    if constexpr (kChecks) {
      step();
      detail::MergeIntoStoreStepwise(dst, t.first, t.second, step);
    } else {
      detail::MergeIntoStore<kSubtract>(dst, t.first, t.second);
    }
    if constexpr (kIsInteger) ++done;
  };
  if constexpr (kIsInteger) {
    try {
      ForEachTermAhead(dst, other.terms(), merge);
    } catch (const std::overflow_error&) {
      // Undo the merges made so far; each undo restores a value that fitted.
      for (const auto& [m, c] : other.terms()) {
        if (done-- == 0) break;
        step();
        detail::MergeIntoStore<!kSubtract>(dst, m, c);
      }
      throw;
    }
  } else {
    ForEachTermAhead(dst, other.terms(), merge);
  }
  terms_.ShrinkToInline();  // cancellations may leave room for the inline form
  return *this;
}

template <class K, class C>
template <class Step>
Poly<K, C>& Poly<K, C>::AddStepwise(const Poly& other, Step step) {
  return MergeAll<false>(other, step);
}

template <class K, class C>
Poly<K, C>& Poly<K, C>::operator+=(const K& key) {
  detail::MergeTerm(Mut(), key, C{1});
  return *this;
}

template <class K, class C>
Poly<K, C>& Poly<K, C>::operator+=(K&& key) {
  detail::MergeTerm(Mut(), std::move(key), C{1});
  return *this;
}

template <class K, class C>
Poly<K, C>& Poly<K, C>::operator+=(const Poly& other) {
  return MergeAll<false>(other, NoStep{});
}

template <class K, class C>
Poly<K, C>& Poly<K, C>::operator+=(const Poly<Binary, std::int32_t>& other)
  requires(kIsBinary && !kIsInteger)
{
  if (other.empty()) return *this;
  TermMap& dst = Mut();
  for (const auto& [m, c] : other.terms()) detail::MergeTerm(dst, m, static_cast<double>(c));
  return *this;
}

template <class K, class C>
Poly<K, C>& Poly<K, C>::operator+=(C constant) {
  if (!IsZeroCoef(constant)) detail::MergeTerm(Mut(), K{}, constant);
  return *this;
}

template <class K, class C>
Poly<K, C>& Poly<K, C>::operator-=(const Poly& other) {
  return MergeAll<true>(other, NoStep{});
}

template <class K, class C>
Poly<K, C>& Poly<K, C>::operator-=(C constant) {
  if (!IsZeroCoef(constant)) detail::MergeTerm<true>(Mut(), K{}, constant);
  return *this;
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator+(const Poly& b) const& {
  Poly r(*this);
  r += b;
  return r;
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator+(const Poly& b) && {
  *this += b;
  return std::move(*this);
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator-(const Poly& b) const& {
  Poly r(*this);
  r -= b;
  r.symbol_ = b.symbol_;
  return r;
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator-(const Poly& b) && {
  *this -= b;
  symbol_ = b.symbol_;
  return std::move(*this);
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator-(Poly&& b) const& {
  if (&b == this) return Poly(*this) - b;
  if (!b.TryNegate()) return *this - std::as_const(b);
  try {
    b += *this;
  } catch (...) {
    b.Negate();  // give the operand back as it was
    throw;
  }
  return std::move(b);
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator-(Poly&& b) && {
  *this -= b;
  return std::move(*this);
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator+(C constant) const {
  Poly r(*this);
  r += constant;
  return r;
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator-(C constant) const {
  Poly r(*this);
  r -= constant;
  return r;
}

template <class K, class C>
Poly<K, C> Poly<K, C>::SubtractedFrom(C constant) const& {
  Poly r;
  r.symbol_ = symbol_;
  r.Reserve(size() + 1);
  r += constant;
  const auto negatable = [](const auto& t) { return detail::CanNegate(t.second); };
  if (kIsInteger && !std::ranges::all_of(terms(), negatable)) {
    r -= *this;  // the merge rule's exact handling of the most negative integer
  } else {
    // r is new: an interrupted call leaves nothing behind.
    std::optional<Poly> keep;
    const Poly& self = Steady(*this, keep, size());
    WithPollFor(self.size(), [&](auto step) { r.AddTermsOf(self, [](C c) { return -c; }, step); });
    r.terms_.ShrinkToInline();
  }
  return r;
}

template <class K, class C>
Poly<K, C> Poly<K, C>::SubtractedFrom(C constant) && {
  if (!TryNegate()) return std::as_const(*this).SubtractedFrom(constant);
  try {
    *this += constant;
  } catch (...) {
    Negate();
    throw;
  }
  return std::move(*this);
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator-() const& {
  Poly r(*this);
  r.Negate();
  return r;
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator-() && {
  Negate();
  return std::move(*this);
}

template <class K, class C>
bool Poly<K, C>::TryNegate() {
  if constexpr (kIsInteger) {
    for (const auto& [m, c] : terms()) {
      if (!detail::CanNegate(c)) return false;
    }
  }
  for (auto& [m, c] : Mut()) c = -c;
  return true;
}

template <class K, class C>
void Poly<K, C>::Negate() {
  if (!TryNegate()) ThrowCoefficientOverflow();
}

// ---- products and powers -------------------------------------------------------

template <class K, class C>
Poly<K, C>& Poly<K, C>::operator*=(const Poly& other) {
  // The product is built apart from both operands, so p *= p is fine.
  if (TermMap small; detail::SmallProduct<K, C>(small, terms(), other.terms())) {
    terms_ = std::move(small);
    return *this;
  }
  SetTable(detail::FinishAccum<K, C>(detail::ProductAccum<K, C>(terms(), other.terms())));
  return *this;
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator*(const Poly& b) const {
  Poly r;
  if (detail::SmallProduct<K, C>(r.terms_, terms(), b.terms())) return r;
  r.SetTable(detail::FinishAccum<K, C>(detail::ProductAccum<K, C>(terms(), b.terms())));
  return r;
}

template <class K, class C>
Poly<K, C> Poly<K, C>::Pow(std::uint64_t exponent) const {
  if (exponent == 0) return One();
  // Repeated squaring: the product of the squares p^(2^k) for the set bits
  // k of the exponent. Every power formed is one that repeated
  // multiplication forms too, so no new overflow can arise. Once a square
  // equals its base (idempotent, as binary variables and their products
  // are) or is 1 (as spins and their products give), all higher squares are
  // known and the loop ends.
  Poly r = One();
  Poly base(*this);
  for (;;) {
    if (exponent & 1) r *= base;
    exponent >>= 1;
    if (exponent == 0 || r.empty()) break;
    CheckInterrupt();
    Poly square = base * base;
    if (square == base) {
      r *= base;  // some bit is still set
      break;
    }
    if (square == One()) break;  // the remaining factors are all 1
    base = std::move(square);
  }
  r.set_symbol(symbol());
  return r;
}

// ---- scalar multiplication and division ------------------------------------

template <class K, class C>
Poly<K, C> Poly<K, C>::operator*(std::int32_t k) const {
  Poly r;
  if (k == 0 || empty()) return r;
  auto& rt = r.Mut();
  rt.reserve(size());
  std::optional<Poly> keep;
  const Poly& self = Steady(*this, keep, size());
  InterruptPoll poll;
  for (const auto& [m, c] : self.terms()) {
    poll();
    if constexpr (kIsInteger) {
      detail::MergeTerm(rt, m, detail::CheckedMul(c, k));
    } else {
      detail::MergeTerm(rt, m, c * static_cast<double>(k));
    }
  }
  return r;
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator*(double k) const
  requires(!kIsInteger)
{
  Poly r;
  // A NaN factor is no zero: every product is NaN and stays, as in *=.
  if (IsZeroCoef(k) || empty()) return r;
  auto& rt = r.Mut();
  rt.reserve(size());
  for (const auto& [m, c] : terms()) detail::MergeTerm(rt, m, c * k);
  return r;
}

template <class K, class C>
Poly<K, C>& Poly<K, C>::operator*=(C k) {
  if (IsZeroCoef(k)) {
    terms_.Reset();
    return *this;
  }
  if (k == C{1} || empty()) return *this;
  if constexpr (kIsInteger) {
    for (const auto& [m, c] : terms()) (void)detail::CheckedMul(c, k);  // all or nothing
  }
  bool any_zero = false;
  for (auto& [m, c] : Mut()) {
    c = c * k;
    any_zero |= IsZeroCoef(c);
  }
  if (any_zero) {
    Mut().EraseIf([](const auto& e) { return IsZeroCoef(e.second); });
    terms_.ShrinkToInline();
  }
  return *this;
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator/(C k) const {
  if (k == C{0}) throw ZeroDivisionError(kDivisionByZeroMessage);
  Poly r;
  if (empty()) return r;
  TermMap& rt = r.Mut();
  rt.reserve(size());
  for (const auto& [m, c] : terms()) {
    if constexpr (kIsInteger) {
      if (k == -1 && !detail::CanNegate(c)) ThrowCoefficientOverflow();
    }
    detail::MergeTerm(rt, m, static_cast<C>(c / k));
  }
  return r;
}

template <class K, class C>
Poly<K, C>& Poly<K, C>::operator/=(C k) {
  if (k == C{0}) throw ZeroDivisionError(kDivisionByZeroMessage);
  if constexpr (kIsInteger) {
    if (k == -1 && !TryNegate()) ThrowCoefficientOverflow();
    if (k == -1) return *this;
  }
  bool any_zero = false;
  for (auto& [m, c] : Mut()) {
    c = static_cast<C>(c / k);
    any_zero |= IsZeroCoef(c);
  }
  if (any_zero) {
    Mut().EraseIf([](const auto& e) { return IsZeroCoef(e.second); });
    terms_.ShrinkToInline();
  }
  return *this;
}

template <class K, class C>
Poly<K, double> Poly<K, C>::operator/(double k) const
  requires(kIsInteger)
{
  if (k == 0.0) throw ZeroDivisionError(kDivisionByZeroMessage);
  Poly<K, double> r;
  if (empty()) return r;
  auto& rt = r.Mut();
  rt.reserve(size());
  for (const auto& [m, c] : terms()) detail::MergeTerm(rt, m, static_cast<double>(c) / k);
  return r;
}

template <class K, class C>
Poly<K, C>& Poly<K, C>::AssignTruncated(const Poly<K, double>& other)
  requires(kIsInteger)
{
  typename TermMap::Table fresh;
  fresh.reserve(other.size());
  for (const auto& [m, c] : other.terms()) detail::MergeTerm(fresh, m, ToCoef<C>(c));
  SetTable(std::move(fresh));
  return *this;
}

// ---- logical operations ----------------------------------------------------------

// The logical operators make several passes that poll (see Steady in
// core/interrupt.hpp): all of them read the operands as they were when the
// operator began, through copies made then.
template <class K, class C>
Poly<K, C> Poly<K, C>::operator|(const Poly& given_b) const
  requires(kIsBinary)
{
  const Poly a(*this), b(given_b);
  Poly s;
  s += a;
  s += b;
  Poly p = a * b;
  return std::move(s) - std::move(p);
}

template <class K, class C>
Poly<K, C> Poly<K, C>::operator^(const Poly& given_b) const
  requires(kIsBinary)
{
  const Poly a(*this), b(given_b);
  Poly s;
  s += a;
  s += b;
  const Poly p = (a * 2) * b;
  return std::move(s) - p;
}

namespace detail {
// self = start + p, all or nothing: the sum is made in p (interruptibly), so
// self changes only once it is complete; `start` is self's value when the
// step began.
template <class P>
P& AssignSum(P& self, const P& start, P&& p) {
  AddInterruptibly(p, start);
  p.set_symbol(self.symbol());
  return self = std::move(p);
}
}  // namespace detail

template <class K, class C>
Poly<K, C>& Poly<K, C>::OrAssign(const Poly& given_b)
  requires(kIsBinary)
{
  const Poly a(*this), b(given_b);
  CheckSetResultBudget(a, b);
  return detail::AssignSum(*this, a, a.SubtractedFrom(C{1}) * b);
}

template <class K, class C>
Poly<K, C>& Poly<K, C>::XorAssign(const Poly& given_b)
  requires(kIsBinary)
{
  const Poly a(*this), b(given_b);
  CheckSetResultBudget(a, b);
  return detail::AssignSum(*this, a, ((a * 2).SubtractedFrom(C{1})) * b);
}

// ---- evaluation and substitution ---------------------------------------------

namespace detail {

template <class C, class Map, class Lookup>
C EvaluateTerms(const Map& terms, Lookup&& value_of) {
  Wide<C> sum{};
  for (const auto& [m, c] : terms) {
    std::int64_t prod = 1;
    for (const Index i : m) prod = CheckedMul<std::int64_t>(prod, value_of(i));
    if constexpr (std::is_integral_v<C>) {
      sum = CheckedAdd<std::int64_t>(sum, CheckedMul<std::int64_t>(c, prod));
    } else {
      sum += c * static_cast<double>(prod);
    }
  }
  if constexpr (std::is_integral_v<C>) {
    if (!std::in_range<C>(sum)) ThrowCoefficientOverflow();
    return static_cast<C>(sum);
  } else {
    return sum;
  }
}

template <class Map>
std::int32_t MapValue(const Map& values, typename Map::key_type i) {
  auto it = values.find(i);
  if (it == values.end()) throw std::out_of_range("unordered_map::at");
  return it->second;
}

}  // namespace detail

template <class K, class C>
C Poly<K, C>::Evaluate(std::span<const std::int32_t> values) const {
  return detail::EvaluateTerms<C>(terms(), [&](Index i) -> std::int32_t {
    if (i >= values.size()) throw std::out_of_range("list size is too small");
    return values[i];
  });
}

template <class K, class C>
C Poly<K, C>::Evaluate(const IndexValueMap& values) const {
  return detail::EvaluateTerms<C>(terms(), [&](Index i) { return detail::MapValue(values, i); });
}

template <class K, class C>
C Poly<K, C>::Evaluate(const NumberValueMap& values) const {
  return detail::EvaluateTerms<C>(terms(), [&](Index i) { return detail::MapValue(values, i); });
}

template <class K, class C>
std::pair<K, std::int64_t> Poly<K, C>::SubstituteTerm(const K& m, const IndexValueMap& values) {
  std::int64_t factor = 1;
  detail::IndexBuffer rest(m.size());
  for (const Index i : m) {
    auto it = values.find(i);
    if (it == values.end()) {
      rest.push_back(i);
    } else {
      factor = detail::CheckedMul<std::int64_t>(factor, it->second);
    }
  }
  return {K::FromSorted(rest.span()), factor};
}

template <class K, class C>
Poly<K, C> Poly<K, C>::Substitute(const IndexValueMap& values) const {
  // Read through a copy (one shared table): the check for Ctrl-C may run a
  // Python signal handler that changes this polynomial.
  const Poly walk(*this);
  detail::AccumMap<K, C> acc;
  acc.reserve(walk.size());
  InterruptPoll poll;
  for (const auto& [m, c] : walk.terms()) {
    poll();
    auto [rest, factor] = SubstituteTerm(m, values);
    if constexpr (kIsInteger) {
      detail::MergeTerm(acc, std::move(rest), detail::CheckedMul<std::int64_t>(c, factor));
    } else {
      detail::MergeTerm(acc, std::move(rest), c * static_cast<double>(factor));
    }
  }
  Poly r;
  r.SetTable(detail::FinishAccum<K, C>(std::move(acc)));
  return r;
}

// ---- conversions --------------------------------------------------------------------

template <class K, class C>
Poly<Ising, double> Poly<K, C>::ToIsing(bool ascending) const
  requires(kIsBinary && !kIsInteger)
{
  Poly<Ising, double> r;
  for (const auto& [m, c] : terms()) detail::ExpandBinaryMonomial(r.Mut(), m, c, ascending);
  return r;
}

template <class K, class C>
Poly<Binary, C> Poly<K, C>::ToBinary(bool ascending) const
  requires(kIsIsing)
{
  detail::AccumMap<Binary, C> acc;
  for (const auto& [m, c] : terms()) {
    detail::ExpandIsingMonomial(acc, m, static_cast<detail::Wide<C>>(c), ascending);
  }
  Poly<Binary, C> r;
  r.SetTable(detail::FinishAccum<Binary, C>(std::move(acc)));
  return r;
}

template <class K>
Poly<K, std::int32_t> ToIntPoly(const Poly<K, double>& p) {
  Poly<K, std::int32_t> r;
  r.Reserve(p.size());
  for (const auto& [m, c] : p) r.AddTerm(m, ToCoef<std::int32_t>(c));
  return r;
}

template <class K>
Poly<K, double> ToDoublePoly(const Poly<K, std::int32_t>& p, double k) {
  Poly<K, double> r;
  if (IsZeroCoef(k) || p.empty()) return r;
  r.Reserve(p.size());
  for (const auto& [m, c] : p) r.AddTerm(m, k * static_cast<double>(c));
  return r;
}

template <class C>
Poly<Binary, C> IsingMonomialToBinary(const Ising& m, bool ascending) {
  return Poly<Ising, C>{{m, C{1}}}.ToBinary(ascending);
}

// ---- sums of many polynomials ----------------------------------------------

template <class P>
struct PolySum<P>::WideTerms {
  detail::AccumMap<K, C> terms;
};

template <class P>
PolySum<P>::PolySum() = default;
template <class P>
PolySum<P>::PolySum(P start) : sum_(std::move(start)) {}
template <class P>
PolySum<P>::PolySum(PolySum&&) noexcept = default;
template <class P>
PolySum<P>& PolySum<P>::operator=(PolySum&&) noexcept = default;
template <class P>
PolySum<P>::~PolySum() = default;

template <class P>
std::size_t PolySum<P>::size() const noexcept {
  return wide_ ? wide_->terms.size() : sum_.size();
}

template <class P>
void PolySum<P>::Widen() {
  room_ = kNoRoom;  // from now on += takes the way of AddChecking
  wide_ = std::make_unique<WideTerms>();
  wide_->terms.reserve(sum_.size() * 2);
  InterruptPoll poll;  // sum_ is this sum's own: no Python code reaches it
  for (const auto& [m, c] : sum_) {
    poll();
    wide_->terms.emplace(m, c);
  }
  const char letter = sum_.symbol();
  sum_ = P();
  sum_.set_symbol(letter);
}

template <class P>
void PolySum<P>::Merge(const P& p) {
  const auto n = static_cast<std::ptrdiff_t>(p.size());
  if ((room_ -= n + 1) < 0) [[unlikely]] return AddChecking(p);
  if constexpr (P::kIsInteger) {
    // A refused += leaves the partial sum as it was.
    try {
      sum_ += p;
    } catch (const std::overflow_error&) {
      Widen();
      AddChecking(p);
    }
  } else {
    sum_ += p;
  }
}

template <class P>
void PolySum<P>::AddChecking(const P& given) {
  const std::size_t n = given.size();
  if (!MayPoll(n) && !(wide_ ? detail::MayGrowLong(wide_->terms, n) : detail::MayGrowLong(sum_.terms(), n))) {
    Add(given, NoStep{});
  } else {
    const P p = given;  // read through a copy (see Steady)
    InterruptPoll poll;
    Add(p, [&poll] { poll(); });
  }
  CheckInterrupt();  // after the merge: `given` is not read again
  // A table that may grow long grows when full: until then its room. The
  // sum in 64 bits takes this way throughout.
  const std::size_t load = sum_.terms().max_load(), size = sum_.size();
  room_ = wide_ ? kNoRoom
                : static_cast<std::ptrdiff_t>(load >= detail::kStepwiseGrowthTerms
                                                  ? std::min<std::size_t>(InterruptPoll::kEvery, load - size)
                                                  : InterruptPoll::kEvery);
}

template <class P>
template <class Step>
inline void PolySum<P>::Add(const P& p, Step&& step) {
  constexpr bool kChecks = !std::is_same_v<std::remove_cvref_t<Step>, NoStep>;
  if (!wide_) {
    const auto add = [&] {
      if constexpr (kChecks) {
        sum_.AddStepwise(p, step);
      } else {
        sum_ += p;
      }
    };
    if constexpr (!P::kIsInteger) {
      add();
      return;
    } else {
      // A refused += leaves the partial sum as it was.
      try {
        add();
        return;
      } catch (const std::overflow_error&) {
        Widen();
      }
    }
  }
  for (const auto& [m, c] : p) {
    if constexpr (kChecks) {
      step();
      detail::MergeTermStepwise(wide_->terms, m, static_cast<detail::Wide<C>>(c), step);
    } else {
      detail::MergeTerm(wide_->terms, m, static_cast<detail::Wide<C>>(c));
    }
  }
}

template <class P>
void PolySum<P>::AddTerm(K&& m, C c) {
  --room_;  // one term more before += checks
  if (!wide_) {
    if constexpr (!P::kIsInteger) {
      sum_.AddTerm(std::move(m), c);
      return;
    } else {
      // A refused merge happens on a key already present: m is not moved.
      try {
        sum_.AddTerm(std::move(m), c);
        return;
      } catch (const std::overflow_error&) {
        Widen();
      }
    }
  }
  detail::MergeTerm(wide_->terms, std::move(m), static_cast<detail::Wide<C>>(c));
}

template <class P>
void PolySum<P>::AddWideTerm(K&& m, Wide c) {
  if constexpr (P::kIsInteger) {
    if (!wide_ && std::in_range<C>(c)) {
      AddTerm(std::move(m), static_cast<C>(c));
      return;
    }
    if (!wide_) Widen();
    detail::MergeTerm(wide_->terms, std::move(m), c);
  } else {
    AddTerm(std::move(m), c);
  }
}

template <class P>
void PolySum<P>::AddProduct(std::span<const P* const> factors) {
  if constexpr (P::kIsInteger) {
    // Most products fit and are formed as usual; one whose coefficient (or
    // partial product) leaves 32 bits is formed again in 64 bits.
    std::optional<P> product;
    try {
      product.emplace(detail::ProductOf(factors));
    } catch (const std::overflow_error&) {
    }
    if (product) {
      *this += *product;
      // Most are a few terms, freed here at once.
      if (product->size() >= kReleaseApartTerms) Release(std::move(*product));
      return;
    }
    // The factors are read through copies (see Steady): the loop polls.
    const std::vector<P> copies = [&] {
      std::vector<P> v;
      v.reserve(factors.size());
      for (const P* f : factors) v.push_back(*f);
      return v;
    }();
    InterruptPoll poll;
    detail::AccumMap<K, C> acc;
    acc.emplace(K{}, Wide{1});
    for (const P& f : copies) {
      detail::AccumMap<K, C> next;
      for (const auto& [m1, c1] : acc) {
        for (const auto& [m2, c2] : f) {
          poll();
          detail::MergeTerm(next, m1 * m2, detail::CheckedMul<Wide>(c1, Wide{c2}));
        }
      }
      acc = std::move(next);
    }
    if (!wide_) Widen();
    for (const auto& [m, v] : acc) {
      poll();
      detail::MergeTermStepwise(wide_->terms, m, v, poll);
    }
  } else {
    *this += detail::ProductOf(factors);
  }
}

template <class P>
P PolySum<P>::Take() && {
  if (!wide_) return std::move(sum_);
  InterruptPoll poll;
  if constexpr (P::kIsInteger) {
    for (const auto& [m, v] : wide_->terms) {
      poll();
      if (!std::in_range<C>(v)) ThrowCoefficientOverflow();
    }
  }
  P out;
  out.set_symbol(sum_.symbol());
  out.Reserve(wide_->terms.size());
  // The table is dropped afterwards, so its keys may be moved out.
  for (auto& [m, v] : wide_->terms) {
    poll();
    out.AddTerm(std::move(const_cast<K&>(m)), static_cast<C>(v));
  }
  wide_.reset();
  return out;
}

}  // namespace libsorn

