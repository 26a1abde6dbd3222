#include "solver/result.hpp"

#include <algorithm>
#include <cmath>

#include <boost/unordered/unordered_flat_map.hpp>

namespace libsorn::client {

namespace {

// 64-bit FNV-1a over the bytes of the values, folded per value.
std::uint64_t HashValues(std::span<const std::int32_t> values) noexcept {
  std::uint64_t h = 1469598103934665603ULL ^ values.size();
  for (const std::int32_t v : values) {
    h ^= static_cast<std::uint32_t>(v);
    h *= 1099511628211ULL;
  }
  return h;
}

std::span<const std::int32_t> ValuesOf(const std::vector<int>& v) noexcept { return v; }
std::span<const std::int32_t> ValuesOf(const SolutionValueMap& m) noexcept { return m.values(); }

// Streams the solutions once: each one either joins the first kept solution
// with equal values and a matching energy, or is kept itself. That is the
// same as comparing every later solution with each kept one in order, but
// candidates are only looked for among the kept solutions with the same
// value hash.
template <class S>
void MergeDuplicates(std::vector<S>& solutions) {
  using Energy = decltype(S::energy);
  std::vector<S> kept;
  kept.reserve(solutions.size());
  boost::unordered_flat_map<std::uint64_t, std::vector<std::size_t>> by_hash;
  by_hash.reserve(solutions.size());
  for (S& s : solutions) {
    bool nan = false;
    if constexpr (std::is_floating_point_v<Energy>) nan = std::isnan(s.energy);
    if (nan) {  // matches nothing, and nothing will match it
      kept.push_back(std::move(s));
      continue;
    }
    std::vector<std::size_t>& bucket = by_hash[HashValues(ValuesOf(s.values))];
    bool merged = false;
    for (const std::size_t k : bucket) {
      S& survivor = kept[k];
      if (EnergiesMatch(survivor.energy, s.energy) && survivor.values == s.values) {
        survivor.frequency += s.frequency;
        merged = true;
        break;
      }
    }
    if (!merged) {
      bucket.push_back(kept.size());
      kept.push_back(std::move(s));
    }
  }
  solutions = std::move(kept);
}

template <class S>
void SortByEnergy(std::vector<S>& solutions) {
  std::stable_sort(solutions.begin(), solutions.end(),
                   [](const S& a, const S& b) { return EnergyBefore(a.energy, b.energy); });
}

}  // namespace

const std::int32_t* SolutionValueMap::find(std::uint64_t index) const {
  if (values_.empty()) return nullptr;
  const auto it = std::lower_bound(keys_->begin(), keys_->end(), index);
  if (it == keys_->end() || *it != index) return nullptr;
  return &values_[static_cast<std::size_t>(it - keys_->begin())];
}

bool operator==(const SolutionValueMap& a, const SolutionValueMap& b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  if (a.keys_ == b.keys_ || *a.keys_ == *b.keys_) return a.values_ == b.values_;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const std::int32_t* v = a.find(b.key(i));
    if (v == nullptr || *v != b.value(i)) return false;
  }
  return true;
}

template <class T>
void LogicalResult<T>::Deduplicate() {
  MergeDuplicates(this->solutions);
}

template <class T>
void LogicalResult<T>::Sort() {
  SortByEnergy(this->solutions);
}

template <class T>
void SolverResult<T>::Deduplicate() {
  MergeDuplicates(this->solutions);
}

template <class T>
void SolverResult<T>::Filter() {
  const Predicate keep = filter;
  auto& list = this->solutions;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&keep](const SolverSolution<T>& s) { return !keep(s); }),
             list.end());
}

template <class T>
void SolverResult<T>::Sort() {
  SortByEnergy(this->solutions);
}

template struct LogicalResult<double>;
template struct LogicalResult<std::int32_t>;
template struct SolverResult<double>;
template struct SolverResult<std::int32_t>;

}  // namespace libsorn::client
