#pragma once
// The records in which a solve returns and keeps its solutions.
//
//   LogicalSolution<T> / LogicalResult<T>  the machine's solutions in the
//       model's logical numbering (values indexed by logical variable), before
//       any constraint filtering; the solver keeps the last one.
//   SolverSolution<T> / SolverResult<T>    the final solutions in the user's
//       variables, each with the objective's energy and its feasibility.
//
// T is the coefficient type of the model (double or int32_t); it is the type
// of the final energies. Merging, filtering and sorting are linear or
// n log n in the number of solutions: duplicates are found by hashing the
// value vectors, and the energy sort is stable with NaN energies last.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/client.hpp"

namespace libsorn::client {

// The values of one final solution: one value per input variable. Every
// solution of a result shares the same ascending list of input indices, so a
// solution stores only its values, in key order; an empty map has no keys.
class SolutionValueMap {
 public:
  using Keys = std::vector<std::uint64_t>;

  SolutionValueMap() = default;
  SolutionValueMap(std::shared_ptr<const Keys> keys, std::vector<std::int32_t> values)
      : keys_(std::move(keys)), values_(std::move(values)) {}

  std::size_t size() const noexcept { return values_.size(); }
  bool empty() const noexcept { return values_.empty(); }
  std::uint64_t key(std::size_t i) const { return (*keys_)[i]; }
  std::int32_t value(std::size_t i) const { return values_[i]; }
  std::span<const std::int32_t> values() const noexcept { return values_; }
  // The value of input variable `index`, or nullptr.
  const std::int32_t* find(std::uint64_t index) const;

  // Same entries: the same number of them and every (index, value) pair of
  // one present in the other.
  friend bool operator==(const SolutionValueMap& a, const SolutionValueMap& b);

 private:
  std::shared_ptr<const Keys> keys_;
  std::vector<std::int32_t> values_;
};

template <class T>
struct LogicalSolution : SolutionBase<std::vector<int>, T> {};

template <class T>
struct SolverSolution : SolutionBase<SolutionValueMap, T> {
  bool is_feasible = false;
};

template <class T>
struct LogicalResultBase : ResultBase<LogicalSolution<T>> {};

template <class T>
struct LogicalResult : LogicalResultBase<T> {
  // Merges every later solution whose values equal and whose energy matches
  // an earlier kept one into it (frequencies added); the kept ones stay in
  // their order. Energies match within 1e-10 (double) or exactly (int); NaN
  // matches nothing.
  void Deduplicate();
  // Ascending energy, stable, NaN energies last.
  void Sort();
};

template <class T>
struct SolverResultBase : ResultBase<SolverSolution<T>> {};

template <class T>
struct SolverResult : SolverResultBase<T> {
  using Predicate = std::function<bool(const SolverSolution<T>&)>;
  // Decides which solutions Filter keeps: the feasible ones.
  Predicate filter = [](const SolverSolution<T>& s) { return s.is_feasible; };

  // As LogicalResult::Deduplicate, on the value maps.
  void Deduplicate();
  // Keeps, in order, the solutions the filter accepts.
  void Filter();
  // Ascending energy, stable, NaN energies last.
  void Sort();
};

// Energy of a final solution that has no values.
template <class T>
constexpr T NoEnergy() noexcept {
  if constexpr (std::is_floating_point_v<T>) {
    return std::numeric_limits<T>::quiet_NaN();
  } else {
    return std::numeric_limits<T>::max();
  }
}

// Energies are equal within 1e-10 (double; NaN equals nothing) or exactly.
template <class T>
bool EnergiesMatch(T a, T b) noexcept {
  if constexpr (std::is_floating_point_v<T>) {
    return std::fabs(a - b) <= 1e-10;
  } else {
    return a == b;
  }
}

// Strict weak order on energies: ascending, NaN after every number.
template <class T>
bool EnergyBefore(T a, T b) noexcept {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
  }
  return a < b;
}

extern template struct LogicalResult<double>;
extern template struct LogicalResult<std::int32_t>;
extern template struct SolverResult<double>;
extern template struct SolverResult<std::int32_t>;

}  // namespace libsorn::client
