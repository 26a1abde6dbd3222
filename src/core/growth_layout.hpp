#pragma once
// The places that keys take in a term table that receives them one by one
// from empty and grows by itself on the way, as a fold acc += x builds its
// sum: without the table.
//
// The order of a sum's terms is the order of the walk of the table the fold
// builds, and that table grows as it fills: each growth moves every term
// into a table about twice the size in the order of the walk of the smaller
// one (the key that made it grow first), and a key whose group is full takes
// the first free place further along its probe. So the terms of a large
// operand, which come in the order of their hashes, crowd into the groups of
// a table not larger than the operand's own, and each probes far: a sum of
// four elements of a million terms spends most of its time there. A table
// sized once reads in another order.
//
// GrowthLayout follows the same placements on a compact picture of the
// table: the keys a group holds, by their numbers, and a key's mixed hash.
// As no key leaves it, a group once full stays full, so a key starts its
// probe where the last key of its group ended. A table of the final size
// that receives the keys in the order in which they entered the last table
// (Arrivals) has exactly the layout of the fold's, for the cost of one
// insertion a key. Only insertions are followed: a sum whose terms cancel
// is left to the fold itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/interrupt.hpp"

namespace libsorn {

class GrowthLayout {
 public:
  // The next key (numbered 0, 1, ... in the order of these calls) enters
  // the table; `hash` is the table's mixed hash of it. A growth moves every
  // key, with a step of `poll` each.
  [[gnu::always_inline]] void Insert(std::uint64_t hash, InterruptPoll& poll) {
    if (size_ >= max_load_) [[unlikely]] {
      Grow(hash, poll);
      return;
    }
    const auto key = static_cast<std::uint32_t>(size_++);
    hashes_.push_back(hash);
    Place(key);
  }
  // Room for n keys in the bookkeeping (the tables it pictures still grow).
  void Reserve(std::size_t n);

  std::size_t size() const noexcept { return size_; }
  // The slots and the load limit of the table as it is now.
  std::size_t bucket_count() const noexcept { return groups_ == 0 ? 0 : groups_ * kGroupSlots - 1; }
  std::size_t max_load() const noexcept { return max_load_; }
  // Calls f(key) for every key in the order in which it entered the table
  // as it is now: those its last growth moved (the one that made it grow
  // first), then those inserted since.
  template <class F>
  void ForEachArrival(F&& f) const {
    for (const std::uint32_t key : moved_) f(key);
    for (std::size_t key = inserted_from_; key < size_; ++key) f(static_cast<std::uint32_t>(key));
  }
  // The keys in the order of the table's walk.
  std::vector<std::uint32_t> WalkOrder() const;
  // Gives back all but what ForEachArrival reads.
  void DropPicture() noexcept;

 private:
  static constexpr std::size_t kGroupSlots = 15;

  // A group is full at kGroupSlots; the last one, whose last slot marks the
  // table's end, counts from 1 (its keys stand in slots 1 to 14 of the
  // picture).
  [[gnu::always_inline]] void Place(std::uint32_t key) noexcept {
    const std::size_t home = hashes_[key] >> shift_;
    std::uint64_t step = passed_[home];
    std::size_t g = (home + step * (step + 1) / 2) & (groups_ - 1);
    while (fill_[g] == kGroupSlots) {
      ++step;
      g = (g + step) & (groups_ - 1);
    }
    passed_[home] = static_cast<std::uint32_t>(step);
    slots_[g * kGroupSlots + fill_[g]++] = key;
  }
  [[gnu::noinline]] void Grow(std::uint64_t hash, InterruptPoll& poll);

  std::size_t size_ = 0;
  std::size_t max_load_ = 0;
  std::size_t groups_ = 0;  // a power of two, or 0 before the first key
  unsigned shift_ = 0;      // from a mixed hash to its group
  std::size_t inserted_from_ = 0;      // the first key inserted since the last growth
  std::vector<std::uint64_t> hashes_;  // of each key
  std::vector<std::uint32_t> moved_;   // the keys the last growth moved, in their order
  std::unique_ptr<std::uint32_t[]> slots_;  // key of each slot taken
  std::vector<std::uint8_t> fill_;     // slots taken in each group
  std::vector<std::uint32_t> passed_;  // probe steps from each group known full
};

}  // namespace libsorn
