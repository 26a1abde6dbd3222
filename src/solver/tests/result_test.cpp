// Merging and sorting of result records.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "solver/result.hpp"

namespace libsorn::client {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each row becomes one solution of frequency 1, so a merged solution's frequency tells how many
// rows went into it.
LogicalResult<double> Logical(std::vector<std::pair<std::vector<int>, double>> rows) {
  LogicalResult<double> r;
  for (auto& [values, energy] : rows) {
    LogicalSolution<double> s;
    s.values = values;
    s.energy = energy;
    s.frequency = 1;
    r.solutions.push_back(s);
  }
  return r;
}

std::vector<double> Energies(const LogicalResult<double>& r) {
  std::vector<double> e;
  for (const auto& s : r.solutions) e.push_back(s.energy);
  return e;
}

TEST(Deduplicate, ComparesEachLaterSolutionWithTheKeptOnesInOrder) {
  // A, B, C with equal values: B is within 1e-10 of A, C only of B.
  auto r = Logical({{{1, 0}, 0.0}, {{1, 0}, 0.6e-10}, {{1, 0}, 1.2e-10}, {{0, 1}, 0.0}});
  // B merges into A and is gone when C is compared; C lies 1.2e-10 from A, beyond the tolerance,
  // so it stays as a solution of its own with its own energy.
  r.Deduplicate();
  ASSERT_EQ(r.solutions.size(), 3u);
  EXPECT_EQ(r.solutions[0].frequency, 2u);
  EXPECT_EQ(r.solutions[1].energy, 1.2e-10);
  EXPECT_EQ(r.solutions[2].values, (std::vector<int>{0, 1}));
}

// No comparison with NaN holds, so two missing energies never count as equal even with equal
// values; 1e-9 is ten times the merging distance.
TEST(Deduplicate, NaNNeverMergesAndDistantEnergiesStayApart) {
  auto r = Logical({{{1}, kNaN}, {{1}, kNaN}, {{1}, 0.0}, {{1}, 1e-9}});
  r.Deduplicate();
  EXPECT_EQ(r.solutions.size(), 4u);
}

TEST(Deduplicate, ManyEqualSolutionsBecomeOne) {
  LogicalResult<double> r;
  r.solutions.resize(20000);
  for (auto& s : r.solutions) {
    s.values.assign(100, 1);
    s.energy = -3.0;
    s.frequency = 2;
  }
  // Frequencies are added up, not counted per record: 20000 solutions of frequency 2 give 40000.
  r.Deduplicate();
  ASSERT_EQ(r.solutions.size(), 1u);
  EXPECT_EQ(r.solutions[0].frequency, 40000u);
}

TEST(Sort, StableAscendingWithNaNLast) {
  // Each value is the row's input position, so the order read back shows stability: the two 2.0
  // rows stay as 1, 3 and the two NaN rows as 0, 4.
  auto r = Logical({{{0}, kNaN}, {{1}, 2.0}, {{2}, -1.0}, {{3}, 2.0}, {{4}, kNaN}});
  r.Sort();
  std::vector<int> order;
  for (const auto& s : r.solutions) order.push_back(s.values[0]);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3, 0, 4}));
}

TEST(SolverResultRecord, ValueMapsCompareByEntriesAndFilterKeepsOrder) {
  auto keys = std::make_shared<SolutionValueMap::Keys>(SolutionValueMap::Keys{2, 7});
  // A second key list with the same contents: equality must look at the entries, not at whether
  // the maps share one list.
  auto other_keys = std::make_shared<SolutionValueMap::Keys>(SolutionValueMap::Keys{2, 7});
  EXPECT_EQ(SolutionValueMap(keys, {1, 0}), SolutionValueMap(other_keys, {1, 0}));
  EXPECT_FALSE(SolutionValueMap(keys, {1, 0}) == SolutionValueMap(keys, {0, 1}));
  EXPECT_EQ(*SolutionValueMap(keys, {1, 0}).find(7), 0);
  EXPECT_EQ(SolutionValueMap(keys, {1, 0}).find(3), nullptr);

  SolverResult<std::int32_t> r;
  // Solutions 0 and 2 are feasible, with energies 10 and 8; they stay in that descending order
  // because Filter only removes.
  for (int k = 0; k < 4; ++k) {
    SolverSolution<std::int32_t> s;
    s.values = SolutionValueMap(keys, {k, 0});
    s.energy = 10 - k;
    s.is_feasible = k % 2 == 0;
    r.solutions.push_back(s);
  }
  r.Filter();
  ASSERT_EQ(r.solutions.size(), 2u);
  EXPECT_EQ(r.solutions[0].energy, 10);
  EXPECT_EQ(r.solutions[1].energy, 8);
}

}  // namespace
}  // namespace libsorn::client
