// Native timings of model construction and of the reductions to degree two.
// Prints wall times; asserts nothing about them.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "core/constraint.hpp"
#include "core/quadratic_model.hpp"

using namespace libsorn;

namespace {

// The callable's result is dropped, so callers store what they need through captures; the steady
// clock cannot jump backwards during a run.
template <class F>
double Seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// (p - 1)^2, reduced with the model's quadratizer.
BinaryPoly OneHotPenalty(const BinaryPoly& p, Quadratizer& q) {
  // The square is 0 when exactly one variable of p is set and grows with the miss: a sum of 3
  // gives 4.
  const BinaryPoly d = p - 1.0;
  return PenaltyQuadratizer(d * d, q);
}

void ModelConstruction() {
  constexpr Index kVariables = 5000;
  constexpr std::size_t kTerms = 1'000'000;
  constexpr std::size_t kGroups = 1000;
  constexpr std::size_t kGroupSize = 50;
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<Index> var(0, kVariables - 1);
  std::uniform_real_distribution<double> coef(-1.0, 1.0);

  BinaryPoly objective;
  objective.Reserve(kTerms);
  // A repeated pair merges into its existing term, so the loop counts distinct pairs; 5000
  // variables offer about 12.5 million, well above the target.
  while (objective.size() < kTerms) {
    const Index a = var(rng);
    const Index b = var(rng);
    if (a != b) objective.AddTerm(Binary{a, b}, coef(rng));
  }
  BinaryQuadraticModel::Terms terms;
  terms.reserve(kGroups);
  for (std::size_t g = 0; g < kGroups; ++g) {
    BinaryPoly sum;
    // Variables are drawn with replacement, so a group can hold fewer than 50 terms, a repeated
    // one having coefficient 2.
    for (std::size_t k = 0; k < kGroupSize; ++k) sum.AddTerm(Binary{var(rng)}, 1.0);
    terms.emplace_back(BinaryConstraint(std::move(sum), &OneHotPenalty,
                                        Condition<double>(ConditionKind::eq, 1.0)),
                       2.0);
  }

  std::optional<BinaryQuadraticModel> model;
  // The optional lets construction happen inside the timed call. Both arguments are moved from, so
  // this can run only once.
  const double build = Seconds([&] { model.emplace(std::move(objective), std::move(terms)); });
  BinaryPoly penalty;
  const double penalty_sum = Seconds([&] { penalty = model->PenaltyPoly(); });
  const double matrix = Seconds([&] { model->LogicalMatrix(); });
  std::printf("model: 1e6 quadratic terms + %zu one-hot(%zu): build %.3f s, penalty sum %.3f s, "
              "logical matrix (%u vars) %.3f s\n",
              kGroups, kGroupSize, build, penalty_sum, model->NumLogicalVariables(), matrix);
}

void CubicReductions() {
  constexpr std::size_t kTerms = 10'000;
  constexpr Index kVariables = 1000;
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<Index> var(0, kVariables - 1);
  std::uniform_real_distribution<double> coef(-1.0, 1.0);
  BinaryPoly binary;
  IsingPoly ising;
  while (binary.size() < kTerms) {
    const Binary key{var(rng), var(rng), var(rng)};
    // A repeated index collapses in the key: {4, 4, 9} has size 2 and is not cubic.
    if (key.size() != 3) continue;
    const double c = coef(rng);
    binary.AddTerm(key, c);
    // The Ising polynomial gets the same keys and coefficients, so both reductions start from
    // matching input.
    ising.AddTerm(Ising(key.indices()), c);
  }
  for (const std::int32_t method : {0, 1, 2, 4}) {
    Quadratizer q(method);
    // Ancillary variables are numbered from 1000, above the indices in use, so the difference from
    // kVariables is the number added.
    q.next_index = kVariables;
    std::size_t size = 0;
    // The reduced polynomial is a temporary destroyed inside the lambda, so its release is timed
    // too.
    const double t = Seconds([&] { size = PenaltyQuadratizer(binary, q).size(); });
    std::printf("reduce 1e4 cubic binary terms, method %d: %.4f s (%zu terms, %u ancillary)\n",
                method, t, size, q.next_index - kVariables);
  }
  Quadratizer q;
  q.next_index = kVariables;
  std::size_t size = 0;
  const double t = Seconds([&] { size = QuadratizeIsing(ising, q).size(); });
  std::printf("reduce 1e4 cubic Ising terms: %.4f s (%zu terms, %u ancillary)\n", t, size,
              q.next_index - kVariables);
}

}  // namespace

int main() {
  CubicReductions();
  ModelConstruction();
  return 0;
}
