#pragma once
// Tables of millions of terms: where their keys' index lists live, and how
// they are given back.
//
// Freeing such a table (and the index lists of its keys) takes a good part
// of a second, which neither Ctrl-C on the way out of an interrupted call
// nor the next step of a fold should wait for: Release gives it back on a
// thread of its own, all together. The thread only unmaps and runs
// destructors that read nothing but the tables themselves, so it never
// holds up the exit of the process. Small ones are freed at once; so are
// large ones when no thread can be started.
//
// A table that may grow that large keeps the lists of its long keys in a
// KeyArena of its own (see there why), and the polynomial made of it keeps
// the arena (Adopt).

#include <cstddef>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/interrupt.hpp"
#include "core/key_arena.hpp"

namespace libsorn {

inline constexpr std::size_t kReleaseApartTerms = std::size_t{1} << 16;

namespace detail {
template <class T>
std::size_t Terms(const T& t) noexcept {
  return t.size();
}
inline std::size_t Terms(const std::unique_ptr<KeyArena>& keys) noexcept { return keys ? keys->lists() : 0; }

// Calls free_held(held) on a thread of its own, or here when no thread can
// be started. Out of line (large_tables.cpp), so that the callers of
// Release neither parse <thread> nor instantiate a thread per kind of table.
void FreeApart(void (*free_held)(void*) noexcept, void* held) noexcept;
}  // namespace detail

// Takes over the objects (tables, polynomials, arenas) and frees them, on a
// thread of its own when they hold kReleaseApartTerms terms or more. Tables
// go before the arenas their keys borrow from when listed first.
template <class... T>
void Release(T&&... doomed) noexcept {
  using Held = std::tuple<std::remove_cvref_t<T>...>;
  Held held(std::move(doomed)...);
  if (std::apply([](const auto&... h) { return (detail::Terms(h) + ...); }, held) < kReleaseApartTerms) return;
  Held* apart = new (std::nothrow) Held(std::move(held));
  if (apart == nullptr) return;  // `held` is freed here
  detail::FreeApart([](void* h) noexcept { delete static_cast<Held*>(h); }, apart);
}

// Runs body() and, should it throw, gives `doomed` (objects that the caller
// drops on the way out) back as Release does before the exception goes on.
// They are held by reference: a caller that returns one of them still
// builds it in place. Out of line, for the long walks it is meant for: the
// short ones of the same callers keep their own code small.
template <class Body, class... T>
[[gnu::noinline]] void ReleaseOnThrow(const Body& body, T&... doomed) {
  try {
    body();
  } catch (...) {
    Release(std::move(doomed)...);
    throw;
  }
}

// A result that may reach this many terms keeps the index lists of its keys
// in an arena of its own; a smaller result has keys of its own.
inline constexpr std::size_t kArenaTerms = std::size_t{1} << 12;

// The polynomial of a finished table whose keys may borrow their lists from
// `keys`, which it keeps. A small result gets keys of its own instead, and
// one whose arena holds more keys merged away than kept gets a fresh arena
// with just its own.
template <class P>
P Adopt(typename P::TermMap::Table&& t, std::unique_ptr<KeyArena> keys, char symbol) {
  using K = typename P::Key;
  if (keys && keys->lists() == 0) keys.reset();  // no key needed room of its own
  if (keys && (t.size() < kArenaTerms || 2 * t.size() < keys->lists())) {
    std::unique_ptr<KeyArena> fresh;
    try {
      if (t.size() >= kArenaTerms) fresh = std::make_unique<KeyArena>();
      InterruptPoll poll;
      for (auto& e : t) {
        poll();
        // The same key, its list moved: the table's layout does not change.
        if (e.first.borrowed()) const_cast<K&>(e.first) = fresh ? K::CopyIn(e.first, *fresh) : K(e.first);
      }
    } catch (...) {
      Release(std::move(t), std::move(keys), std::move(fresh));
      throw;
    }
    Release(std::move(keys));
    keys = std::move(fresh);
  }
  P out;
  out.set_symbol(symbol);
  out.AdoptTable(std::move(t), std::move(keys));
  return out;
}

}  // namespace libsorn
