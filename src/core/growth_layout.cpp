// The placements of a growing term table (see growth_layout.hpp). The rules
// are those of boost's flat tables: groups of 15 slots, a power of two of
// them and at least two, the last slot of the last group kept as the end
// mark; a key's group is the top bits of its mixed hash, its probe visits
// the groups g, g + 1, g + 3, g + 6, ... (wrapping), and it takes the lowest
// free slot of the first group that has one. A key that finds the table at
// its load limit makes it grow: a new table for (n + n / 61 + 1) / 0.875
// keys, the new key placed first, then every key in the walk's order; the
// limit is 7/8 of the slots, all of them in a table of two groups. The
// term tables check once that they follow these rules (see SumInFoldOrder
// in poly_array.cpp).

#include "core/growth_layout.hpp"

#include <bit>
#include <cmath>

namespace libsorn {

namespace {

constexpr float kMaxLoadFactor = 0.875f;

// Groups of a table with room for n slots.
std::size_t GroupsFor(std::size_t n) {
  const std::size_t wanted = n / 15 + 1;
  return wanted <= 2 ? 2 : std::bit_ceil(wanted);
}

}  // namespace

void GrowthLayout::Reserve(std::size_t n) { hashes_.reserve(n); }

void GrowthLayout::Grow(std::uint64_t hash, InterruptPoll& poll) {
  const std::size_t wanted =
      static_cast<std::size_t>(std::ceil(static_cast<float>(size_ + size_ / 61 + 1) / kMaxLoadFactor));
  const std::size_t groups = GroupsFor(wanted);
  // Every slot taken is written before it is read.
  std::unique_ptr<std::uint32_t[]> old_slots(new std::uint32_t[groups * kGroupSlots]);
  std::vector<std::uint8_t> old_fill(groups);
  std::vector<std::uint32_t> passed(groups);
  old_slots.swap(slots_);
  old_fill.swap(fill_);
  passed.swap(passed_);
  fill_.back() = 1;
  moved_.clear();
  moved_.reserve(size_ + 1);
  const std::size_t old_groups = groups_;
  groups_ = groups;
  shift_ = static_cast<unsigned>(64 - std::countr_zero(groups));
  const auto key = static_cast<std::uint32_t>(size_++);
  hashes_.push_back(hash);
  moved_.push_back(key);
  Place(key);
  for (std::size_t g = 0; g < old_groups; ++g) {
    for (std::size_t s = g + 1 == old_groups ? 1 : 0; s < old_fill[g]; ++s) {
      poll();
      const std::uint32_t moved = old_slots[g * kGroupSlots + s];
      moved_.push_back(moved);
      Place(moved);
    }
  }
  inserted_from_ = size_;
  const std::size_t slots = bucket_count();
  max_load_ = slots <= 2 * kGroupSlots - 1 ? slots : static_cast<std::size_t>(kMaxLoadFactor * static_cast<float>(slots));
}

std::vector<std::uint32_t> GrowthLayout::WalkOrder() const {
  std::vector<std::uint32_t> order;
  order.reserve(size_);
  for (std::size_t g = 0; g < groups_; ++g) {
    for (std::size_t s = g + 1 == groups_ ? 1 : 0; s < fill_[g]; ++s) order.push_back(slots_[g * kGroupSlots + s]);
  }
  return order;
}

void GrowthLayout::DropPicture() noexcept {
  hashes_ = {};
  slots_.reset();
  fill_ = {};
  passed_ = {};
}

}  // namespace libsorn
