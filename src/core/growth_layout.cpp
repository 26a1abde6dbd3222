// The placements of a growing term table (see growth_layout.hpp). The rules
// are those of boost's flat tables: groups of 15 slots, a power of two of
// them and at least two, the last slot of the last group kept as the end
// mark; a key's group is the top bits of its mixed hash, its probe visits
// the groups g, g + 1, g + 3, g + 6, ... (wrapping), and it takes the lowest
// free slot of the first group that has one. A key that finds the table at
// its load limit makes it grow: a new table for (n + n / 61 + 1) / 0.875
// keys, the new key placed first, then every key in the walk's order; the
// limit is 7/8 of the slots, all of them in a table of two groups. The sums
// that use it check once that the term tables follow these rules
// (GrowthLayoutKnown in sum_run.hpp).

#include "core/growth_layout.hpp"

#include <bit>
#include <cmath>

namespace libsorn {

namespace {

constexpr float kMaxLoadFactor = 0.875f;

}  // namespace

std::size_t GrowthLayout::GrownGroups(std::size_t size) {
  const auto slots = static_cast<std::size_t>(std::ceil(static_cast<float>(size + size / 61 + 1) / kMaxLoadFactor));
  const std::size_t wanted = slots / kGroupSlots + 1;
  return wanted <= 2 ? 2 : std::bit_ceil(wanted);
}

std::size_t GrowthLayout::MaxLoad(std::size_t groups) {
  const std::size_t slots = groups * kGroupSlots - 1;
  return slots <= 2 * kGroupSlots - 1 ? slots : static_cast<std::size_t>(kMaxLoadFactor * static_cast<float>(slots));
}

void GrowthLayout::Arrays(std::size_t groups, std::size_t arrivals) {
  // Every slot taken and every arrival is written before it is read.
  slots_.reset(new Slot[groups * kGroupSlots]);
  taken_.assign(groups, 0);
  passed_.assign(groups, 0);
  taken_.back() = kEndMark;
  groups_ = groups;
  shift_ = static_cast<unsigned>(32 - std::countr_zero(groups));
  arrivals_.reset(new std::uint32_t[arrivals]);
  arrived_ = 0;
}

void GrowthLayout::Start(std::size_t groups, std::size_t max_load) {
  size_ = 0;
  grown_ = false;
  max_load_ = max_load;
  if (groups == 0) {
    groups_ = 0;
    slots_.reset();
    taken_ = {};
    passed_ = {};
    arrivals_.reset();
    arrived_ = 0;
    return;
  }
  Arrays(groups, max_load);
}

void GrowthLayout::Grow(Slot s, InterruptPoll& poll) {
  std::unique_ptr<Slot[]> old_slots = std::move(slots_);
  std::vector<std::uint16_t> old_taken = std::move(taken_);
  const std::size_t groups = GrownGroups(size_);
  const std::size_t max_load = MaxLoad(groups);
  Arrays(groups, max_load + 1);
  std::uint32_t* arrival = arrivals_.get();
  *arrival++ = s.key;
  Place(s);
  const std::size_t old_groups = old_taken.size();
  const Slot* from = old_slots.get();
  for (std::size_t g = 0; g < old_groups; ++g, from += kGroupSlots) {
    poll(kGroupSlots);
    for (unsigned held = old_taken[g] & ~(g + 1 == old_groups ? kEndMark : 0); held != 0; held &= held - 1) {
      const Slot moved = from[__builtin_ctz(held)];
      *arrival++ = moved.key;
      Place(moved);
    }
  }
  arrived_ = static_cast<std::size_t>(arrival - arrivals_.get());
  ++size_;
  grown_ = true;
  max_load_ = max_load;
}

std::vector<std::uint32_t> GrowthLayout::WalkOrder() const {
  std::vector<std::uint32_t> order;
  order.reserve(size_);
  for (std::size_t g = 0; g < groups_; ++g) {
    for (unsigned held = taken_[g] & ~(g + 1 == groups_ ? kEndMark : 0); held != 0; held &= held - 1) {
      order.push_back(slots_[g * kGroupSlots + static_cast<unsigned>(__builtin_ctz(held))].key);
    }
  }
  return order;
}

void GrowthLayout::DropPicture() noexcept {
  slots_.reset();
  taken_ = {};
  passed_ = {};
}

}  // namespace libsorn
