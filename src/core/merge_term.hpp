#pragma once
// The merge rule of polynomial terms, in a header of its own so that code
// building a term table outside the Poly members keeps the same rule.

#include <cmath>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/checked_arith.hpp"
#include "core/poly.hpp"

namespace libsorn::detail {

// What a merge did with its key and value: nothing (a zero value), took the
// key (an absent key inserted), or added the value to a term there, which
// may have cancelled.
enum class Merged { kNothing, kInserted, kAdded, kCancelled };

// The merge rule, used by every operation that adds a coefficient into a map:
// a zero incoming value changes nothing; an absent key is inserted; otherwise
// the sum replaces the stored value, and a zero sum erases the entry. With
// kSubtract the value is subtracted instead. An integer overflow throws before
// the map is touched. With kKeepCancelled a zero sum stays in the map as an
// exact zero (which the next value merged into it replaces, as an insert
// would), for a builder that drops zeros once at the end: a key that cancels
// and comes back is then not built anew.
template <bool kSubtract = false, bool kKeepCancelled = false, class Map, class KeyArg, class V>
inline Merged MergeTerm(Map& terms, KeyArg&& m, V c) {
  if (IsZeroCoef(c)) return Merged::kNothing;
  V add = c;
  if constexpr (kSubtract) {
    if (!CanNegate(c)) {  // -c does not fit, d - c may
      auto it = terms.find(m);
      if (it == terms.end()) ThrowCoefficientOverflow();
      const V s = CheckedSub(it->second, c);
      if (IsZeroCoef(s)) {
        terms.erase(it);
        return Merged::kCancelled;
      }
      it->second = s;
      return Merged::kAdded;
    }
    add = -c;
  }
  auto [it, inserted] = terms.try_emplace(std::forward<KeyArg>(m), add);
  if (inserted) return Merged::kInserted;
  const V s = CheckedAdd(it->second, add);
  if (!IsZeroCoef(s)) {
    it->second = s;
    return Merged::kAdded;
  }
  if constexpr (kKeepCancelled) {
    it->second = V{};
  } else {
    terms.erase(it);
  }
  return Merged::kCancelled;
}

// MergeTerm into a term store: straight into its table when it has one,
// which the store's own insertion would reach after its checks of form.
template <bool kSubtract = false, class K, class C, class KeyArg, class V>
inline Merged MergeIntoStore(TermStore<K, C>& s, KeyArg&& m, V c) {
  if (auto* t = s.table()) return MergeTerm<kSubtract>(*t, std::forward<KeyArg>(m), c);
  return MergeTerm<kSubtract>(s, std::forward<KeyArg>(m), c);
}

// MergeIntoStore with the table's whole insertion compiled in (flatten): in
// a unit of many merges the compiler's inlining budget runs out before it
// places boost's insertion of a new key inline, and the term walks of
// AddTermsOf would pay a second call for every new term. The inline form
// goes through the store's own members, out of line.
template <class K, class C, class V>
[[gnu::noinline]] Merged MergeIntoInlineStore(TermStore<K, C>& s, const K& m, V c) {
  return MergeTerm(s, m, c);
}
template <class K, class C, class V>
[[gnu::flatten]] Merged MergeIntoStoreFlat(TermStore<K, C>& s, const K& m, V c) {
  if (auto* t = s.table()) [[likely]] return MergeTerm(*t, m, c);
  return MergeIntoInlineStore(s, m, c);
}

// A table grows when a key is inserted into it at its load limit: every term
// moves into a table about twice the size, in one go, which at a million
// terms and more keeps a check for Ctrl-C waiting for a good part of a
// second. From this many terms on, the merges below make that growth
// themselves, a step at a time.
inline constexpr std::size_t kStepwiseGrowthTerms = std::size_t{1} << 20;

// Whether merging n more terms into t may make it grow so.
template <class Map>
bool MayGrowLong(const Map& t, std::size_t n) noexcept {
  return t.max_load() >= kStepwiseGrowthTerms && t.size() + n > t.max_load();
}

// A step called through a pointer: one growth per kind of table, whatever
// step the merges around it take (the growth is rare, its moves are many).
class StepRef {
 public:
  template <class Step>
  explicit StepRef(Step& step) noexcept
      : step_(const_cast<void*>(static_cast<const void*>(&step))),
        call_([](void* s) { (*static_cast<Step*>(s))(); }) {}
  void operator()() const { call_(step_); }

 private:
  void* step_;
  void (*call_)(void*);
};

// The growth of table t for the new key m: a table of the size boost picks,
// m placed first, then every term moved over in the order of boost's own
// walk, with step() before each. Every term lands where boost's growth puts
// it, so the table reads exactly as after that growth. Interrupted (a throw
// from step), t is left with keys moved out: for tables that the interrupted
// call drops.
template <class Map>
[[gnu::noinline]] void GrowWith(Map& t, typename Map::key_type&& m, typename Map::mapped_type c, StepRef step,
                                bool checks) {
  using K = typename Map::key_type;
  const std::size_t n = t.size();
  Map grown;
  {
    // The moves land by hash all over the new table: where the step checks
    // for Ctrl-C, the table's pages are written in between checks first.
    std::optional<PolledFill> fill;
    if (checks) fill.emplace();
    grown.rehash(static_cast<std::size_t>(std::ceil(static_cast<float>(n + n / 61 + 1) / t.max_load_factor())));
  }
  grown.try_emplace(std::move(m), c);
  ForEachTerm(
      t, [&grown](const typename Map::value_type& e) { grown.try_emplace(std::move(const_cast<K&>(e.first)), e.second); },
      step);
  t = std::move(grown);
}

// MergeTerm, but a long growth is made by GrowWith, checking on the way.
template <class Map, class KeyArg, class V, class Step>
inline Merged MergeTermStepwise(Map& t, KeyArg&& m, V c, Step&& step) {
  if (t.size() >= t.max_load() && t.size() >= kStepwiseGrowthTerms) [[unlikely]] {
    if (!IsZeroCoef(c) && t.find(m) == t.end()) {
      GrowWith(t, typename Map::key_type(std::forward<KeyArg>(m)), c, StepRef(step),
               !std::is_same_v<std::remove_cvref_t<Step>, NoStep>);
      return Merged::kInserted;
    }
  }
  return MergeTerm(t, std::forward<KeyArg>(m), c);
}

// The same into a term store (a large one always has a table).
template <class K, class C, class KeyArg, class V, class Step>
inline Merged MergeIntoStoreStepwise(TermStore<K, C>& s, KeyArg&& m, V c, Step&& step) {
  if (auto* t = s.table()) return MergeTermStepwise(*t, std::forward<KeyArg>(m), c, step);
  return MergeTerm(s, std::forward<KeyArg>(m), c);
}

}  // namespace libsorn::detail

namespace libsorn {

template <class K, class C>
template <class P, class F, class Step>
void Poly<K, C>::AddTermsOf(const P& from, F&& value, Step step) {
  TermMap* dst = nullptr;  // made this polynomial's own at the first term that counts, as AddTerm does
  ForEachTermAhead(
      terms_, from.terms(),
      [&](const auto& t) {
        const C c = value(t.second);
        if (IsZeroCoef(c)) return;
        if (dst == nullptr) dst = &Mut();
        detail::MergeIntoStoreFlat(*dst, t.first, c);
      },
      step);
}

}  // namespace libsorn
