// The solve frame over a scripted client: what the client is handed, how its
// answer becomes the stored logical result and the returned final result.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/constraint.hpp"
#include "core/quadratic_model.hpp"
#include "solver/solver_impl.hpp"
#include "solver/solver_variant.hpp"

namespace libsorn {
namespace {
// Declared ahead of its definition so that Timing can be specialised for it first; the
// specialisation has to stand in libsorn::client, hence the closed and reopened namespaces.
class FakeClient;
}  // namespace
}  // namespace libsorn

namespace libsorn::client {
// Must come before anything instantiates a ClientResult of FakeClient, whose `timing` member
// Answer fills in.
template <>
struct Timing<FakeClient> : TimingBase<Timing<FakeClient>> {
  double ms = 0.0;
  double Milliseconds() const { return ms; }
};
}  // namespace libsorn::client

namespace libsorn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Answers every solve with the scripted solutions and records what it got.
class FakeClient : public client::IClient<FakeClient> {
 public:
  struct Reply {
    std::vector<int> values;
    double energy;
    std::size_t frequency = 1;
  };
  // Held by value: the solver copies its client, so a test that wants other answers later changes
  // solver.client->replies, not the client it started from.
  std::vector<Reply> replies;
  // The three records sit behind shared pointers so that the const SolveImpl overloads can write
  // them; copies of a client share them.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::shared_ptr<std::string> sent = std::make_shared<std::string>();
  std::shared_ptr<std::size_t> sent_terms = std::make_shared<std::size_t>(0);

  // The form for a problem sent alone; zeroing the term count keeps a number from an earlier solve
  // from being taken for this one.
  template <class P>
  client::ClientResult<FakeClient> SolveImpl(const P& problem) const {
    *sent = ToString(problem);
    *sent_terms = 0;
    return Answer();
  }
  // Chosen when the solver hands the constraint terms over beside the objective; only their number
  // is recorded.
  template <class P, class Terms>
  client::ClientResult<FakeClient> SolveImpl(const P& problem, Terms& terms) const {
    *sent = ToString(problem);
    *sent_terms = terms.size();
    return Answer();
  }
  // A matrix with its constant would also fit the (problem, terms) overload; this one wins because
  // its first parameter is the more specialised.
  template <class K, class C>
  client::ClientResult<FakeClient> SolveImpl(const TriangularMatrix<K, C>& matrix,
                                             C constant) const {
    *sent = "matrix " + std::to_string(matrix.size()) + " + " + std::to_string(constant);
    *sent_terms = 0;
    return Answer();
  }
  template <class K, class C, class Terms>
  client::ClientResult<FakeClient> SolveImpl(const TriangularMatrix<K, C>& matrix, C constant,
                                             Terms& terms) const {
    SolveImpl(matrix, constant);
    // The inner SolveImpl has already counted a call through its own Answer; taking that one back
    // leaves the count at one per solve once Answer runs again below.
    --*calls;
    *sent_terms = terms.size();
    return Answer();
  }

 private:
  // Hands out the replies as scripted, whatever the problem's size, so that tests can return
  // solutions of a wrong length and see what the solver makes of them.
  client::ClientResult<FakeClient> Answer() const {
    ++*calls;
    client::ClientResult<FakeClient> r;
    for (const Reply& reply : replies) {
      client::ClientSolution<double> s;
      s.values = reply.values;
      s.energy = reply.energy;
      s.frequency = reply.frequency;
      r.solutions.push_back(s);
    }
    r.timing.ms = 3.5;
    return r;
  }
};

}  // namespace

// Stands before the first use of Solver<FakeClient>, which reads it. The optional traits are left
// out and so read as false: short solutions are not completed and longer ones are not accepted.
template <>
struct ClientSolveTraits<FakeClient> {
  // Small enough that a five-variable model goes over the limit while a four-variable one still
  // fits.
  static constexpr std::uint64_t kMaxVariables = 4;
  // One client thus covers both routes: binary models hand their constraints over, Ising models
  // have them folded in. Matrix models follow the same choice, as kNativeMatrixConstraints falls
  // back to this.
  template <class K>
  static constexpr bool kNativeConstraints = std::is_same_v<K, Binary>;
};

namespace {

template <class P>
P Var(Index i) {
  P p;
  p.AddTerm(typename P::Key({i}), typename P::Coef{1});
  return p;
}
BinaryPoly q(Index i) { return Var<BinaryPoly>(i); }
IsingPoly s(Index i) { return Var<IsingPoly>(i); }
BinaryIntPoly qi(Index i) { return Var<BinaryIntPoly>(i); }

// x7 + 2 x2 over the logical variables 0 (x2) and 1 (x7), with x2 + x7 == 1.
BinaryQuadraticModel OneHotModel() {
  const BinaryPoly objective = q(7) + q(2) * 2.0;
  // The term is x2 + x7 - 1 as it stands, not squared: 0 when exactly one variable is set, which
  // counts as feasible, and 1 for (1, 1), which does not. The 5.0 is its weight.
  std::vector<ConstraintTerm<Binary, double, double>> terms;
  terms.emplace_back(constraint::Penalty(q(2) + q(7) - 1.0, Condition<double>()), 5.0);
  return BinaryQuadraticModel(objective, std::move(terms));
}

// The solver keeps a copy of `c`, so afterwards the client is reached through solver.client alone.
Solver<FakeClient> MakeSolver(std::vector<FakeClient::Reply> replies) {
  FakeClient c;
  c.replies = std::move(replies);
  return Solver<FakeClient>(c);
}

TEST(SolverFrame, BinaryModelGoesOutInLogicalNumbersWithItsConstraints) {
  // Read as (x2, x7): (1, 0) costs 2, (0, 1) costs 1, and (1, 1) costs 3 but breaks the
  // constraint. The machine's energies rank them the other way round, so the two orders can be
  // told apart.
  auto solver = MakeSolver({{{1, 0}, 99.0}, {{0, 1}, 98.0}, {{1, 1}, 97.0}});
  BinaryQuadraticModel model = OneHotModel();
  const auto result = solver.Solve(model);

  EXPECT_EQ(*solver.client->sent, "2 q_0 + q_1");  // the objective alone ...
  EXPECT_EQ(*solver.client->sent_terms, 1u);       // ... with the constraint beside it
  // The machine's energies are replaced by the objective's; the infeasible
  // solution (both ones) is filtered; ascending energy.
  ASSERT_EQ(result.solutions.size(), 2u);
  EXPECT_EQ(result.solutions[0].energy, 1.0);
  EXPECT_EQ(*result.solutions[0].values.find(7), 1);
  EXPECT_EQ(*result.solutions[0].values.find(2), 0);
  EXPECT_EQ(result.solutions[1].energy, 2.0);
  EXPECT_TRUE(result.solutions[0].is_feasible);

  // The stored logical result keeps the machine's energies and every solution.
  ASSERT_TRUE(solver.logical_result);
  ASSERT_EQ(solver.logical_result->solutions.size(), 3u);
  // Sorted by the machine's energies 97, 98, 99, so the infeasible solution, absent from the final
  // result, comes first here.
  EXPECT_EQ(solver.logical_result->solutions[0].energy, 97.0);
  EXPECT_EQ(solver.client_result->timing(), 3.5);
}

TEST(SolverFrame, IsingConstraintsAreFoldedIntoTheProblemSent) {
  auto solver = MakeSolver({{{1, -1}, kNaN}, {{1, 1}, kNaN}});
  std::vector<ConstraintTerm<Ising, double, double>> terms;
  terms.emplace_back(constraint::Penalty(s(0) + s(1), Condition<double>()), 2.0);
  IsingQuadraticModel model(s(0) * 3.0, std::move(terms));
  // With sorting and filtering off, index 0 and 1 below are the replies in their scripted order,
  // the infeasible one included.
  solver.sort_solution = false;
  solver.filter_solution = false;
  const auto result = solver.Solve(model);

  EXPECT_EQ(*solver.client->sent_terms, 0u);
  // Missing energies come from the problem sent: 3 s0 + 2 (s0 + s1).
  EXPECT_EQ(solver.logical_result->solutions[0].energy, 3.0);
  // For (1, 1) this is 3 + 2 * (1 + 1) = 7; for (1, -1) the folded constraint adds 0 and leaves 3.
  EXPECT_EQ(solver.logical_result->solutions[1].energy, 7.0);
  // Final energies come from the objective alone.
  EXPECT_EQ(result.solutions[0].energy, 3.0);
  EXPECT_TRUE(result.solutions[0].is_feasible);
  // Equal energies do not merge the two, because their values differ; s0 + s1 = 2 makes this one
  // infeasible.
  EXPECT_EQ(result.solutions[1].energy, 3.0);
  EXPECT_FALSE(result.solutions[1].is_feasible);
}

TEST(SolverFrame, MatrixModelEnergyIsMatrixValuePlusConstant) {
  auto solver = MakeSolver({{{1, 1}, 0.0}, {{0, 1}, 0.0}});
  QuboMatrix<std::int32_t> m(2);
  m(0, 0) = 2;
  // The matrix is triangular, so the pair (0, 1) has this one entry and counts once in the energy.
  m(0, 1) = -5;
  m(1, 1) = 1;
  BinaryIntQuadraticModel model(m, 10, BinaryIntQuadraticModel::Terms{});
  const auto result = solver.Solve(model);
  // A binary matrix model takes the native route, here with an empty list of terms; the constant
  // travels beside the matrix instead of inside it.
  EXPECT_EQ(*solver.client->sent, "matrix 2 + 10");
  ASSERT_EQ(result.solutions.size(), 2u);
  EXPECT_EQ(result.solutions[0].energy, 8);   // 2 - 5 + 1 + 10
  EXPECT_EQ(result.solutions[1].energy, 11);  // 1 + 10
}

TEST(SolverFrame, FlagsSwitchTheirSteps) {
  // The two (1, 1) replies merge into the first one's place with frequency 2 + 3 = 5. All machine
  // energies are 0, so sorting the logical result moves nothing, and the order in the cases below
  // comes from the final sort.
  const std::vector<FakeClient::Reply> replies = {
      {{1, 1}, 0.0, 2}, {{0, 1}, 0.0, 1}, {{1, 1}, 0.0, 3}, {{1, 0}, 0.0, 1}};
  // Energies and frequencies are listed in the order of the final result; in the sorted case
  // without merging, the frequencies 2 and 3 also show that equal energies keep their order.
  struct Case {
    bool dedup, filter, sort;
    std::vector<double> energies;
    std::vector<std::size_t> frequencies;
  };
  // Objective x7 + 2 x2: (1,1) -> 3 infeasible, (0,1) -> 1, (1,0) -> 2.
  const Case cases[] = {
      {false, false, false, {3, 1, 3, 2}, {2, 1, 3, 1}},
      {true, false, false, {3, 1, 2}, {5, 1, 1}},
      {false, true, false, {1, 2}, {1, 1}},
      {false, false, true, {1, 2, 3, 3}, {1, 1, 2, 3}},
      {true, true, true, {1, 2}, {1, 1}},
  };
  for (const Case& c : cases) {
    auto solver = MakeSolver(replies);
    solver.deduplicate = c.dedup;
    solver.filter_solution = c.filter;
    solver.sort_solution = c.sort;
    BinaryQuadraticModel model = OneHotModel();
    const auto result = solver.Solve(model);
    std::vector<double> energies;
    std::vector<std::size_t> frequencies;
    for (const auto& sol : result.solutions) {
      energies.push_back(sol.energy);
      frequencies.push_back(sol.frequency);
    }
    EXPECT_EQ(energies, c.energies) << c.dedup << c.filter << c.sort;
    EXPECT_EQ(frequencies, c.frequencies) << c.dedup << c.filter << c.sort;
    // The logical result is merged and sorted too, never filtered.
    EXPECT_EQ(solver.logical_result->solutions.size(), c.dedup ? 3u : 4u);
  }
}

TEST(SolverFrame, SolutionsWithoutValuesAreRefusedWhereTheModelHasVariables) {
  // The first solution fits the one variable and the second has no values: a single misfit refuses
  // the whole response, and the message counts solutions from 0.
  auto solver = MakeSolver({{{1}, kNaN}, {{}, 2.0}});
  BinaryQuadraticModel model(q(4) * -1.0, BinaryQuadraticModel::Terms{});
  try {
    solver.Solve(model);
    FAIL() << "a solution without values was taken";
  } catch (const client::ClientError& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid response: client solution 1 has 0 values for 1 logical variables");
  }
}

TEST(SolverFrame, AModelWithoutVariablesIsNotSentAndSolvesToItsConstant) {
  {  // double: the constant; no client result
    auto solver = MakeSolver({{{1}, 0.0}});
    // A solve that does reach the client comes first, so that there is a client result for the
    // next solve to clear.
    BinaryQuadraticModel first(q(0), BinaryQuadraticModel::Terms{});
    solver.Solve(first);
    BinaryPoly constant;
    constant += 2.5;
    BinaryQuadraticModel model(constant, BinaryQuadraticModel::Terms{});
    const auto result = solver.Solve(model);
    // Still the call of the first solve: Run sees zero variables and goes to FinishWithoutClient.
    EXPECT_EQ(*solver.client->calls, 1);
    EXPECT_FALSE(solver.client_result);
    ASSERT_EQ(solver.logical_result->solutions.size(), 1u);
    EXPECT_TRUE(solver.logical_result->solutions[0].values.empty());
    EXPECT_EQ(solver.logical_result->solutions[0].energy, 2.5);
    ASSERT_EQ(result.solutions.size(), 1u);
    EXPECT_TRUE(result.solutions[0].values.empty());
    EXPECT_EQ(result.solutions[0].energy, 2.5);
    EXPECT_EQ(result.solutions[0].frequency, 1u);
    EXPECT_TRUE(result.solutions[0].is_feasible);
  }
  {  // integer, from a matrix of no rows
    // With no replies scripted, a solution in the result can only have been made by the solver
    // itself.
    auto solver = MakeSolver({});
    BinaryIntQuadraticModel model(QuboMatrix<std::int32_t>(0), -7,
                                  BinaryIntQuadraticModel::Terms{});
    const auto result = solver.Solve(model);
    EXPECT_EQ(*solver.client->calls, 0);
    ASSERT_EQ(result.solutions.size(), 1u);
    EXPECT_EQ(result.solutions[0].energy, -7);
  }
}

TEST(SolverFrame, SolutionsEqualOnlyOutsideAncillaryVariablesMergeAtTheEnd) {
  // x0 x1 x2 needs an ancillary variable (logical 3).
  auto solver = MakeSolver({{{1, 1, 1, 0}, 0.0}, {{1, 1, 1, 1}, 0.0}});
  BinaryQuadraticModel model(q(0) * q(1) * q(2), BinaryQuadraticModel::Terms{});
  ASSERT_EQ(model.NumLogicalVariables(), 4u);
  solver.sort_solution = false;
  const auto result = solver.Solve(model);
  // The logical solutions still differ in variable 3, so the first merge leaves both. The final
  // ones carry x0, x1 and x2 alone and become equal, which is why Solve merges once more after
  // SolveModel.
  EXPECT_EQ(solver.logical_result->solutions.size(), 2u);
  ASSERT_EQ(result.solutions.size(), 1u);
  EXPECT_EQ(result.solutions[0].frequency, 2u);
  EXPECT_EQ(result.solutions[0].values.size(), 3u);
}

TEST(SolverFrame, SizeCheckComesFirstAndKeepsThePreviousResults) {
  auto solver = MakeSolver({{{1}, 0.0}});
  BinaryQuadraticModel small(q(0), BinaryQuadraticModel::Terms{});
  solver.Solve(small);
  // Holding the pointers lets the checks below compare identity: the refused solve must leave the
  // very same records in place, not equal new ones.
  const auto previous_client = solver.client_result;
  const auto previous_logical = solver.logical_result;

  BinaryQuadraticModel big(q(0) + q(1) + q(2) + q(3) + q(4), BinaryQuadraticModel::Terms{});
  try {
    solver.Solve(big);
    FAIL() << "no size check";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(),
                 "The problem size is 5 and exceeds the maximum number of bits of 4");
  }
  EXPECT_EQ(*solver.client->calls, 1);
  EXPECT_EQ(solver.client_result, previous_client);
  EXPECT_EQ(solver.logical_result, previous_logical);

  // The limit is inclusive: four variables pass where five were refused.
  BinaryQuadraticModel at_limit(q(0) + q(1) + q(2) + q(3), BinaryQuadraticModel::Terms{});
  // The reply needs four values now, or the solve would fail on the solution's length instead of
  // testing the limit.
  solver.client->replies = {{{0, 0, 0, 0}, 0.0}};
  EXPECT_NO_THROW(solver.Solve(at_limit));
}

TEST(SolverFrame, ASolutionOfAnotherLengthIsRefusedNotReadPastItsEnd) {
  // One value too few and one too many for a model of two variables.
  for (const std::vector<int>& values : {std::vector<int>{1}, std::vector<int>{1, 0, 1}}) {
    auto solver = MakeSolver({{{1, 0}, 0.0}});
    BinaryQuadraticModel first(q(0) + q(1), BinaryQuadraticModel::Terms{});
    // A good solve first, so that there is a logical result which the refused one could wrongly
    // replace.
    solver.Solve(first);
    const auto previous_logical = solver.logical_result;
    solver.client->replies = {{values, kNaN}};
    BinaryQuadraticModel model(q(0) + q(1), BinaryQuadraticModel::Terms{});
    EXPECT_THROW(solver.Solve(model), client::ClientError);
    // The new client result is kept beside the previous logical result.
    EXPECT_EQ(solver.client_result->solutions[0].values, values);
    // FinishDecoded stores the client result before decoding and the logical result after it, so
    // an exception from decoding leaves the new one beside the old.
    EXPECT_EQ(solver.logical_result, previous_logical);
  }
}

TEST(SolverFrame, EarlierResultRecordsSurviveLaterSolves) {
  auto solver = MakeSolver({{{1}, 0.0}});
  BinaryQuadraticModel model(q(0), BinaryQuadraticModel::Terms{});
  solver.Solve(model);
  // Shares ownership of the first record, as a caller holding a result does; had the second solve
  // rewritten that record, two solutions would show up here.
  const auto held = solver.logical_result;
  solver.client->replies = {{{0}, 0.0}, {{1}, 0.0}};
  solver.Solve(model);
  EXPECT_NE(held, solver.logical_result);
  ASSERT_EQ(held->solutions.size(), 1u);
  EXPECT_EQ(held->solutions[0].values, std::vector<int>{1});
}

TEST(SolverVariant, HoldsTheVantrellSolverByDefaultAndKeepsItsSlots) {
  SolverVariant v;
  EXPECT_EQ(v.index(), 0u);
  auto& vantrell = std::get<0>(v.alternatives());
  // A default-constructed solver starts with the same settings that Reset returns to.
  EXPECT_EQ(vantrell.embedding_time_limit, 1000);
  EXPECT_EQ(vantrell.chain_strength, 1.0);
  EXPECT_TRUE(vantrell.deduplicate && vantrell.filter_solution && vantrell.sort_solution);
  EXPECT_FALSE(vantrell.client_result);

  // A copy owns another client.
  SolverVariant copy = v;
  // Copying a Solver makes a new client from the old one instead of sharing the pointer, so the
  // token set here must not show in `v`.
  std::get<0>(copy.alternatives()).client->set_token("changed");
  EXPECT_EQ(vantrell.client->token(), "");

  // Replaces the held solver and destroys the old one, so the reference `vantrell` must not be
  // used from here on. Index 20 is the last slot, the NECClient solver.
  v.alternatives().emplace<20>();
  EXPECT_EQ(v.index(), 20u);
}

}  // namespace
}  // namespace libsorn
