#pragma once
// The term map of a polynomial: up to two terms held in the object itself,
// more in a shared hash table (copy on write).
//
// Most polynomials a program creates are constants, single variables, array
// elements and the one- or two-term results of element-wise operations; a
// table of their own would cost two heap allocations and most of a kilobyte
// each. So the store keeps up to two terms inline and only moves them into a
// table when a third arrives (or a large reservation is asked for).
//
// The visiting order of the terms is observable (energies are summed in it,
// products merge in it, and iteration hands it out), so the inline form
// reproduces the order the smallest table would give exactly: each inline
// term remembers the slot it would occupy there (its group from the hash,
// then the first free place in that group), terms are visited by slot, and a
// move into a table rebuilds exactly that layout. A table that has fallen
// back to two terms returns to the inline form only when its layout can be
// read back exactly (the smallest size, never overfull).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/version.hpp>

#include "core/interrupt.hpp"
#include "core/key_arena.hpp"
#include "core/monomial.hpp"
#include "core/table_allocator.hpp"

namespace libsorn {

namespace term_slot {
// The state of a flat table: the element count, the shift from the mixed
// hash to a group, the group mask, the group and element arrays, the load
// limit.
struct Raw {
  std::size_t size;
  std::size_t shift;
  std::size_t mask;
  const unsigned char* groups;
  const unsigned char* elements;
  std::size_t max_load;
};
// True when tables of type Map have that layout: read back once from a table
// whose state is known (out of line, so that the announcements stay small).
template <class Map, class K>
[[gnu::noinline]] bool LayoutKnown() noexcept {
  static const bool known = [] {
    Map probe;
    probe.reserve(40);
    probe.try_emplace(K{}, typename Map::mapped_type{1});
    Raw raw;
    std::memcpy(&raw, static_cast<const void*>(&probe), sizeof raw);
    return raw.size == probe.size() && raw.max_load == probe.max_load() && raw.elements != nullptr &&
           (raw.mask + 1) * 15 - 1 == probe.bucket_count() && raw.shift < 64 &&
           (std::size_t{1} << (64 - raw.shift)) == raw.mask + 1;
  }();
  return known;
}
template <class Map, class K>
inline const bool kLayoutKnown = LayoutKnown<Map, K>();
}  // namespace term_slot

// Announces that the term of key m will soon be looked up in the hash table
// t (any flat map keyed by monomials with MonomialHasher): its group's
// metadata and first element line are fetched into the cache, so that a run
// of lookups into a table far larger than the cache overlaps its misses
// instead of waiting for each in turn. A hint only: the table is not
// changed, and without the known layout of the table nothing is done.
template <class Map, class K>
inline void PrefetchTermSlot(const Map& t, const K& m) noexcept {
#if BOOST_VERSION == 108100 && (defined(__GNUC__) || defined(__clang__))
  using term_slot::Raw;
  static_assert(sizeof(Map) == sizeof(Raw));
  if (!term_slot::kLayoutKnown<Map, K>) return;
  Raw raw;
  std::memcpy(&raw, static_cast<const void*>(&t), sizeof raw);
  if (raw.elements == nullptr) return;
  const std::size_t pos = boost::unordered::detail::xmx(m.hash()) >> raw.shift;  // MonomialHasher's, inline
  __builtin_prefetch(raw.groups + pos * 16);
  __builtin_prefetch(raw.elements + pos * 15 * sizeof(typename Map::value_type));
#else
  (void)t;
  (void)m;
#endif
}

// The first slot of the first group of the flat table t (any flat map keyed
// by monomials), from which its elements stand in slot order, 15 a group;
// nullptr without the known layout, or for a table not made yet.
template <class Map>
const unsigned char* TermSlots(const Map& t) noexcept {
#if BOOST_VERSION == 108100 && (defined(__GNUC__) || defined(__clang__))
  using term_slot::Raw;
  static_assert(sizeof(Map) == sizeof(Raw));
  if (!term_slot::kLayoutKnown<Map, typename Map::key_type>) return nullptr;
  Raw raw;
  std::memcpy(&raw, static_cast<const void*>(&t), sizeof raw);
  return t.bucket_count() == 0 ? nullptr : raw.elements;
#else
  (void)t;
  return nullptr;
#endif
}

// How many terms ahead of their merge the table places are announced, and
// the smallest merge (terms of both sides, in bytes of table room) worth it:
// below, the table stays in the cache and a second hash costs more than it
// saves.
inline constexpr std::size_t kPrefetchAhead = 8;
inline constexpr std::size_t kPrefetchBytes = std::size_t{256} << 10;

// Calls step() and f(term) for every term of the plain table t, in the
// order of its iterators. The table's own element walk (group by group over
// the occupied bits, which boost exposes through erase_if) costs a few
// instructions a term; its iterator finds the next slot afresh at every
// step, several times that. The predicate never asks for an erase, so t is
// only read. The step (NoStep, or a check for Ctrl-C: WithPollFor in
// core/interrupt.hpp) is held by value in the predicate.
template <class Map, class F, class Step = NoStep>
void ForEachTerm(const Map& t, F&& f, Step step = {}) {
  boost::unordered::erase_if(const_cast<Map&>(t), [&f, step](const typename Map::value_type& term) mutable {
    step();
    f(term);
    return false;
  });
}

template <class K, class C>
class TermStore {
 public:
  using Table = boost::unordered_flat_map<K, C, MonomialHasher, std::equal_to<K>, TableAllocator<std::pair<const K, C>>>;
  using key_type = K;
  using mapped_type = C;
  using value_type = std::pair<const K, C>;
  using size_type = std::size_t;
  static constexpr std::size_t kInlineTerms = 2;

  template <bool kConst>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TermStore::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<kConst, const value_type*, value_type*>;
    using reference = std::conditional_t<kConst, const value_type&, value_type&>;

    Iter() = default;
    template <bool kOther>
      requires(kConst && !kOther)
    Iter(const Iter<kOther>& o) : p_(o.p_), it_(o.it_), table_(o.table_) {}  // NOLINT: const from mutable

    reference operator*() const { return table_ ? *it_ : *p_; }
    pointer operator->() const { return &**this; }
    Iter& operator++() {
      if (table_) {
        ++it_;
      } else {
        ++p_;
      }
      return *this;
    }
    Iter operator++(int) {
      Iter r = *this;
      ++*this;
      return r;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.table_ ? a.it_ == b.it_ : a.p_ == b.p_; }

   private:
    friend class TermStore;
    template <bool>
    friend class Iter;
    explicit Iter(value_type* p) : p_(p) {}
    explicit Iter(typename Table::iterator it) : it_(it), table_(true) {}

    value_type* p_ = nullptr;
    typename Table::iterator it_{};
    bool table_ = false;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  TermStore() noexcept {}
  // A copy shares a table, and lays inline terms out afresh as a copied
  // table would be.
  TermStore(const TermStore& o) {
    if (o.is_table()) {
      new (&table_) std::shared_ptr<Table>(o.table_);
      n_ = kTableMode;
    } else if (o.n_ != 0) {
      CopyInline(o);
    }
  }
  TermStore(TermStore&& o) noexcept { StealFrom(o); }
  TermStore& operator=(const TermStore& o) {
    if (this != &o) *this = TermStore(o);
    return *this;
  }
  TermStore& operator=(TermStore&& o) noexcept {
    if (this != &o) {
      Reset();
      StealFrom(o);
    }
    return *this;
  }
  ~TermStore() { Reset(); }

  // ---- reading ---------------------------------------------------------------
  std::size_t size() const noexcept { return is_table() ? table_->size() : n_; }
  bool empty() const noexcept { return size() == 0; }
  const_iterator begin() const noexcept { return const_cast<TermStore*>(this)->begin(); }
  const_iterator end() const noexcept { return const_cast<TermStore*>(this)->end(); }
  const_iterator find(const K& m) const { return const_cast<TermStore*>(this)->find(m); }
  bool contains(const K& m) const { return find(m) != end(); }

  bool is_table() const noexcept { return n_ == kTableMode; }
  // Slots of the table (0 in the inline form).
  std::size_t bucket_count() const noexcept { return is_table() ? table_->bucket_count() : 0; }
  // The terms the table holds before an insertion makes it grow (the inline
  // terms in the inline form).
  std::size_t max_load() const noexcept { return is_table() ? table_->max_load() : kInlineTerms; }
  // Calls step() and f(term) for every term, in the order of iteration (see
  // ForEachTerm).
  template <class F, class Step = NoStep>
  void ForEach(F&& f, Step step = {}) const {
    if (is_table()) {
      ForEachTerm(*table_, f, step);
      return;
    }
    for (std::size_t i = 0; i < n_; ++i) {
      step();
      f(slot(i));
    }
  }
  // PrefetchTermSlot for a store in table form.
  void Prefetch(const K& m) const noexcept {
    if (is_table()) PrefetchTermSlot(*table_, m);
  }
  // True when both read one shared table.
  bool SharesTableWith(const TermStore& o) const noexcept {
    return is_table() && o.is_table() && table_ == o.table_;
  }

  friend bool operator==(const TermStore& a, const TermStore& b) {
    if (a.SharesTableWith(b)) return true;
    if (a.size() != b.size()) return false;
    if (a.is_table() && b.is_table()) return *a.table_ == *b.table_;
    for (const auto& [m, c] : a) {
      auto it = b.find(m);
      if (it == b.end() || !(it->second == c)) return false;
    }
    return true;
  }

  // ---- writing (the caller has called Own() first) ---------------------------
  iterator begin() noexcept { return is_table() ? iterator(table_->begin()) : iterator(slots()); }
  iterator end() noexcept { return is_table() ? iterator(table_->end()) : iterator(slots() + n_); }
  iterator find(const K& m) {
    if (is_table()) return iterator(table_->find(m));
    for (std::size_t i = 0; i < n_; ++i) {
      if (slot(i).first == m) return iterator(slots() + i);
    }
    return end();
  }

  template <class KeyArg>
  std::pair<iterator, bool> try_emplace(KeyArg&& m, C c) {
    if (!is_table()) {
      auto it = find(m);
      if (it != end()) return {it, false};
      if (n_ < kInlineTerms) return {PlaceNew(std::forward<KeyArg>(m), c), true};
      MoveToTable();
    }
    auto [it, inserted] = table_->try_emplace(std::forward<KeyArg>(m), c);
    return {iterator(it), inserted};
  }

  void erase(iterator it) {
    if (is_table()) {
      table_->erase(it.it_);
      return;
    }
    const std::size_t i = static_cast<std::size_t>(it.p_ - slots());
    slot(i).~value_type();
    if (i + 1 < n_) {  // keep the slot order
      new (slots() + i) value_type(std::move(MutableKey(slot(i + 1))), slot(i + 1).second);
      pos_[i] = pos_[i + 1];
      slot(i + 1).~value_type();
    }
    --n_;
  }
  std::size_t erase(const K& m) {
    auto it = find(m);
    if (it == end()) return 0;
    erase(it);
    return 1;
  }
  template <class Pred>
  void EraseIf(Pred pred) {
    if (is_table()) {
      boost::unordered::erase_if(*table_, pred);
      return;
    }
    for (std::size_t i = n_; i-- > 0;) {
      if (pred(slot(i))) erase(iterator(slots() + i));
    }
  }

  // Room for n terms; beyond what the smallest table holds, the terms move
  // into a table of that size.
  void reserve(std::size_t n) {
    if (!is_table()) {
      if (n <= SmallTable().reserve_limit) return;  // the table it would become has that room
      MoveToTable();
    }
    table_->reserve(n);
  }
  // reserve() for a store that may share its table: a shared one is replaced
  // by a table of the final size filled once.
  void ReserveOwn(std::size_t n) {
    if (is_table() && table_.use_count() != 1) {
      auto own = std::make_shared<Table>();
      own->reserve(n);
      own->insert(table_->begin(), table_->end());
      table_ = std::move(own);
      return;
    }
    Own();
    reserve(n);
  }
  // Table room down to the terms held.
  void rehash(std::size_t n) {
    if (is_table()) table_->rehash(n);
  }

  void Reset() noexcept {
    if (is_table()) {
      table_.~shared_ptr<Table>();
    } else {
      for (std::size_t i = 0; i < n_; ++i) slot(i).~value_type();
    }
    n_ = 0;
  }
  // Takes over a finished table (an empty one leaves the store empty).
  void Assign(Table&& t) {
    Reset();
    if (t.empty()) return;
    new (&table_) std::shared_ptr<Table>(std::make_shared<Table>(std::move(t)));
    n_ = kTableMode;
    ShrinkToInline();
  }
  // The same for a table whose keys may borrow their index lists from
  // `keys`: the arena is kept as long as the table, and goes after it.
  void Assign(Table&& t, std::unique_ptr<KeyArena> keys) {
    if (!keys) return Assign(std::move(t));
    Reset();
    if (t.empty()) return;
    auto held = std::make_shared<ArenaTable>(std::move(keys), std::move(t));
    Table* table = &held->table;
    new (&table_) std::shared_ptr<Table>(std::move(held), table);
    n_ = kTableMode;
    ShrinkToInline();
  }
  // Makes the table this store's own before a write.
  void Own() {
    if (!is_table()) return;
    if (table_.use_count() != 1) [[unlikely]] {
      Unshare();
    } else {
      // Another owner may just have let go of the table on another thread:
      // see its last reads before writing.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
  }
  // The table of a store in table form, nullptr for the inline form: merges
  // into a store that has a table may go straight to it, as a store never
  // leaves the table form by itself. The caller has called Own() first
  // (not to read it).
  Table* table() noexcept { return is_table() ? table_.get() : nullptr; }
  const Table* table() const noexcept { return is_table() ? table_.get() : nullptr; }
  // Returns a table of at most two terms to the inline form when its layout
  // can be read back exactly; otherwise nothing changes.
  void ShrinkToInline() {
    if (!is_table() || table_.use_count() != 1 || table_->empty() || table_->size() > kInlineTerms) return;
    const auto& small = SmallTable();
    if (table_->bucket_count() != small.capacity || table_->max_load() != small.max_load) return;
    std::uint8_t pos[kInlineTerms];
    K copies[kInlineTerms];  // of borrowed keys, whose lists go with the table
    std::size_t k = 0;
    for (auto it = table_->begin(); it != table_->end(); ++it) {
      const int p = SmallTablePosition(it);
      if (p < 0) return;
      if (it->first.borrowed()) copies[k] = it->first;
      pos[k++] = static_cast<std::uint8_t>(p);
    }
    std::shared_ptr<Table> t = std::move(table_);
    table_.~shared_ptr<Table>();
    n_ = 0;
    k = 0;
    for (auto& e : *t) {
      K& key = e.first.borrowed() ? copies[k] : MutableKey(e);
      new (slots() + n_) value_type(std::move(key), e.second);
      pos_[n_++] = pos[k++];
    }
  }

 private:
  static constexpr std::uint8_t kTableMode = 0xff;
  static constexpr std::size_t kGroupSlots = 15;

  // A table with the arena its keys borrow from; members go in reverse.
  struct ArenaTable {
    ArenaTable(std::unique_ptr<KeyArena> k, Table&& t) noexcept : keys(std::move(k)), table(std::move(t)) {}
    std::unique_ptr<KeyArena> keys;
    Table table;
  };

  // Shape of the smallest table (the one a first insertion creates).
  // reserve_limit: the largest reservation that keeps it.
  struct SmallShape {
    std::size_t capacity;
    std::size_t max_load;
    std::size_t reserve_limit;
  };
  static const SmallShape& SmallTable() {
    static const SmallShape shape = [] {
      Table t;
      t.try_emplace(K{}, C{1});
      SmallShape s{t.bucket_count(), t.max_load(), 0};
      for (std::size_t n = 1;; ++n) {
        Table r;
        r.reserve(n);
        if (r.bucket_count() != s.capacity) break;
        s.reserve_limit = n;
      }
      return s;
    }();
    return shape;
  }
  // Group of m in the smallest table (two groups: the top bit of the mixed
  // hash). A few instructions, inline at every placement of an inline term.
  [[gnu::always_inline]] static unsigned GroupOf(const K& m) noexcept {
    return static_cast<unsigned>(boost::unordered::detail::xmx(m.hash()) >> 63);  // MonomialHasher's, inline
  }

  // Position (group * 15 + slot) of an entry of a table of the smallest size,
  // read from the iterator's metadata pointer; -1 when the layout cannot be
  // reproduced (an overfull group has marked overflow bits, which would
  // change later probes and the load limit).
  static int SmallTablePosition(typename Table::iterator it) {
#if BOOST_VERSION == 108100
    struct Raw {
      unsigned char* pc;
      void* p;
    };
    static_assert(sizeof(typename Table::iterator) == sizeof(Raw));
    Raw raw;
    std::memcpy(&raw, static_cast<const void*>(&it), sizeof raw);
    const unsigned slot = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(raw.pc) % 16);
    const unsigned group = GroupOf(it->first);
    const unsigned char* group0 = raw.pc - slot - 16 * group;
    if (group0[15] != 0 || group0[16 + 15] != 0) return -1;
    return static_cast<int>(group * kGroupSlots + slot);
#else
    (void)it;
    return -1;
#endif
  }

  // The copy of inline terms, compiled once with the polynomials (the
  // binding layer's units, which copy polynomials out of Python objects,
  // are built for size).
  [[gnu::noinline]] void CopyInline(const TermStore& o) {
    for (std::size_t i = 0; i < o.n_; ++i) PlaceNew(o.slot(i).first, o.slot(i).second);
  }

  // Own()'s copy of a shared table, out of the way of its common case.
  [[gnu::noinline]] void Unshare() {
    table_ = std::make_shared<Table>(*table_);
    ShrinkToInline();
  }

  value_type* slots() noexcept { return std::launder(reinterpret_cast<value_type*>(raw_)); }
  value_type& slot(std::size_t i) noexcept { return slots()[i]; }
  const value_type& slot(std::size_t i) const noexcept { return const_cast<TermStore*>(this)->slot(i); }
  static K& MutableKey(value_type& e) noexcept { return const_cast<K&>(e.first); }

  void StealFrom(TermStore& o) noexcept {
    if (o.is_table()) {
      new (&table_) std::shared_ptr<Table>(std::move(o.table_));
      o.table_.~shared_ptr<Table>();
      n_ = kTableMode;
      o.n_ = 0;
      return;
    }
    for (std::size_t i = 0; i < o.n_; ++i) {
      new (slots() + i) value_type(std::move(MutableKey(o.slot(i))), o.slot(i).second);
      pos_[i] = o.pos_[i];
      o.slot(i).~value_type();
    }
    n_ = o.n_;
    o.n_ = 0;
  }

  // Adds a new inline term at the place the smallest table would give it:
  // its group, first free slot there; the terms stay in slot order.
  template <class KeyArg>
  iterator PlaceNew(KeyArg&& m, C c) {
    const unsigned g = GroupOf(m);
    unsigned p = g * kGroupSlots;
    for (bool taken = true; taken;) {
      taken = false;
      for (std::size_t i = 0; i < n_; ++i) taken |= pos_[i] == p;
      if (taken) ++p;
    }
    std::size_t i = n_;
    while (i > 0 && pos_[i - 1] > p) {
      new (slots() + i) value_type(std::move(MutableKey(slot(i - 1))), slot(i - 1).second);
      pos_[i] = pos_[i - 1];
      slot(i - 1).~value_type();
      --i;
    }
    new (slots() + i) value_type(std::forward<KeyArg>(m), c);
    pos_[i] = static_cast<std::uint8_t>(p);
    ++n_;
    return iterator(slots() + i);
  }

  // Fresh keys that fall into group g of the smallest table: they hold the
  // free slots below an inline term while the table is rebuilt.
  static const K& Filler(unsigned g, std::size_t j) {
    static const auto fillers = [] {
      std::array<std::array<K, kGroupSlots + kInlineTerms>, 2> f;
      std::size_t have[2] = {0, 0};
      for (Index i = std::numeric_limits<Index>::max(); have[0] < f[0].size() || have[1] < f[1].size(); --i) {
        K m = K::FromSorted(std::span<const Index>(&i, 1));
        const unsigned grp = GroupOf(m);
        if (have[grp] < f[grp].size()) f[grp][have[grp]++] = std::move(m);
      }
      return f;
    }();
    return fillers[g][j];
  }

  // Moves the inline terms into a table with exactly the layout they
  // represent.
  void MoveToTable() {
    auto t = std::make_shared<Table>();
    std::size_t used[2] = {0, 0};
    std::array<const K*, kGroupSlots + kInlineTerms> fill{};
    std::size_t nfill = 0;
    const auto next_filler = [&](unsigned g) -> const K& {
      for (;;) {
        const K& f = Filler(g, used[g]++);
        bool clash = false;
        for (std::size_t i = 0; i < n_; ++i) clash |= slot(i).first == f;
        if (!clash) return f;
      }
    };
    unsigned next = 0;  // next position to fill
    for (std::size_t i = 0; i < n_; ++i) {
      const unsigned g = pos_[i] / kGroupSlots;
      if (next < g * kGroupSlots) next = g * kGroupSlots;
      for (; next < pos_[i]; ++next) {
        const K& f = next_filler(g);
        t->try_emplace(f, C{1});
        fill[nfill++] = &f;
      }
      t->try_emplace(std::move(MutableKey(slot(i))), slot(i).second);
      ++next;
    }
    for (std::size_t i = 0; i < nfill; ++i) t->erase(*fill[i]);
    Reset();
    new (&table_) std::shared_ptr<Table>(std::move(t));
    n_ = kTableMode;
  }

  union {
    alignas(value_type) unsigned char raw_[kInlineTerms * sizeof(value_type)];
    std::shared_ptr<Table> table_;
  };
  std::uint8_t n_ = 0;  // inline terms, or kTableMode
  std::uint8_t pos_[kInlineTerms] = {};
};

// Announcing a term's place in a store or a plain table.
template <class K, class C>
void PrefetchFor(const TermStore<K, C>& s, const K& m) noexcept {
  s.Prefetch(m);
}
template <class Map, class K>
void PrefetchFor(const Map& t, const K& m) noexcept {
  PrefetchTermSlot(t, m);
}

// True when merging `incoming` terms into `dst` is large enough for
// announcing places ahead to pay.
template <class Map>
bool WorthPrefetching(const Map& dst, std::size_t incoming) noexcept {
  return (dst.size() + incoming) * sizeof(typename Map::value_type) >= kPrefetchBytes;
}

// Every term of a store or of a plain table, in the order of iteration,
// each after a step (see NoStep).
template <class K, class C, class F, class Step = NoStep>
void ForEachTermOf(const TermStore<K, C>& s, F&& f, Step step = {}) {
  s.ForEach(f, step);
}
template <class Map, class F, class Step = NoStep>
void ForEachTermOf(const Map& t, F&& f, Step step = {}) {
  ForEachTerm(t, f, step);
}

// Calls merge(term) for every term of `src` in its order; each term's place
// in `dst` is announced kPrefetchAhead terms before its merge. The merges
// (and so the layout of dst) are exactly those of the plain loop. Tables of
// the same size place a key in the same group, so a walk over one visits
// the other in order as well, which the processor's own prefetching serves
// better: then nothing is announced. src is walked once; the terms between
// their announcement and their merge wait in a ring of pointers (src does
// not change meanwhile). A step (see NoStep) comes before each term's visit.
template <class Map, class Range, class F, class Step = NoStep>
void ForEachTermAhead(const Map& dst, const Range& src, F&& merge, Step step = {}) {
  if (!WorthPrefetching(dst, src.size()) || dst.bucket_count() == src.bucket_count()) {
    ForEachTermOf(src, merge, step);
    return;
  }
  const typename Range::value_type* ring[kPrefetchAhead];
  std::size_t seen = 0;
  ForEachTermOf(
      src,
      [&](const typename Range::value_type& term) {
        PrefetchFor(dst, term.first);
        const typename Range::value_type*& slot = ring[seen % kPrefetchAhead];
        if (seen >= kPrefetchAhead) merge(*slot);
        slot = &term;
        ++seen;
      },
      step);
  for (std::size_t k = seen > kPrefetchAhead ? seen - kPrefetchAhead : 0; k < seen; ++k) {
    merge(*ring[k % kPrefetchAhead]);
  }
}

// A first-in first-out window over terms that are computed one by one
// (products, renumbered keys): a pushed term's place in the target is
// announced at once, and the term is merged (merge(key, value)) when
// kPrefetchAhead later terms have been pushed, or at Flush(). The merges
// happen in push order, so the target ends exactly as with direct merges.
// Flush() before anything else writes to the target or reads it.
template <class K, class V>
class MergeWindow {
 public:
  template <class Map, class F>
  void Push(const Map& target, K&& m, V v, F&& merge) {
    PrefetchFor(target, m);
    if (n_ == kPrefetchAhead) {
      Entry& oldest = ring_[head_];
      merge(std::move(oldest.key), oldest.value);
      oldest.key = std::move(m);
      oldest.value = v;
      head_ = (head_ + 1) % kPrefetchAhead;
      return;
    }
    Entry& e = ring_[(head_ + n_) % kPrefetchAhead];
    e.key = std::move(m);
    e.value = v;
    ++n_;
  }
  template <class F>
  void Flush(F&& merge) {
    while (n_ != 0) {
      Entry& oldest = ring_[head_];
      head_ = (head_ + 1) % kPrefetchAhead;
      --n_;
      merge(std::move(oldest.key), oldest.value);
    }
    head_ = 0;
  }

 private:
  struct Entry {
    K key{};
    V value{};
  };
  std::array<Entry, kPrefetchAhead> ring_{};
  std::size_t head_ = 0;
  std::size_t n_ = 0;
};

}  // namespace libsorn
