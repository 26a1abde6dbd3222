#pragma once
// The places that keys take in a term table that receives them one by one
// and grows by itself on the way, as a fold acc += x builds its sum: without
// the table.
//
// The order of a sum's terms is the order of the walk of the table the fold
// builds, and that table grows as it fills: each growth moves every term
// into a table about twice the size in the order of the walk of the smaller
// one (the key that made it grow first), and a key whose group is full takes
// the first free place further along its probe. So the terms of a large
// operand, which come in the order of their hashes, crowd into the groups of
// a table not larger than the operand's own, and each probes far: the fold
// of four elements of a million terms spends most of its time there.
//
// GrowthLayout follows the same placements on a compact picture of the
// table: the key each slot holds, by its number (any number, each key its
// own), with the top half of its mixed hash. The picture starts from a real
// table as it stands (Start, Put: its groups may have free slots left by
// erased terms) or from none. As no key leaves the picture, a group once
// full stays full, so a key whose group is full starts its probe where the
// last key of its group ended. A table of the picture's size that receives
// the keys in the order in which they entered the last table
// (ForEachArrival) has exactly the layout of the fold's, for the cost of one
// insertion a key; before the picture's first growth, the real table itself
// receives the keys inserted since the start in that order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/interrupt.hpp"

namespace libsorn {

class GrowthLayout {
 public:
  static constexpr std::size_t kGroupSlots = 15;

  // The groups of the table a table of `size` keys grows into, and the load
  // limit of a table of `groups` groups.
  static std::size_t GrownGroups(std::size_t size);
  static std::size_t MaxLoad(std::size_t groups);

  // Pictures a table of `groups` groups (a power of two, at least 2; 0 for
  // a table not made yet) with load limit `max_load`, as yet holding no key.
  void Start(std::size_t groups, std::size_t max_load);
  // Key `key` stands in slot `position` (group * 15 + slot in the group) of
  // the table as Start pictured it; `hash` is the table's mixed hash of it,
  // which may also be given later (SetHash), before the first growth.
  void Put(std::uint32_t key, std::size_t position, std::uint64_t hash = 0) noexcept {
    slots_[position] = {key, Top(hash)};
    taken_[position / kGroupSlots] |= static_cast<std::uint16_t>(1u << (position % kGroupSlots));
    ++size_;
  }
  void SetHash(std::size_t position, std::uint64_t hash) noexcept { slots_[position].hash = Top(hash); }
  // Key `key`, of mixed hash `hash`, enters the table; a growth moves every
  // key, with a step of `poll` each.
  [[gnu::always_inline]] void Insert(std::uint32_t key, std::uint64_t hash, InterruptPoll& poll) {
    if (size_ >= max_load_) [[unlikely]] {
      Grow({key, Top(hash)}, poll);
      return;
    }
    ++size_;
    arrivals_[arrived_++] = key;
    Place({key, Top(hash)});
  }

  std::size_t size() const noexcept { return size_; }
  // Whether the table grew since Start.
  bool grown() const noexcept { return grown_; }
  // The slots and the load limit of the table as it is now.
  std::size_t bucket_count() const noexcept { return groups_ == 0 ? 0 : groups_ * kGroupSlots - 1; }
  std::size_t max_load() const noexcept { return max_load_; }
  // Calls f(key) for every key in the order in which it entered the table
  // as it is now: after a growth, those it moved (the one that made it grow
  // first) and those inserted since; before, those inserted since Start.
  template <class F>
  void ForEachArrival(F&& f) const {
    for (std::size_t i = 0; i < arrived_; ++i) f(arrivals_[i]);
  }
  // The keys in the order of the table's walk.
  std::vector<std::uint32_t> WalkOrder() const;
  // Gives back all but what ForEachArrival reads.
  void DropPicture() noexcept;

 private:
  struct Slot {
    std::uint32_t key;
    std::uint32_t hash;
  };
  static constexpr std::uint16_t kFull = (1u << kGroupSlots) - 1;
  // The end mark, in the last slot of the last group.
  static constexpr std::uint16_t kEndMark = 1u << (kGroupSlots - 1);

  static std::uint32_t Top(std::uint64_t hash) noexcept { return static_cast<std::uint32_t>(hash >> 32); }
  [[gnu::always_inline]] void Place(Slot s) noexcept {
    const std::size_t home = s.hash >> shift_;
    std::size_t g = home;
    if (taken_[g] == kFull) [[unlikely]] g = Probe(home);
    const unsigned slot = static_cast<unsigned>(__builtin_ctz(~taken_[g] & kFull));
    taken_[g] |= static_cast<std::uint16_t>(1u << slot);
    slots_[g * kGroupSlots + slot] = s;
  }
  // The first group with a free slot along the probe from `home`, whose
  // own group is full.
  std::size_t Probe(std::size_t home) noexcept {
    std::uint64_t step = passed_[home];
    std::size_t g = (home + step * (step + 1) / 2) & (groups_ - 1);
    while (taken_[g] == kFull) {
      ++step;
      g = (g + step) & (groups_ - 1);
    }
    passed_[home] = static_cast<std::uint32_t>(step);
    return g;
  }
  // Empty arrays for `groups` groups, and room for the arrivals until the
  // next growth.
  void Arrays(std::size_t groups, std::size_t arrivals);
  [[gnu::noinline]] void Grow(Slot s, InterruptPoll& poll);

  std::size_t size_ = 0;
  std::size_t max_load_ = 0;
  std::size_t groups_ = 0;  // a power of two, or 0 before the table is made
  unsigned shift_ = 0;      // from a key's hash to its group
  bool grown_ = false;
  std::unique_ptr<Slot[]> slots_;        // the key in each slot taken
  std::vector<std::uint16_t> taken_;     // the slots taken in each group, a bit each
  std::vector<std::uint32_t> passed_;    // probe steps from each group known full
  std::unique_ptr<std::uint32_t[]> arrivals_;  // see ForEachArrival
  std::size_t arrived_ = 0;
};

}  // namespace libsorn
