// Quadratic models: numbering, logical forms, matrices and constraint terms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/quadratic_model.hpp"
#include "test_util.hpp"

namespace libsorn {
namespace {

using testing::q;
using testing::qi;
using testing::s;
using testing::Term;
using testing::Text;

// Penalty (p - c)^2 reduced to degree two with the model's quadratizer.
template <class P>
auto Equality(typename P::Coef c) {
  // The constant is captured by value because the constraint keeps this function and calls it
  // after Equality has returned. Ancillary variables come from the quadratizer passed in, so they
  // are numbered together with those of the model.
  return [c](const P& p, Quadratizer& qz) {
    const P d = p - c;
    return PenaltyQuadratizer(d * d, qz);
  };
}

// Pairs a polynomial with the generator of its penalty. The generator receives the polynomial
// again when it is called, so only c is stored in it: q_7 + q_2 with c = 1 gives 1 - q_2 - q_7 + 2
// q_2 q_7.
template <class P>
Constraint<typename P::Key, typename P::Coef> EqualTo(P p, typename P::Coef c) {
  return {std::move(p), Equality<P>(c)};
}

// Returns (user index, logical index) pairs in ascending user order, so that maps can be compared
// without depending on the order in which index_map is iterated.
template <class M>
std::vector<std::pair<Index, Index>> SortedMap(const M& model) {
  std::vector<std::pair<Index, Index>> v(model.quadratizer.index_map.begin(),
                                         model.quadratizer.index_map.end());
  std::sort(v.begin(), v.end());
  return v;
}

TEST(ModelTest, CubicObjectiveIsReducedAfterTheLogicalVariables) {
  // The three variables take 0 to 2 and the ancillary one takes 3. Minimised over q_3, the
  // expected text equals the cubic term: with all three at 1 it is 3 - 2 q_3, whose minimum is 1,
  // and with two at 1 it is 1 - q_3, whose minimum is 0.
  BinaryQuadraticModel bd(q(0) * q(1) * q(2), BinaryQuadraticModel::Terms{});
  EXPECT_EQ(bd.NumInputVariables(), 3u);
  EXPECT_EQ(bd.NumLogicalVariables(), 4u);
  EXPECT_EQ(Text(*bd.logical_poly), "q_0 q_1 + q_0 q_2 - q_0 q_3 + q_1 q_2 - q_1 q_3 - q_2 q_3 + q_3");
  // Construction from a polynomial does not build the matrix; it is made when LogicalMatrix is
  // called.
  EXPECT_FALSE(bd.matrix);
  EXPECT_FALSE(bd.matrix_input);

  IsingIntQuadraticModel ii(Term<IsingIntPoly>(1, {0, 1, 2}), IsingIntQuadraticModel::Terms{});
  // The same check in spins: with all three at +1 the expression is 9 - 8 s_3, which has its
  // minimum 1 at s_3 = +1, the value of the product.
  EXPECT_EQ(Text(*ii.logical_poly),
            "s_0 s_1 + s_0 s_2 - 2 s_0 s_3 + s_1 s_2 - 2 s_1 s_3 - 2 s_2 s_3 + s_0 + s_1 + s_2 - 2 "
            "s_3 + 3");
}

TEST(ModelTest, LogicalPolynomialSharesTheInputOnlyWhenItWouldBeAnExactCopy) {
  // Indices 0..3 numbered as themselves, quadratic, default letter: shared.
  const BinaryPoly dense = 2.0 * q(0) * q(1) + 3.0 * q(2) - q(3) + 1.5;
  BinaryQuadraticModel shared(dense, BinaryQuadraticModel::Terms{});
  EXPECT_TRUE(shared.logical_poly->SharesTermsWith(*shared.input_poly));
  EXPECT_EQ(*shared.logical_poly, dense);
  // Copying the model keeps the sharing between its two polynomials.
  const BinaryQuadraticModel copy = shared;
  EXPECT_TRUE(copy.logical_poly->SharesTermsWith(*shared.input_poly));

  // Renumbered, reduced or with another letter.
  BinaryPoly lettered = dense;
  lettered.set_symbol('x');
  const BinaryQuadraticModel own[] = {
      BinaryQuadraticModel(2.0 * q(0) * q(5) + q(9), BinaryQuadraticModel::Terms{}),
      BinaryQuadraticModel(q(0) * q(1) * q(2) + q(3), BinaryQuadraticModel::Terms{}),
      BinaryQuadraticModel(lettered, BinaryQuadraticModel::Terms{}),
  };
  // Renumbered or reduced: a table of its own. Another letter: the same
  // terms under the default letter (the letter is not part of the table).
  EXPECT_FALSE(own[0].logical_poly->SharesTermsWith(*own[0].input_poly));
  EXPECT_FALSE(own[1].logical_poly->SharesTermsWith(*own[1].input_poly));
  EXPECT_EQ(own[2].input_poly->symbol(), 'x');
  // Indices 0, 5 and 9 are numbered 0, 1 and 2, so the terms differ from the input and cannot
  // share its table.
  EXPECT_EQ(*own[0].logical_poly, 2.0 * q(0) * q(1) + q(2));
  EXPECT_EQ(own[2].logical_poly->symbol(), 'q');
  EXPECT_EQ(*own[2].logical_poly, dense);
}

TEST(ModelTest, LogicalIndicesFollowAscendingUserIndices) {
  const BinaryPoly objective = 2.0 * q(2) * q(5) + 3.0 * q(9);
  // Variables of the objective and of the constraints are gathered before numbering. Index 7
  // appears only in the constraint, yet it takes 2, ahead of the objective's 9, which takes 3.
  BinaryQuadraticModel m(objective, EqualTo(q(7) + q(2), 1.0));
  EXPECT_EQ(SortedMap(m), (std::vector<std::pair<Index, Index>>{{2, 0}, {5, 1}, {7, 2}, {9, 3}}));
  EXPECT_EQ(m.NumLogicalVariables(), 4u);
  EXPECT_EQ(*m.logical_poly, 2.0 * q(0) * q(1) + 3.0 * q(3));
  EXPECT_EQ(*m.constraints[0].first.logical_poly, q(2) + q(0));
  EXPECT_EQ(m.constraints[0].second, 1.0);
  // The input polynomial keeps the user's indices; only the logical forms are renumbered.
  EXPECT_EQ(*m.input_poly, objective);

  // The order of the constraints does not change the logical numbers.
  BinaryQuadraticModel::Terms forward = {{EqualTo(q(7), 1.0), 2.0}, {EqualTo(q(3), 1.0), 1.0}};
  BinaryQuadraticModel::Terms backward = {forward[1], forward[0]};
  EXPECT_EQ(SortedMap(BinaryQuadraticModel(q(5), forward)),
            SortedMap(BinaryQuadraticModel(q(5), backward)));

  // The largest index value has to be numbered like the others, although one more than it does not
  // fit the type.
  const Index top = std::numeric_limits<Index>::max();
  BinaryQuadraticModel edges(q(top) + q(0), BinaryQuadraticModel::Terms{});
  EXPECT_EQ(SortedMap(edges), (std::vector<std::pair<Index, Index>>{{0, 0}, {top, 1}}));

  // Indices on both sides of the bitmap the numbering gathers small ones in
  // (its bound grows with the number of terms, here about 5,400), met in
  // every order: the logical numbers still ascend with the user's.
  std::mt19937 rng(3);
  for (int run = 0; run < 300; ++run) {
    BinaryPoly spread;
    for (int t = 0; t < 20; ++t) {
      // Half of the draws stay below 6000 and half reach up to 16000, so both sides of the bound
      // are met in most runs.
      const auto pick = [&] { return static_cast<Index>(rng() % (rng() % 2 ? 6000 : 16000)); };
      spread.AddTerm(Binary{pick(), pick()}, 1.0);
    }
    const auto map = SortedMap(BinaryQuadraticModel(spread, BinaryQuadraticModel::Terms{}));
    // The map is sorted by user index, so a logical index equal to the position means ascending
    // numbers without gaps.
    for (std::size_t k = 0; k < map.size(); ++k) ASSERT_EQ(map[k].second, k) << ToString(spread);
  }

  BinaryQuadraticModel empty(BinaryPoly(), BinaryQuadraticModel::Terms{});
  EXPECT_EQ(empty.NumLogicalVariables(), 0u);
  EXPECT_TRUE(empty.logical_poly->empty());
}

TEST(ModelTest, ConstraintTermsAndWeights) {
  const BinaryConstraint cubic = constraint::Penalty(q(0) * q(1) * q(2));
  const BinaryConstraint linear = EqualTo(q(3) + q(4), 1.0);
  // Zero and negative weights are kept as given, and a term of weight zero still gets its penalty.
  BinaryQuadraticModel m(BinaryQuadraticModel::Terms{{cubic, 0.0}, {linear, -2.0}, {linear, 3.0}});
  ASSERT_EQ(m.constraints.size(), 3u);
  EXPECT_EQ(m.constraints[0].second, 0.0);
  EXPECT_EQ(m.constraints[1].second, -2.0);
  EXPECT_TRUE(m.constraints[0].first.penalty);
  EXPECT_FALSE(m.constraints[0].first.logical_poly);  // above degree two
  EXPECT_TRUE(m.constraints[2].first.logical_poly);
  // A model made from constraints alone has an empty objective with the default letter, not a
  // missing one.
  EXPECT_TRUE(m.input_poly->empty());
  EXPECT_EQ(m.input_poly->symbol(), 'q');
  // The caller's constraints are untouched.
  EXPECT_FALSE(cubic.penalty);
  EXPECT_FALSE(linear.logical_poly);

  BinaryIntQuadraticModel bi(BinaryIntQuadraticModel::ConstraintType(qi(0), Equality<BinaryIntPoly>(1)));
  // A constraint given without a weight gets weight 1.
  EXPECT_EQ(bi.constraints[0].second, 1);

  IsingQuadraticModel stored(s(0), IsingQuadraticModel::Terms{}, 3);
  EXPECT_EQ(stored.quadratizer.method, 3);
}

TEST(ModelTest, PairsSubstitutedInTheObjectiveAreReusedByConstraints) {
  BinaryQuadraticModel m(q(0) * q(1) * q(2),
                         constraint::Penalty(q(0) * q(1) * q(3)),
                         static_cast<std::int32_t>(QuadratizationMethod::SUBSTITUTION));
  // The constraint's q_3 is numbered before the first ancillary variable, which is why the pair
  // gets 4. The constraint then reuses it, and q_0 q_1 q_3 turns into q_3 q_4 without a sixth
  // variable.
  EXPECT_EQ(m.NumLogicalVariables(), 5u);  // four variables and the pair (0, 1)
  EXPECT_EQ(m.quadratizer.substitutions.at({0, 1}), 4u);
  EXPECT_TRUE(m.constraints[0].first.penalty->Contains(Binary{3, 4}));
}

// The logical problem minimised over the ancillary variables is the user's
// problem, for every assignment of the user's variables.
template <class M>
void ExpectSameMinimum(M& m, const typename M::ObjectivePoly& objective, double weight,
                       const typename M::ConstraintType::PolyType& penalty_in_user_indices) {
  // Makes sure the logical polynomial exists before it is dereferenced on the next line.
  m.LogicalPoly();
  // PenaltyPoly already carries the weights, whereas the penalty in user indices is multiplied by
  // its weight further down.
  const auto logical = *m.logical_poly + m.PenaltyPoly();
  // Logical indices below n belong to the user's variables and those from n to total - 1 are
  // ancillary. This holds for a freshly built model; constraints added later number new user
  // variables after existing ancillary ones.
  const Index n = static_cast<Index>(m.NumInputVariables());
  const Index total = m.NumLogicalVariables();
  std::vector<std::pair<Index, Index>> map = SortedMap(m);
  const auto eval = [](const auto& p, const std::vector<std::int32_t>& x) {
    double v = 0;
    // An empty key leaves the product at its coefficient, which is how the constant is counted.
    for (const auto& [key, c] : p) {
      double t = c;
      for (const Index i : key) t *= x[i];
      v += t;
    }
    return v;
  };
  const bool ising = M::ObjectivePoly::kIsIsing;
  Index max_user = 0;
  for (const auto& [u, l] : map) max_user = std::max(max_user, u);
  // The user vector is indexed by user index, so it needs one slot more than the largest; slots
  // that belong to no variable stay 0 and are not read.
  std::vector<std::int32_t> user(max_user + 1), x(total);
  for (std::uint32_t a = 0; a < (1u << n); ++a) {
    // Bit k sets the variable with the k-th smallest user index, written once under each numbering
    // so that both evaluations see the same assignment. Spins map 0 to -1 and 1 to +1.
    for (Index k = 0; k < n; ++k) {
      const int b = (a >> k) & 1;
      user[map[k].first] = ising ? 2 * b - 1 : b;
      x[map[k].second] = user[map[k].first];
    }
    const double target = eval(objective, user) + weight * eval(penalty_in_user_indices, user);
    double best = std::numeric_limits<double>::infinity();
    // Tries each setting of the ancillary variables. Together with the outer loop this evaluates
    // 2^total assignments, so the models passed in have to stay small.
    for (std::uint32_t b = 0; b < (1u << (total - n)); ++b) {
      for (Index k = n; k < total; ++k) {
        const int bit = (b >> (k - n)) & 1;
        x[k] = ising ? 2 * bit - 1 : bit;
      }
      best = std::min(best, eval(logical, x));
    }
    ASSERT_NEAR(best, target, 1e-9) << a;
  }
}

TEST(ModelTest, LogicalProblemKeepsTheMinimum) {
  const BinaryPoly objective = 2.0 * q(3) * q(5) * q(8) - 3.0 * q(3) * q(5) * q(9) + q(8);
  const BinaryPoly cpoly = q(5) * q(8) * q(9) - q(3) * q(9);
  for (const std::int32_t method : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(method);
    // The weight has to be positive here. A reduced penalty matches the original only at its
    // minimum over the ancillary variables, and a negative factor would turn that minimum into a
    // maximum.
    BinaryQuadraticModel m(objective, BinaryQuadraticModel::Term(constraint::Penalty(cpoly), 1.5),
                           method);
    ExpectSameMinimum(m, objective, 1.5, cpoly);
  }
  const IsingPoly iobj = 2.0 * s(1) * s(4) * s(6) * s(7) - s(1) * s(6);
  const IsingPoly ipoly = s(4) * s(6) * s(7);
  IsingQuadraticModel im(iobj, IsingQuadraticModel::Term(constraint::Penalty(ipoly), 2.0));
  ExpectSameMinimum(im, iobj, 2.0, ipoly);
}

TEST(ModelTest, IsingModelsIgnoreTheMethod) {
  const IsingPoly objective = s(0) * s(1) * s(2) * s(3) - 2.0 * s(1) * s(2) * s(4);
  const IsingQuadraticModel base(objective, IsingQuadraticModel::Terms{}, 0);
  for (const std::int32_t method : {1, 2, 3, 4}) {
    const IsingQuadraticModel m(objective, IsingQuadraticModel::Terms{}, method);
    EXPECT_EQ(*m.logical_poly, *base.logical_poly);
  }
  // For this binary polynomial, methods 3 and 0 lead to the same reduction.
  const BinaryPoly cubic = q(0) * q(1) * q(2) + q(1) * q(2) * q(3);
  EXPECT_EQ(*BinaryQuadraticModel(cubic, BinaryQuadraticModel::Terms{}, 3).logical_poly,
            *BinaryQuadraticModel(cubic, BinaryQuadraticModel::Terms{}, 0).logical_poly);
}

TEST(ModelTest, LogicalMatrixOfAPolynomialModel) {
  BinaryQuadraticModel m(3.0 * q(4) * q(7) - 2.0 * q(4) + 5.0, BinaryQuadraticModel::Terms{});
  m.LogicalMatrix();
  ASSERT_TRUE(m.matrix);
  EXPECT_EQ(m.matrix->size(), 2u);
  // User indices 4 and 7 become 0 and 1. The linear term lands on the diagonal, and the 5 is kept
  // in the model's constant.
  EXPECT_EQ((*m.matrix)(0, 0), -2.0);
  EXPECT_EQ((*m.matrix)(0, 1), 3.0);
  EXPECT_EQ((*m.matrix)(1, 1), 0.0);
  EXPECT_EQ(m.constant, 5.0);
  EXPECT_FALSE(m.matrix_input);

  // A constraint on a new variable enlarges the cached matrix with zeros.
  m.AddConstraint(EqualTo(q(100), 1.0));
  EXPECT_EQ(m.quadratizer.index_map.at(100), 2u);
  m.LogicalMatrix();
  EXPECT_EQ(m.matrix->size(), 3u);
  EXPECT_EQ((*m.matrix)(0, 1), 3.0);
  // Only the size follows the constraint: its penalty is not added to the objective's matrix.
  EXPECT_EQ((*m.matrix)(2, 2), 0.0);
}

TEST(ModelTest, LogicalModelMatrixAddsWeightedPenalties) {
  const BinaryPoly objective = q(0) * q(1) + 2.0 * q(0) * q(2) + 3.0 * q(1) * q(2) + 4.0;
  // The penalty 1 - q_0 times the weight adds -weight to cell (0, 0) and +weight to the constant,
  // so weight 2 gives -2 and 4 + 2 = 6.
  const BinaryConstraint one_minus(q(0), [](const BinaryPoly& p, Quadratizer&) {
    return 1.0 - p;
  });
  for (const double weight : {1.0, 2.0}) {
    BinaryQuadraticModel m(objective, BinaryQuadraticModel::Term(one_minus, weight));
    const auto [matrix, constant] = m.LogicalModelMatrix();
    EXPECT_EQ(matrix(0, 0), -weight);
    EXPECT_EQ(matrix(0, 1), 1.0);
    EXPECT_EQ(matrix(1, 2), 3.0);
    EXPECT_EQ(constant, 4.0 + weight);
    // The sum is returned separately; the cached matrix and constant still describe the objective
    // alone.
    EXPECT_EQ((*m.matrix)(0, 0), 0.0);
    EXPECT_EQ(m.constant, 4.0);
  }
  BinaryQuadraticModel plain(objective, BinaryQuadraticModel::Terms{});
  EXPECT_TRUE(plain.PenaltyPoly().empty());
  const auto [matrix, constant] = plain.LogicalModelMatrix();
  EXPECT_EQ(matrix, *plain.matrix);
  EXPECT_EQ(constant, 4.0);
}

TEST(ModelTest, MatrixModelNumbersConstraintVariablesAfterTheMatrix) {
  QuboMatrix<double> qubo(3);
  qubo(0, 0) = 1.0;
  qubo(0, 1) = -2.0;
  // A 3 x 3 matrix claims the indices 0 to 2 as they are, even index 2, whose cells are all zero.
  // Of the constraint's variables, 1 is therefore known already and 8 becomes 3.
  BinaryQuadraticModel m(qubo, 2.5, EqualTo(q(1) + q(8), 1.0));
  EXPECT_TRUE(m.matrix_input);
  EXPECT_FALSE(m.logical_poly);
  EXPECT_FALSE(m.input_poly);
  EXPECT_EQ(m.quadratizer.index_map.size(), 4u);
  EXPECT_EQ(m.quadratizer.index_map.at(1), 1u);
  EXPECT_EQ(m.quadratizer.index_map.at(8), 3u);
  EXPECT_EQ(*m.constraints[0].first.logical_poly, q(1) + q(3));

  m.LogicalMatrix();
  EXPECT_EQ(m.matrix->size(), 4u);
  EXPECT_EQ((*m.matrix)(0, 1), -2.0);
  EXPECT_EQ(m.constant, 2.5);

  // Copied before the polynomials are made, so that InputPoly is also tried on a model that has no
  // logical polynomial yet.
  BinaryQuadraticModel copy = m;
  m.LogicalPoly();
  EXPECT_EQ(*m.logical_poly, q(0) - 2.0 * q(0) * q(1) + 2.5);
  m.InputPoly();
  EXPECT_EQ(*m.input_poly, *m.logical_poly);
  copy.InputPoly();
  EXPECT_EQ(*copy.input_poly, *m.input_poly);

  BinaryQuadraticModel empty(QuboMatrix<double>(0), 0.0, BinaryQuadraticModel::Terms{});
  EXPECT_EQ(empty.NumLogicalVariables(), 0u);
  EXPECT_TRUE(empty.quadratizer.index_map.empty());
}

TEST(ModelTest, CopiesAreIndependent) {
  BinaryQuadraticModel m(q(0) * q(1) * q(2), BinaryQuadraticModel::Terms{});
  m.LogicalMatrix();
  BinaryQuadraticModel copy = m;
  EXPECT_EQ(copy.NumLogicalVariables(), m.NumLogicalVariables());
  EXPECT_EQ(*copy.logical_poly, *m.logical_poly);
  EXPECT_EQ(*copy.matrix, *m.matrix);
  // Indices 5 and 6 are new and the cubic needs an ancillary variable, so the copy must grow while
  // the source keeps its four variables and no constraints.
  copy.AddConstraint(constraint::Penalty(q(0) * q(5) * q(6)));
  EXPECT_GT(copy.NumLogicalVariables(), m.NumLogicalVariables());
  EXPECT_EQ(m.NumLogicalVariables(), 4u);
  EXPECT_TRUE(m.constraints.empty());
}

TEST(ModelTest, AddedConstraintsNumberAfterEverythingThatExists) {
  BinaryQuadraticModel m(q(0) * q(1) * q(2) + q(0) * q(1) * q(2) * q(3) * q(4),
                         BinaryQuadraticModel::Terms{});
  const Index before = m.NumLogicalVariables();
  m.AddConstraint(constraint::Penalty(q(100) * q(101) * q(102)));
  // Existing ancillary variables are not moved to make room. The new user variables take before to
  // before + 2, and the one that reduces the new cubic takes before + 3.
  EXPECT_EQ(m.quadratizer.index_map.at(100), before);
  EXPECT_EQ(m.quadratizer.index_map.at(102), before + 2);
  EXPECT_EQ(m.NumLogicalVariables(), before + 4);
}

TEST(ModelTest, AddingConstraintsIsAllOrNothing) {
  BinaryQuadraticModel m(q(0) * q(1) * q(2), BinaryQuadraticModel::Term(
                                                 constraint::Penalty(q(1) * q(2) * q(3)), 1.0),
                         1);
  const BinaryQuadraticModel before = m;
  const BinaryConstraint failing(q(50), [](const BinaryPoly&, Quadratizer&) -> BinaryPoly {
    throw std::invalid_argument("no penalty");
  });
  // The first term is valid and brings new variables, so numbering has already started when the
  // second one throws. All of that must be undone.
  BinaryQuadraticModel::Terms terms = {{constraint::Penalty(q(7) * q(8) * q(0) * q(1)), 1.0},
                                       {failing, 1.0}};
  EXPECT_THROW(m.AddConstraints(terms), std::invalid_argument);
  EXPECT_EQ(m.NumLogicalVariables(), before.NumLogicalVariables());
  EXPECT_EQ(SortedMap(m), SortedMap(before));
  EXPECT_EQ(m.quadratizer.substitutions, before.quadratizer.substitutions);
  EXPECT_EQ(m.constraints.size(), 1u);
  EXPECT_FALSE(terms[0].first.penalty);

  // What comes next is numbered as if the failure had not happened.
  BinaryQuadraticModel reference = before;
  // The reference never saw the failure, so a number or substitution left behind would show up as
  // a difference here.
  reference.AddConstraints({terms[0]});
  m.AddConstraints({terms[0]});
  EXPECT_EQ(SortedMap(m), SortedMap(reference));
  EXPECT_EQ(*m.constraints[1].first.penalty, *reference.constraints[1].first.penalty);

  // A failing generator at construction makes no model.
  EXPECT_THROW(BinaryQuadraticModel(q(0), failing), std::invalid_argument);
}

TEST(ModelTest, AnAdditionInProgressIsNotSeenFromOutside) {
  // Host code may read the model while constraints are added (a signal
  // handler run by a check for Ctrl-C); here the second term's generator
  // reads it, after the first term has been numbered.
  BinaryQuadraticModel m(q(0) * q(1) * q(2), BinaryQuadraticModel::Term(
                                                 constraint::Penalty(q(1) * q(2) * q(3)), 1.0),
                         1);
  m.LogicalMatrix();
  const BinaryQuadraticModel before = m;
  // Filled from inside the generator, since the state in question exists only while AddConstraints
  // runs.
  std::optional<BinaryQuadraticModel> seen;
  std::size_t inputs_seen = 0;
  const BinaryConstraint reading(q(60), [&](const BinaryPoly& p, Quadratizer& qz) {
    EXPECT_TRUE(m.AddInProgress());
    seen.emplace(m);
    // The count is read from the model directly, while the other checks go through the copy.
    inputs_seen = m.NumInputVariables();
    return PenaltyQuadratizer(p * p, qz);
  });
  m.AddConstraints({{constraint::Penalty(q(7) * q(8) * q(0) * q(1)), 1.0}, {reading, 1.0}});
  EXPECT_FALSE(m.AddInProgress());
  ASSERT_TRUE(seen);
  // A copy taken during an addition is a finished model in its earlier state, not one with an
  // addition pending.
  EXPECT_FALSE(seen->AddInProgress());
  EXPECT_EQ(seen->NumLogicalVariables(), before.NumLogicalVariables());
  EXPECT_EQ(inputs_seen, before.NumInputVariables());
  EXPECT_EQ(SortedMap(*seen), SortedMap(before));
  EXPECT_EQ(seen->quadratizer.substitutions, before.quadratizer.substitutions);
  EXPECT_EQ(seen->constraints.size(), 1u);
  EXPECT_EQ(*seen->matrix, *before.matrix);
  // The addition itself is what it is with nothing read meanwhile.
  BinaryQuadraticModel reference = before;
  reference.AddConstraints({{constraint::Penalty(q(7) * q(8) * q(0) * q(1)), 1.0},
                            {EqualTo(q(60), 0.0), 1.0}});
  EXPECT_EQ(SortedMap(m), SortedMap(reference));
  EXPECT_EQ(m.NumLogicalVariables(), reference.NumLogicalVariables());
}

TEST(ModelTest, PenaltySumIsAlwaysInLogicalIndices) {
  QuboMatrix<double> qubo(3);
  BinaryQuadraticModel m(qubo, 0.0, EqualTo(q(8), 1.0));
  // Dropping the cached forms forces PenaltyPoly to build them again from the constraint, which is
  // where user indices could slip in.
  m.constraints[0].first.penalty.reset();
  m.constraints[0].first.logical_poly.reset();
  const BinaryPoly sum = m.PenaltyPoly();
  // User index 8 follows the 3 x 3 matrix as 3, so the sum must be in q_3. The rebuilt penalty is
  // stored again, as the next check shows.
  EXPECT_EQ(sum, (q(3) - 1.0) * (q(3) - 1.0));
  EXPECT_TRUE(m.constraints[0].first.penalty);
}

TEST(ModelTest, IntegerAndMixedInstances) {
  BinaryIntQuadraticModel bi(3 * qi(0) * qi(1) + 2,
                             BinaryIntQuadraticModel::Term(EqualTo(qi(0) + qi(1), 1), 2));
  const auto [matrix, constant] = bi.LogicalModelMatrix();
  // 2 (q0 + q1 - 1)^2 = 2 - 2 q0 - 2 q1 + 4 q0 q1
  EXPECT_EQ(matrix(0, 1), 7);
  EXPECT_EQ(matrix(0, 0), -2);
  EXPECT_EQ(constant, 4);

  BinaryMixedQuadraticModel mixed(BinaryMixedQuadraticModel::ConstraintType(EqualTo(qi(0) + qi(1), 1)));
  // The constraint has integer coefficients, while the weight and the penalty sum are floating
  // point.
  EXPECT_EQ(mixed.constraints[0].second, 1.0);
  const BinaryPoly penalty = mixed.PenaltyPoly();
  EXPECT_EQ(penalty, (q(0) + q(1) - 1.0) * (q(0) + q(1) - 1.0));

  BinaryIntMixedQuadraticModel second(qi(0) * qi(1) * qi(2), EqualTo(q(2) + q(3), 1.0));
  EXPECT_EQ(second.NumInputVariables(), 4u);
  // Four user variables and one ancillary for the cubic objective; the squared constraint is
  // already of degree two and needs none.
  EXPECT_EQ(second.NumLogicalVariables(), 5u);
}

}  // namespace
}  // namespace libsorn
