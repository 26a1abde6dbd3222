#pragma once
// Polynomial passes that check for Ctrl-C (core/interrupt.hpp) on the way.
// They are for results still being built: an interrupted call leaves its
// target partly changed, and the caller that owns the target drops it.

#include <optional>

#include "core/interrupt.hpp"
#include "core/merge_term.hpp"

namespace libsorn {

// to += from, term by term by the merge rule. `to` is the caller's own
// result; `from` is read through a copy (see Steady).
template <class P>
P& AddInterruptibly(P& to, const P& given) {
  std::optional<P> keep;
  const P& from = Steady(given, keep, given.size());
  WithPollFor(from.size(), [&](auto step) { to.AddTermsOf(from, [](auto c) { return c; }, step); });
  return to;
}

// The real-coefficient copy of an integer polynomial: the terms of the
// converting constructor, in the same order, with a check for Ctrl-C at
// each. Read through a copy (one shared table), so `from` may be one that
// the Python code run by a check changes.
template <class K>
Poly<K, double> ToRealInterruptibly(const Poly<K, std::int32_t>& from) {
  const Poly<K, std::int32_t> walk(from);
  Poly<K, double> r;
  r.Reserve(walk.size());
  WithPollFor(walk.size(), [&](auto step) {
    r.AddTermsOf(walk, [](std::int32_t c) { return static_cast<double>(c); }, step);
  });
  return r;
}

// Compiled once, with the polynomials (poly_binary.cpp, poly_ising.cpp).
#define LIBSORN_INTERRUPTIBLE_EXTERN(K, C) extern template Poly<K, C>& AddInterruptibly(Poly<K, C>&, const Poly<K, C>&);
LIBSORN_FOR_EACH_POLY_VARIANT(LIBSORN_INTERRUPTIBLE_EXTERN)
#undef LIBSORN_INTERRUPTIBLE_EXTERN
extern template Poly<Binary, double> ToRealInterruptibly(const Poly<Binary, std::int32_t>&);
extern template Poly<Ising, double> ToRealInterruptibly(const Poly<Ising, std::int32_t>&);

}  // namespace libsorn
