#pragma once
// The client-independent steps of a solve: the machine's solutions become
// logical solutions, and logical solutions become final solutions in the
// user's variables.
//
// Every evaluation runs over the logical value list of a solution: the
// objective and the constraint polynomials are renamed to logical indices
// once per solve, so that no solution needs a hash lookup per variable.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/client.hpp"
#include "core/interrupt.hpp"
#include "core/matrix.hpp"
#include "core/matrix_ops.hpp"
#include "core/poly.hpp"
#include "core/quadratic_model.hpp"
#include "core/quadratizer.hpp"
#include "solver/result.hpp"

namespace libsorn {

inline constexpr const char* kProblemSizeMessage = "The problem size is ";
inline constexpr const char* kProblemSizeMaximumMessage =
    " and exceeds the maximum number of bits of ";

// Refuses a model of more than `maximum` logical variables before anything
// is built or sent (std::out_of_range, IndexError in Python).
inline void CheckProblemSize(std::uint64_t num_variables, std::uint64_t maximum) {
  if (num_variables > maximum) {
    throw std::out_of_range(kProblemSizeMessage + std::to_string(num_variables) +
                            kProblemSizeMaximumMessage + std::to_string(maximum));
  }
}

// A value list must hold one value per logical variable, once the client's
// completion rule has run; anything else would be read past its end,
// misattributed, or stand for a solution that was never found. Values beyond
// them are accepted where the machine pads the problem (`longer`).
inline void CheckSolutionLength(std::size_t position, std::size_t length,
                                std::uint64_t num_variables, bool longer = false) {
  if (length < num_variables || (!longer && length != num_variables)) {
    throw client::ClientError("Invalid response: client solution " + std::to_string(position) +
                              " has " + std::to_string(length) + " values for " +
                              std::to_string(num_variables) + " logical variables");
  }
}

namespace solver_detail {

// `p` with every variable renamed through `map` (std::out_of_range
// "unordered_map::at" for a variable without a number).
template <class K, class C>
Poly<K, C> RenameVariables(const Poly<K, C>& p, const IndexMap& map) {
  // Read through a copy (one shared table): the check for Ctrl-C may run a
  // Python signal handler that changes the model `p` belongs to. `map` is
  // looked up afresh at every variable, never iterated.
  const Poly<K, C> walk(p);
  Poly<K, C> out;
  out.Reserve(walk.size());
  std::vector<Index> renamed;
  InterruptPoll poll;
  for (const auto& [key, coefficient] : walk) {
    poll();
    renamed.clear();
    for (const Index i : key) {
      const auto it = map.find(i);
      if (it == map.end()) throw std::out_of_range("unordered_map::at");
      renamed.push_back(it->second);
    }
    out.AddTerm(K(renamed), coefficient);
  }
  return out;
}

template <class C>
double ToEnergy(C value) {
  return static_cast<double>(value);
}

}  // namespace solver_detail

// The problem handed to a client, as far as energies are recomputed from it:
// a polynomial, or a matrix with its constant (turned into a polynomial only
// when an energy is first needed).
template <class K, class C>
class SentProblem {
 public:
  explicit SentProblem(const Poly<K, C>& poly) : poly_(&poly) {}
  SentProblem(const TriangularMatrix<K, C>& matrix, C constant)
      : matrix_(&matrix), constant_(constant) {}

  double Energy(std::span<const std::int32_t> values) {
    if (poly_ == nullptr) {
      built_.emplace(ToPoly(*matrix_));
      *built_ += constant_;
      poly_ = &*built_;
    }
    return solver_detail::ToEnergy(poly_->Evaluate(values));
  }

 private:
  const Poly<K, C>* poly_ = nullptr;
  const TriangularMatrix<K, C>* matrix_ = nullptr;
  C constant_{};
  std::optional<Poly<K, C>> built_;
};

// The client's solutions (its result's `solutions`) as logical solutions, in the client's order: values
// and frequency copied, a missing (NaN) energy of a solution with values
// recomputed from the problem that was sent. With `fill`, a shorter value
// list (a client that only reports the variables its problem used) is
// completed with that value.
template <class K, class C>
client::LogicalResult<double> MakeLogicalResult(
    const std::vector<client::ClientSolution<double>>& solutions, std::uint64_t num_variables,
    SentProblem<K, C>& sent, std::optional<std::int32_t> fill = std::nullopt,
    bool longer = false) {
  client::LogicalResult<double> logical;
  logical.solutions.reserve(solutions.size());
  // The client's result is the caller's own until this returns; a check for
  // Ctrl-C before each solution, counted by its values.
  InterruptPoll poll;
  for (std::size_t k = 0; k < solutions.size(); ++k) {
    poll(solutions[k].values.size() + 1);
    const auto& s = solutions[k];
    client::LogicalSolution<double> out;
    out.values = s.values;
    if (fill && out.values.size() < num_variables) {
      out.values.resize(num_variables, *fill);
    }
    CheckSolutionLength(k, out.values.size(), num_variables, longer);
    out.energy = s.energy;
    out.frequency = s.frequency;
    if (std::isnan(out.energy) && !out.values.empty()) out.energy = sent.Energy(out.values);
    logical.solutions.push_back(std::move(out));
  }
  return logical;
}

// Turns logical solutions into final ones for one model: values of the input
// variables, the objective's energy, feasibility under every constraint.
template <class Model>
class FinalSolutions {
 public:
  using K = typename Model::Key;
  using Energy = typename Model::ObjectivePoly::Coef;
  using ConstraintPoly = typename Model::ConstraintType::PolyType;
  using Keys = client::SolutionValueMap::Keys;

  explicit FinalSolutions(Model& model) : model_(model) {
    const IndexMap& map = model.quadratizer.index_map;
    std::vector<std::pair<Index, Index>> entries(map.begin(), map.end());
    std::sort(entries.begin(), entries.end());
    auto keys = std::make_shared<Keys>();
    keys->reserve(entries.size());
    positions_.reserve(entries.size());
    for (const auto& [input, logical] : entries) {
      keys->push_back(input);
      positions_.push_back(logical);
    }
    keys_ = std::move(keys);

    if (model.matrix_input) {
      model.LogicalMatrix();
      objective_ = ToPoly(*model.matrix);
      objective_ += model.constant;
    } else {
      model.InputPoly();
      objective_ = solver_detail::RenameVariables(*model.input_poly, map);
    }
    constraints_.reserve(model.constraints.size());
    for (const auto& term : model.constraints) {
      constraints_.push_back(solver_detail::RenameVariables(term.first.poly, map));
    }
  }

  // A solution without values stands for a model without variables: its
  // energy is the objective's constant, its feasibility that of the
  // (constant) constraints.
  client::SolverSolution<Energy> Make(const client::LogicalSolution<double>& logical) const {
    client::SolverSolution<Energy> out;
    out.frequency = logical.frequency;
    const std::span<const std::int32_t> values(logical.values);
    std::vector<std::int32_t> mapped;
    mapped.reserve(positions_.size());
    for (const Index l : positions_) {
      if (l >= values.size()) throw std::out_of_range("list size is too small");
      mapped.push_back(values[l]);
    }
    std::shared_ptr<const Keys> keys = mapped.empty() ? nullptr : keys_;
    out.values = client::SolutionValueMap(std::move(keys), std::move(mapped));
    out.energy = objective_.Evaluate(values);
    out.is_feasible = true;
    for (std::size_t t = 0; t < constraints_.size(); ++t) {
      if (!model_.constraints[t].first.eval_func(constraints_[t].Evaluate(values))) {
        out.is_feasible = false;
        break;
      }
    }
    return out;
  }

 private:
  Model& model_;
  std::shared_ptr<const Keys> keys_;
  std::vector<Index> positions_;
  typename Model::ObjectivePoly objective_;
  std::vector<ConstraintPoly> constraints_;
};

template <class Model>
client::SolverResult<typename Model::ObjectivePoly::Coef> MakeSolverResult(
    const client::LogicalResult<double>& logical, Model& model) {
  client::SolverResult<typename Model::ObjectivePoly::Coef> result;
  result.solutions.reserve(logical.solutions.size());
  if (logical.solutions.empty()) return result;
  const FinalSolutions<Model> maker(model);
  // A check for Ctrl-C before each solution, counted by its values. The
  // caller keeps `logical` alive; the maker reads its own renamed copies and
  // the model's constraint tests by position only.
  InterruptPoll poll;
  for (const auto& s : logical.solutions) {
    poll(s.values.size() + 1);
    result.solutions.push_back(maker.Make(s));
  }
  return result;
}

// Compiled once, in solver/pipeline.cpp: the steps above for every
// polynomial variant and every model type a per-client solver solves.
#define LIBSORN_PIPELINE_VARIANT(X, K, C)                                                \
  X template class SentProblem<K, C>;                                                    \
  X template client::LogicalResult<double> MakeLogicalResult(                            \
      const std::vector<client::ClientSolution<double>>&, std::uint64_t, SentProblem<K, C>&, \
      std::optional<std::int32_t>, bool);
#define LIBSORN_PIPELINE_MODEL(X, M)                     \
  X template class FinalSolutions<M>;                    \
  X template client::SolverResult<M::ObjectivePoly::Coef> MakeSolverResult( \
      const client::LogicalResult<double>&, M&);
#define LIBSORN_PIPELINE_INSTANCES(X)                   \
  LIBSORN_PIPELINE_VARIANT(X, Binary, double)           \
  LIBSORN_PIPELINE_VARIANT(X, Binary, std::int32_t)     \
  LIBSORN_PIPELINE_VARIANT(X, Ising, double)            \
  LIBSORN_PIPELINE_VARIANT(X, Ising, std::int32_t)      \
  LIBSORN_PIPELINE_MODEL(X, BinaryQuadraticModel)       \
  LIBSORN_PIPELINE_MODEL(X, BinaryIntQuadraticModel)    \
  LIBSORN_PIPELINE_MODEL(X, IsingQuadraticModel)        \
  LIBSORN_PIPELINE_MODEL(X, IsingIntQuadraticModel)     \
  LIBSORN_PIPELINE_MODEL(X, BinaryMixedQuadraticModel)

LIBSORN_PIPELINE_INSTANCES(extern)

}  // namespace libsorn
