#pragma once
// The quadratic model: one optimisation problem on its way to a solver.
//
//   QuadraticModel<K, CObj, CCon, W>
//     K     Binary | Ising
//     CObj  coefficient type of the objective (and of the matrix)
//     CCon  coefficient type of the constraints
//     W     type of the constraint weights
//
// Instances: BinaryQuadraticModel (Binary, double, double, double),
// BinaryIntQuadraticModel (Binary, int, int, int), IsingQuadraticModel,
// IsingIntQuadraticModel, and the two mixed binary instances
// (double, int, double) and (int, double, double).
//
// A model built from a polynomial numbers the variables of its objective and
// of all its constraints 0, 1, 2, ... in ascending order of the user's
// indices, reduces the objective to degree two (its ancillary variables come
// next) and then gives each constraint its logical form in list order (their
// ancillary variables follow). A model built from an n x n matrix takes 0..n-1
// as its logical variables and builds its polynomial forms on request.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/constraint.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"
#include "core/quadratizer.hpp"

namespace libsorn {

template <class K, class CObj, class CCon, class W>
class QuadraticModel {
 public:
  using Key = K;
  using ObjectivePoly = Poly<K, CObj>;
  using ConstraintType = Constraint<K, CCon>;
  using Term = ConstraintTerm<K, CCon, W>;
  using Terms = std::vector<Term>;
  using Matrix = TriangularMatrix<K, CObj>;
  // Type of the weighted penalty sum.
  using PenaltySum = Poly<K, W>;
  static constexpr bool kIsBinary = std::is_same_v<K, Binary>;

  // The logical polynomial is a copy of the input polynomial (one shared term
  // table, as polynomials copy on write) when it would be an exact copy of
  // it; copies of a model share both tables.
  std::optional<ObjectivePoly> input_poly;
  std::optional<ObjectivePoly> logical_poly;
  std::optional<Matrix> matrix;
  CObj constant{};
  Terms constraints;
  Quadratizer quadratizer;
  bool matrix_input = false;

  // ---- from an objective polynomial (copied or moved in by the caller) ----
  QuadraticModel(ObjectivePoly objective, Terms terms, std::int32_t method = 0);
  QuadraticModel(ObjectivePoly objective, ConstraintType constraint, std::int32_t method = 0);
  QuadraticModel(ObjectivePoly objective, Term term, std::int32_t method = 0);

  // ---- without objective: an empty objective polynomial ---------------------
  explicit QuadraticModel(Terms terms, std::int32_t method = 0);
  explicit QuadraticModel(ConstraintType constraint, std::int32_t method = 0);
  explicit QuadraticModel(Term term, std::int32_t method = 0);

  // ---- from a matrix (always copied) and its constant -----------------------
  QuadraticModel(const Matrix& m, CObj constant_value, Terms terms, std::int32_t method = 0);
  QuadraticModel(const Matrix& m, CObj constant_value, ConstraintType constraint,
                 std::int32_t method = 0);
  QuadraticModel(const Matrix& m, CObj constant_value, Term term, std::int32_t method = 0);

  // A copy is the model as it stands between calls: taken while constraints
  // are being added (by Python code that a check for Ctrl-C of that addition
  // runs), it leaves out the numbers the addition has handed out so far.
  QuadraticModel(const QuadraticModel& other);
  QuadraticModel(QuadraticModel&&) = default;
  QuadraticModel& operator=(const QuadraticModel& other);
  QuadraticModel& operator=(QuadraticModel&&) = default;

  // Number of logical variables (ancillary ones included) and of input ones,
  // without those of an addition of constraints still in progress.
  Index NumLogicalVariables() const noexcept { return adding_from_.value_or(quadratizer.next_index); }
  std::size_t NumInputVariables() const noexcept;
  // Whether constraints are being added (AddConstraints has not returned).
  bool AddInProgress() const noexcept { return adding_from_.has_value(); }
  // The numbering without the numbers an addition in progress handed out.
  Quadratizer SettledQuadratizer() const;

  // Appends terms and makes them logical, in order, numbering new variables
  // after everything that exists. All or nothing: when one of them fails,
  // the model is left exactly as it was.
  void AddConstraints(Terms terms);
  void AddConstraint(ConstraintType constraint);
  void AddConstraint(Term term);

  // Numbers every variable of the objective and the constraints that has no
  // logical index yet, in ascending order.
  void BuildLogicalMapping();
  // logical_poly = the objective in logical indices, reduced to degree two
  // (std::bad_optional_access without objective).
  void BuildLogicalPoly();
  // Makes logical_poly present (a matrix model builds it from the matrix).
  void LogicalPoly();
  // Makes `matrix` present with size >= NumLogicalVariables(): built once
  // from the logical polynomial (its constant to `constant`), then only
  // enlarged with zero cells.
  void LogicalMatrix();
  // Sum over the terms of weight times penalty, in logical indices.
  PenaltySum PenaltyPoly();
  // PenaltyPoly() + the logical polynomial (added last), built in one table
  // sized for both.
  PenaltySum LogicalModelPoly()
    requires std::is_same_v<CObj, W>;
  // (logical matrix + penalty sum, constant + penalty constant); the model
  // keeps its matrix without the penalties.
  std::pair<Matrix, CObj> LogicalModelMatrix()
    requires std::is_same_v<CObj, W>;
  // Makes input_poly present (a matrix model builds it from the matrix).
  void InputPoly();

 private:
  // The counter's value when the addition of constraints in progress began.
  std::optional<Index> adding_from_;

  PenaltySum PenaltySumWithRoom(std::size_t extra);
  void MakeTermsLogical();
  ObjectivePoly MatrixPoly() const;
};

using BinaryQuadraticModel = QuadraticModel<Binary, double, double, double>;
using BinaryIntQuadraticModel = QuadraticModel<Binary, std::int32_t, std::int32_t, std::int32_t>;
using IsingQuadraticModel = QuadraticModel<Ising, double, double, double>;
using IsingIntQuadraticModel = QuadraticModel<Ising, std::int32_t, std::int32_t, std::int32_t>;
// Real objective, integer constraints with real weights.
using BinaryMixedQuadraticModel = QuadraticModel<Binary, double, std::int32_t, double>;
// Integer objective, real constraints with real weights.
using BinaryIntMixedQuadraticModel = QuadraticModel<Binary, std::int32_t, double, double>;

extern template class QuadraticModel<Binary, double, double, double>;
extern template class QuadraticModel<Binary, std::int32_t, std::int32_t, std::int32_t>;
extern template class QuadraticModel<Ising, double, double, double>;
extern template class QuadraticModel<Ising, std::int32_t, std::int32_t, std::int32_t>;
extern template class QuadraticModel<Binary, double, std::int32_t, double>;
extern template class QuadraticModel<Binary, std::int32_t, double, double>;

}  // namespace libsorn
