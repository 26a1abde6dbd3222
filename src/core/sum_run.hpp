#pragma once
// PolySum::AddAll: the fold acc += x of many operands, with the stretches
// of large operands summed apart from the fold's table. Compiled in its own
// unit (poly_sum_all.cpp), after poly_impl.hpp: beside the rest of the
// polynomials it would change how the compiler inlines their products.
//
// A stretch (Run) starts at an operand whose terms would crowd the sum's
// table as it grows (see GrowthLayout): one that makes the table grow and
// is not much smaller, so that its terms, which come in the order of their
// hashes, fill the table's groups in that order and overflow far along
// their probes, and at each growth every key moves. Where an estimate of
// that work (Saving) exceeds the work of summing apart, the table is not
// written but pictured from there: a key is looked up only where a filter
// of the keys seen may hold it, in the table as the stretch found it, then
// in the operands of the stretch before it (the keys an operand did not
// find in the table or earlier still are the new keys it brought; their
// sums are kept by the slot the key has in that operand's own table); a
// key found nowhere is new and enters the picture. The keys are numbered
// by their slots too: those of the table from 0, those of each operand
// after the ones before it. At the end of the stretch, the real table
// receives the keys in the order in which the picture's last table did,
// which gives it the fold's layout exactly. Summing apart follows the fold
// only while no term is erased: at the first term that cancels, the
// stretch ends just before it and the fold goes on from there. An integer
// sum is summed apart only where no partial sum can leave 32 bits (the fold
// refuses such a sum, or sums it in 64 bits, all of one operand at a time).

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "core/growth_layout.hpp"
#include "core/interrupt.hpp"
#include "core/large_tables.hpp"
#include "core/merge_term.hpp"
#include "core/poly_sum.hpp"
#include "core/term_store.hpp"

namespace libsorn {

namespace detail {

// The mixed hash by which a term table places a key.
template <class K>
std::uint64_t PlacingHash(const K& m) noexcept {
  return boost::unordered::detail::xmx(MonomialHasher{}(m));
}

// Slot of element e of a table whose first slot is at `slots`.
template <class Element>
std::uint32_t SlotOf(const unsigned char* slots, const Element& e) noexcept {
  return static_cast<std::uint32_t>((reinterpret_cast<const unsigned char*>(&e) - slots) / sizeof(Element));
}

// True when the term tables of P grow as GrowthLayout pictures them: checked
// once, on keys that come in the order of their hashes (crowding the groups
// of a smaller table), from no table through several growths, and from that
// table with free slots left by erased keys through another.
template <class P>
[[gnu::noinline]] bool GrowthLayoutKnown() {
  static const bool known = [] {
    using K = typename P::Key;
    using C = typename P::Coef;
    using Table = typename P::TermMap::Table;
    // Enough keys for two growths from no table, and one from a table of 8
    // groups with a third of its keys erased.
    constexpr Index kKeys = 160;
    Table by_hash;
    by_hash.reserve(2 * kKeys);
    for (Index i = 0; i < kKeys; ++i) by_hash.try_emplace(K{i}, C{1});
    std::vector<K> keys;
    for (const auto& e : by_hash) keys.push_back(e.first);
    Table grown;
    GrowthLayout layout;
    InterruptPoll poll;  // a few hundred steps: it never reaches the hook
    // The table and the picture agree on size and load limit, walk in the
    // same order, and a table of that size that receives the arrivals walks
    // so too; `of` gives the key of each number.
    const auto agree = [&] {
      return grown.bucket_count() == layout.bucket_count() && grown.max_load() == layout.max_load();
    };
    const auto same_walk = [&](const Table& t, const std::vector<K>& of) {
      const std::vector<std::uint32_t> walk = layout.WalkOrder();
      std::size_t k = 0;
      for (const auto& e : t) {
        if (k == walk.size() || !(e.first == of[walk[k++]])) return false;
      }
      return k == walk.size();
    };
    const auto replays = [&](const std::vector<K>& of) {
      Table replay;
      replay.rehash(layout.bucket_count());
      layout.ForEachArrival([&](std::uint32_t k) { replay.try_emplace(of[k], C{1}); });
      return replay.bucket_count() == grown.bucket_count() && same_walk(replay, of);
    };
    layout.Start(0, 0);
    for (std::uint32_t k = 0; k < kKeys / 2; ++k) {
      grown.try_emplace(keys[k], C{1});
      layout.Insert(k, PlacingHash(keys[k]), poll);
      if (!agree()) return false;
    }
    if (!same_walk(grown, keys) || !replays(keys)) return false;
    for (std::uint32_t k = 0; k < kKeys / 2; k += 3) grown.erase(keys[k]);
    const unsigned char* slots = TermSlots(grown);
    if (slots == nullptr) return false;
    const std::size_t first = grown.bucket_count();
    std::vector<K> numbered(first + kKeys);
    layout.Start((first + 1) / GrowthLayout::kGroupSlots, grown.max_load());
    for (const auto& e : grown) {
      const std::uint32_t k = SlotOf(slots, e);
      numbered[k] = e.first;
      layout.Put(k, k, PlacingHash(e.first));
    }
    for (std::uint32_t k = kKeys / 2; k < kKeys; ++k) {
      const auto n = static_cast<std::uint32_t>(first + k);
      numbered[n] = keys[k];
      grown.try_emplace(keys[k], C{1});
      layout.Insert(n, PlacingHash(keys[k]), poll);
      if (!agree()) return false;
    }
    return layout.grown() && same_walk(grown, numbered) && replays(numbered);
  }();
  return known;
}

}  // namespace detail

template <class P>
class PolySum<P>::Run {
 public:
  using TermMap = typename P::TermMap;
  using Table = typename TermMap::Table;
  using Element = typename Table::value_type;

  // Whether the terms of x would crowd the table of `sum` (see above).
  static bool Worth(const TermMap& sum, const P& x) { return x.size() >= kRunTerms && Crowds(sum, x); }

  // A stretch from the sum as it is, which it keeps in `sum`; `ahead` are
  // the operands that may join it (their sizes are a hint).
  Run(TermMap& sum, std::span<const P* const> ahead);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Whether x joins the stretch: a large operand of a few, whose terms the
  // numbers still reach, and without a partial sum that may leave 32 bits.
  // `next` is the operand after x, if any.
  bool Admits(const P& x, const P* next);
  // Adds x (after Admits). False when one of its terms cancelled: the
  // stretch is then over, and the rest of x added to the sum's table.
  bool Add(const P& x);
  // Ends the stretch: the sum's table as the fold leaves it.
  void Finish();

 private:
  // Terms an operand must have to start or join a stretch (below, crowding
  // costs the fold little), and the operands a stretch takes at most (each
  // key of an operand that the filter of keys seen may hold is looked up in
  // those before it).
  static constexpr std::size_t kRunTerms = std::size_t{1} << 12;
  static constexpr std::size_t kRunOperands = 8;
  [[gnu::noinline]] static bool Crowds(const TermMap& sum, const P& x);
  // Slots and load limit of the smallest table, whose layout the inline
  // form keeps.
  static constexpr std::size_t kSmallestSlots = 2 * GrowthLayout::kGroupSlots - 1;
  // Bits of the filter of the keys seen, for each key the stretch may see.
  static constexpr std::size_t kSeenBits = 8;

  struct FreeSums {
    void operator()(C* p) const noexcept { std::free(p); }
  };
  struct Operand {
    P poly;  // a copy: the checks on the way may run code that writes the given one
    const Table* table;
    const unsigned char* slots;
    std::uint32_t first;                // the number of its slot 0
    std::unique_ptr<C[], FreeSums> sums;  // by slot, 0 where still its own coefficient
  };
  enum class Found { kNew, kAdded, kCancelled };

  // Whether a key of that hash may have been seen: a key seen always sets
  // its bit.
  bool MaybeSeen(std::uint64_t hash) const noexcept {
    const std::size_t bit = hash >> seen_shift_;
    return (seen_[bit / 64] >> (bit % 64)) & 1;
  }
  void See(std::uint64_t hash) noexcept {
    const std::size_t bit = hash >> seen_shift_;
    seen_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  // A table as the estimate below sees it: keys, groups, load limit.
  struct Shape {
    double keys, groups, limit;
  };
  static Shape ShapeOf(std::size_t size, std::size_t slots, std::size_t load) {
    return {static_cast<double>(size), static_cast<double>((slots + 1) / GrowthLayout::kGroupSlots),
            static_cast<double>(load)};
  }
  // The work (in instructions, roughly) that summing the `fresh` new keys of
  // x apart saves against merging x into a table of that shape, less the
  // work of summing them apart (the keys the table holds aside): the fold's
  // probes past crowded groups, and its moves of every key at each growth
  // against the picture's. `shape` becomes the table's after x.
  static double Saving(Shape& shape, const P& x, double fresh);
  // The keys of x that the sum does not hold yet, judged by the first in
  // its order (which follows the hashes: as good a sample as any).
  template <class Held>
  static double Fresh(const P& x, Held&& held);
  // Adds c to the sum of m where a key seen holds it.
  Found Look(const K& m, C c, std::size_t earlier);
  C& SumOf(Operand& o, const Element& e);
  // Element of key number k, and its sum.
  std::pair<Element*, C> Term(std::uint32_t k);

  TermMap& sum_;
  Table* table_ = nullptr;  // the sum's table at the start; nullptr for the inline form
  const unsigned char* slots_ = nullptr;
  std::array<Element*, TermMap::kInlineTerms> inline_{};
  std::uint32_t table_numbers_ = 0;  // numbers of the table's keys: below this
  std::vector<Operand> operands_;
  std::uint64_t numbers_ = 0;
  std::vector<std::uint64_t> seen_;  // a bit for each value of the hash's top bits
  unsigned seen_shift_ = 0;
  std::vector<std::uint64_t> fresh_;  // hashes of the keys the operand being added brought
  // Integer coefficients: the largest value of the table's and the largest
  // of each operand's so far, added; then of x, found by Admits.
  std::int64_t bound_ = 0, bound_of_x_ = 0;
  GrowthLayout layout_;
  InterruptPoll poll_;
};

template <class P>
double PolySum<P>::Run::Saving(Shape& shape, const P& x, double fresh) {
  // A key's steps, in instructions (measured on keys of two variables;
  // only their ratios matter): summing it apart (the real table's insertion
  // at the end aside, which the fold makes too); a move at a growth, a step
  // of a table's own growth or one made a step at a time (each key looked
  // up again), or of the picture's; a group probed past, for a lookup and
  // an insertion.
  constexpr double kAdd = 85, kMove = 50, kStepwiseMove = 150, kPictureMove = 25, kProbe = 40;
  constexpr double kGroup = GrowthLayout::kGroupSlots;
  const double n = fresh, held = shape.keys;
  // The terms of x come in the order of the table's groups when its own
  // table is not much smaller; else they spread and crowd nothing.
  const bool in_order = (static_cast<double>(x.terms().bucket_count()) + 1) * 2 >= shape.groups * kGroup;
  double added = 0, work = 0;
  // Keys that come d a group on top of f a group, `count` of them, crowd
  // when d + f exceeds a group: each probes past the groups the ones before
  // it overfilled.
  const auto crowd = [&](double count, double f, double d) {
    const double over = f + d - kGroup;
    if (in_order && over > 0 && count > 0) work += count * kProbe * std::sqrt(2 * over * (count / d) / kGroup);
  };
  while (added < n) {
    if (shape.groups > 0) {
      const double before = std::min(n - added, std::max(0.0, shape.limit - shape.keys));
      crowd(before, held / shape.groups, n / shape.groups);
      shape.keys += before;
      added += before;
      if (added >= n) break;
    }
    // A growth: every key moves, x's in the order of their hashes.
    const double move = shape.keys >= static_cast<double>(detail::kStepwiseGrowthTerms) ? kStepwiseMove : kMove;
    work += shape.keys * (move - kPictureMove);
    const auto grown = GrowthLayout::GrownGroups(static_cast<std::size_t>(shape.keys));
    shape.groups = static_cast<double>(grown);
    shape.limit = static_cast<double>(GrowthLayout::MaxLoad(grown));
    crowd(added, held / shape.groups, n / shape.groups);
    shape.keys += 1;
    added += 1;
  }
  return work - n * kAdd;
}

template <class P>
template <class Held>
double PolySum<P>::Run::Fresh(const P& x, Held&& held) {
  constexpr std::size_t kSampled = 32;
  std::size_t sampled = 0, fresh = 0;
  for (auto it = x.begin(); it != x.end() && sampled < kSampled; ++it, ++sampled) fresh += held(it->first) ? 0 : 1;
  return sampled == 0 ? 0 : static_cast<double>(x.size()) * static_cast<double>(fresh) / static_cast<double>(sampled);
}

template <class P>
bool PolySum<P>::Run::Crowds(const TermMap& sum, const P& x) {
  // The real table's insertion of each key of the table at the end, and
  // the picture's start from it.
  constexpr double kRestart = 150 + 45;
  const Table* xt = x.terms().table();
  if (xt == nullptr || TermSlots(*xt) == nullptr) return false;
  std::size_t slots = 0, load = 0;
  if (const Table* t = sum.table()) {
    if (TermSlots(*t) == nullptr) return false;
    slots = t->bucket_count();
    load = t->max_load();
  } else if (!sum.empty()) {
    slots = load = kSmallestSlots;
  }
  if (sum.size() + x.size() <= load) return false;
  // The saving grows with the keys x brings: all of them first, then the
  // share a sample finds new.
  const double restart = kRestart * static_cast<double>(sum.size());
  const Shape shape = ShapeOf(sum.size(), slots, load);
  Shape after = shape;
  if (Saving(after, x, static_cast<double>(x.size())) <= restart) return false;
  after = shape;
  return Saving(after, x, Fresh(x, [&](const K& m) { return sum.contains(m); })) > restart &&
         detail::GrowthLayoutKnown<P>();
}

template <class P>
PolySum<P>::Run::Run(TermMap& sum, std::span<const P* const> ahead) : sum_(sum) {
  std::uint64_t expected = sum.size();
  for (std::size_t j = 0; j < ahead.size() && j < kRunOperands; ++j) expected += ahead[j]->size();
  const std::size_t bits = std::bit_ceil(std::max<std::uint64_t>(kSeenBits * expected, 64 * 64));
  seen_.assign(bits / 64, 0);
  seen_shift_ = static_cast<unsigned>(64 - std::countr_zero(bits));
  const auto note = [this](const Element& e) {
    if constexpr (P::kIsInteger) bound_ = std::max<std::int64_t>(bound_, e.second < 0 ? -std::int64_t{e.second} : e.second);
  };
  if (Table* t = sum.table()) {
    table_ = t;
    slots_ = TermSlots(*t);
    table_numbers_ = static_cast<std::uint32_t>(t->bucket_count());
    layout_.Start((t->bucket_count() + 1) / GrowthLayout::kGroupSlots, t->max_load());
    ForEachTerm(
        *t,
        [&](const Element& e) {
          const std::uint32_t k = detail::SlotOf(slots_, e);
          const std::uint64_t h = detail::PlacingHash(e.first);
          layout_.Put(k, k, h);
          See(h);
          note(e);
        },
        [this] { poll_(); });
  } else if (!sum.empty()) {
    // The inline form keeps the layout of the smallest table: a term's
    // group is the top bit of its hash, its slot the next one free there.
    table_numbers_ = static_cast<std::uint32_t>(TermMap::kInlineTerms);
    layout_.Start(2, kSmallestSlots);
    std::size_t taken[2] = {0, 0};
    std::uint32_t k = 0;
    for (auto& e : sum) {
      const std::uint64_t h = detail::PlacingHash(e.first);
      const std::size_t g = h >> 63;
      inline_[k] = &e;
      layout_.Put(k, g * GrowthLayout::kGroupSlots + taken[g]++, h);
      See(h);
      note(e);
      ++k;
    }
  } else {
    layout_.Start(0, 0);
  }
  numbers_ = table_numbers_;
  operands_.reserve(kRunOperands);
}

template <class P>
bool PolySum<P>::Run::Admits(const P& x, const P* next) {
  const Table* xt = x.terms().table();
  if (xt == nullptr || TermSlots(*xt) == nullptr) return false;
  if (!operands_.empty()) {
    if (x.size() < kRunTerms || operands_.size() >= kRunOperands) return false;
    // Worth it when summing x apart saves work, or when the next operand
    // would save more than x costs (ending here, it would start afresh).
    const auto seen = [this](const K& m) { return MaybeSeen(detail::PlacingHash(m)); };
    Shape shape = ShapeOf(layout_.size(), layout_.bucket_count(), layout_.max_load());
    double saving = Saving(shape, x, Fresh(x, seen));
    if (saving <= 0 && next != nullptr && next->size() >= kRunTerms && next->terms().table() != nullptr) {
      saving += std::max(0.0, Saving(shape, *next, static_cast<double>(next->size())));
    }
    if (saving <= 0) return false;
  }
  if (numbers_ + xt->bucket_count() > std::numeric_limits<std::uint32_t>::max()) return false;
  if constexpr (P::kIsInteger) {
    std::int64_t largest = 0;
    ForEachTerm(*xt, [&](const Element& e) {
      largest = std::max<std::int64_t>(largest, e.second < 0 ? -std::int64_t{e.second} : e.second);
    });
    if (bound_ + largest > std::numeric_limits<C>::max()) return false;
    bound_of_x_ = largest;
  }
  return true;
}

template <class P>
typename PolySum<P>::C& PolySum<P>::Run::SumOf(Operand& o, const Element& e) {
  if (!o.sums) {
    o.sums.reset(static_cast<C*>(std::calloc(o.table->bucket_count(), sizeof(C))));
    if (!o.sums) throw std::bad_alloc();
  }
  C& sum = o.sums[detail::SlotOf(o.slots, e)];
  if (sum == C{}) sum = e.second;
  return sum;
}

template <class P>
typename PolySum<P>::Run::Found PolySum<P>::Run::Look(const K& m, C c, std::size_t earlier) {
  const auto add = [c](C& sum) {
    const C s = detail::CheckedAdd(sum, c);
    if (IsZeroCoef(s)) return Found::kCancelled;
    sum = s;
    return Found::kAdded;
  };
  if (table_ != nullptr) {
    if (const auto it = table_->find(m); it != table_->end()) return add(it->second);
  } else if (!sum_.empty()) {
    if (const auto it = sum_.find(m); it != sum_.end()) return add(it->second);
  }
  for (std::size_t j = 0; j < earlier; ++j) {
    Operand& o = operands_[j];
    if (const auto it = o.table->find(m); it != o.table->end() && !IsZeroCoef(it->second)) return add(SumOf(o, *it));
  }
  return Found::kNew;
}

template <class P>
bool PolySum<P>::Run::Add(const P& x) {
  // x is read as Admits found it: no check in between.
  Operand& o = operands_.emplace_back(Operand{x, nullptr, nullptr, static_cast<std::uint32_t>(numbers_), nullptr});
  o.table = o.poly.terms().table();
  o.slots = TermSlots(*o.table);
  numbers_ += o.table->bucket_count();
  bound_ += bound_of_x_;
  const std::size_t earlier = operands_.size() - 1;
  std::size_t merged = 0;  // terms of x merged before one cancelled
  bool cancelled = false;
  fresh_.clear();
  ForEachTerm(*o.table, [&](const Element& t) {
    if (cancelled) return;
    poll_();
    if (!IsZeroCoef(t.second)) {
      const std::uint64_t h = detail::PlacingHash(t.first);
      const Found found = MaybeSeen(h) ? Look(t.first, t.second, earlier) : Found::kNew;
      if (found == Found::kNew) {
        fresh_.push_back(h);
        layout_.Insert(o.first + detail::SlotOf(o.slots, t), h, poll_);
      } else if (found == Found::kCancelled) {
        cancelled = true;
        return;
      }
    }
    ++merged;
  });
  for (const std::uint64_t h : fresh_) See(h);
  if (!cancelled) return true;
  Finish();
  // The fold from the term that cancelled on: it merges the rest of x into
  // its table as it stands.
  std::size_t k = 0;
  ForEachTerm(*o.table, [&](const Element& t) {
    if (k++ < merged) return;
    poll_();
    detail::MergeIntoStoreStepwise(sum_, t.first, t.second, poll_);
  });
  sum_.ShrinkToInline();
  return false;
}

template <class P>
std::pair<typename PolySum<P>::Run::Element*, typename PolySum<P>::C> PolySum<P>::Run::Term(std::uint32_t k) {
  if (k < table_numbers_) {
    Element* e = table_ ? reinterpret_cast<Element*>(const_cast<unsigned char*>(slots_) + std::size_t{k} * sizeof(Element))
                        : inline_[k];
    return {e, e->second};
  }
  std::size_t j = operands_.size();
  while (operands_[--j].first > k) {
  }
  Operand& o = operands_[j];
  const std::uint32_t slot = k - o.first;
  auto* e = reinterpret_cast<Element*>(const_cast<unsigned char*>(o.slots) + std::size_t{slot} * sizeof(Element));
  return {e, o.sums && o.sums[slot] != C{} ? o.sums[slot] : e->second};
}

template <class P>
void PolySum<P>::Run::Finish() {
  if (!layout_.grown()) {
    // The table as the stretch found it, its sums written in place: the new
    // keys go in as the fold inserts them.
    layout_.ForEachArrival([&](std::uint32_t k) {
      poll_();
      const auto [e, sum] = Term(k);
      sum_.try_emplace(K(e->first), sum);
    });
    if (sum_.is_table() && (sum_.bucket_count() != layout_.bucket_count() || sum_.max_load() != layout_.max_load())) {
      throw std::logic_error("a sum's table grew unlike its fold");
    }
    sum_.ShrinkToInline();
    return;
  }
  layout_.DropPicture();
  seen_ = {};
  Table t;
  try {
    {
      const PolledFill fill;
      t.rehash(layout_.bucket_count());
    }
    // The keys of the sum's own table move over (but those borrowed from an
    // arena, see monomial.hpp): the table goes afterwards.
    layout_.ForEachArrival([&](std::uint32_t k) {
      poll_();
      const auto [e, sum] = Term(k);
      if (k < table_numbers_ && !e->first.borrowed()) {
        t.try_emplace(std::move(const_cast<K&>(e->first)), sum);
      } else {
        t.try_emplace(e->first, sum);
      }
    });
    if (t.bucket_count() != layout_.bucket_count() || t.max_load() != layout_.max_load()) {
      throw std::logic_error("a sum's table grew unlike its fold");
    }
  } catch (...) {
    TermMap gone = std::move(sum_);
    Release(std::move(t), std::move(gone));
    throw;
  }
  TermMap old = std::move(sum_);
  sum_.Assign(std::move(t));
  Release(std::move(old));
}

template <class P>
void PolySum<P>::AddAll(std::span<const P* const> operands) {
  std::optional<Run> run;
  for (std::size_t j = 0; j < operands.size(); ++j) {
    const P& given = *operands[j];
    const P* next = j + 1 < operands.size() ? operands[j + 1] : nullptr;
    if (run && !run->Admits(given, next)) {
      run->Finish();
      run.reset();
      room_ = 0;
    }
    if (!run && !wide_ && Run::Worth(sum_.terms(), given)) {
      run.emplace(sum_.Mut(), operands.subspan(j));
      if (!run->Admits(given, next)) run.reset();
    }
    if (!run) {
      Merge(given);
      continue;
    }
    if (!run->Add(given)) {
      run.reset();
      room_ = 0;
    }
  }
  if (run) run->Finish();
}

}  // namespace libsorn
