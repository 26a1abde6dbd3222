/*
 * Solves problems by driving a Python runner object and valuing its samples in C++. A SolveImpl
 * form turns its input into a polynomial, with constraints first split into runner groups and
 * penalties where they apply; binary problems are then rewritten in spins by RunBinary. Run takes
 * over from there: it prepares the runner, calls it once, completes the spins and computes each
 * energy itself. The module and runner handles live in the client and outlast a solve, so settings
 * are written to the runner again before each call.
 */
#include "client/qaoa/qaoa_client.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <tuple>
#include <unordered_set>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "client/utility/interpreter_lock.hpp"
#include "client/utility/solution_check.hpp"
#include "client/utility/variable_count.hpp"
#include "core/matrix_ops.hpp"
#include "core/weighted_penalty.hpp"

namespace libsorn::client {

namespace py = pybind11;
// Each call of the runner package's Python code is a step of its own, where
// Python may end a daemon thread at exit (interpreter_lock.hpp).
using namespace bind;

// Not copyable, so one destructor answers for the reference; sharing goes through the shared_ptr
// that Hold makes.
struct PythonObject {
  py::object object;

  explicit PythonObject(py::object o) : object(std::move(o)) {}
  PythonObject(const PythonObject&) = delete;
  PythonObject& operator=(const PythonObject&) = delete;
  ~PythonObject() {
    if (!object) return;
    // This test comes first because both taking the lock and lowering a reference count need a
    // live interpreter.
    if (!Py_IsInitialized()) {
      object.release();  // the interpreter is gone: nothing left to release
      return;
    }
    // The optional lets the lock be taken inside the callable and still be held after it returns,
    // up to the end of this body.
    std::optional<py::gil_scoped_acquire> gil;
    RunsPython([&gil] { gil.emplace(); });
    // The reference is dropped here by hand: the member's own destructor runs after the body, when
    // `gil` is already gone.
    object = py::object();
  }
};

namespace {

constexpr const char* kRunnersModule = "tessary_qaoa.runners";
constexpr const char* kPackage = "tessary_qaoa";

using Groups = std::vector<std::vector<Index>>;

PythonHandle Hold(py::object object) { return std::make_shared<PythonObject>(std::move(object)); }

// ---- the runner ------------------------------------------------------------------------

// Makes the module and runner handles present and sets the runner's
// attributes from the settings, as they stand at this solve.
template <class Kind>
py::object PrepareRunner(const QaoaClient<Kind>& client) {
  // Both handles are filled at most once per client and reused; they can be assigned through a
  // const client because the members are mutable.
  if (!client.runner_module()) client.runner_module() = Hold(ImportModule(kRunnersModule));
  if (!client.runner()) {
    py::object runner_class = AttributeOf(client.runner_module()->object, Kind::kRunnerClass);
    if constexpr (Kind::kHasDevice) {
      // The token reaches the runner only through its constructor, which is why set_token has to
      // drop an existing runner.
      py::object token = client.token() ? py::object(py::str(*client.token())) : py::none();
      client.runner() = Hold(CallPython(runner_class, py::arg("token") = token));
    } else {
      client.runner() = Hold(CallPython(runner_class));
    }
  }
  py::object runner = client.runner()->object;
  const auto& p = client.parameters;
  if constexpr (Kind::kHasDevice) {
    SetAttribute(runner, "device", py::str(client.device()));
    SetAttribute(runner, "backend_name", client.backend() ? py::object(py::str(*client.backend())) : py::none());
  }
  // Written at every solve, since the runner is kept and may be shared with a copy of the client
  // that has other settings.
  SetAttribute(runner, "reps", py::int_(p.reps()));
  SetAttribute(runner, "shots", py::int_(p.shots()));
  SetAttribute(runner, "optimizer", py::str(p.optimizer()));
  return runner;
}

struct Sample {
  std::vector<std::int32_t> spins;
  std::uint64_t count = 0;
};

// The answer in plain C++ values, so that nothing after InvokeRun has to touch Python objects.
struct RunOutput {
  std::vector<Sample> samples;
  std::map<std::string, double> timing;
};

// The problem dict (constant left out), the groups, one `run` call, and its
// answer read back. Every sample holds exactly one spin per variable named
// by the dict or the groups.
template <class C>
RunOutput InvokeRun(const py::object& runner, const Poly<Ising, C>& problem,
                    const Groups& groups) {
  if (!runner) throw std::runtime_error("client object must be initialized.");
  py::dict input;
  // One more than the highest index named, not the number of distinct variables: keys (0,1) and
  // (4) with a group {2,6} give 7.
  std::size_t expected = 0;
  for (const auto& [key, coefficient] : problem) {
    // A NaN or infinity would run the circuit for nothing and value every
    // state as NaN.
    if constexpr (std::is_floating_point_v<C>) {
      if (!std::isfinite(coefficient)) {
        throw std::invalid_argument("coefficients must be finite numbers");
      }
    }
    // The constant has the empty key. It is skipped only after the finiteness test, so a NaN
    // constant is refused as well.
    if (key.empty()) continue;
    py::tuple indices(key.size());
    for (std::size_t k = 0; k < key.size(); ++k) indices[k] = py::int_(key[k]);
    // Reading just the last index relies on the indices of a key being in ascending order. The
    // index is widened first, so that the addition is done in size_t.
    expected = std::max<std::size_t>(expected, std::size_t{key[key.size() - 1]} + 1);
    if constexpr (std::is_floating_point_v<C>) {
      input[indices] = py::float_(coefficient);
    } else {
      input[indices] = py::int_(coefficient);
    }
  }
  py::list group_list;
  for (const auto& group : groups) {
    py::list members;
    for (const Index i : group) {
      members.append(py::int_(i));
      // A grouped variable may appear in no dict key, as its constraint is not folded into the
      // polynomial, so groups must count here too.
      expected = std::max<std::size_t>(expected, std::size_t{i} + 1);
    }
    group_list.append(members);
  }
  const py::list result(CallMethod(runner, "run", input, py::none(), py::arg("parameters") = py::none(),
                                  py::arg("group_list") = group_list, py::arg("init_ones") = py::none()));
  RunOutput output;
  using Error = std::runtime_error;
  for (const py::handle sample : py::tuple(result[0])) {  // items held while converted
    const std::size_t position = output.samples.size();
    Sample s;
    s.spins = py::reinterpret_borrow<py::object>(sample)[py::int_(0)]
                  .cast<std::vector<std::int32_t>>();
    // Going through Python's int lets integer-like objects convert. The count is read as signed,
    // so a negative one reaches the check as it is; `position` tells the check which sample it is
    // looking at.
    s.count = CheckOccurrences<Error>(
        py::int_(py::reinterpret_borrow<py::object>(sample)[py::int_(1)]).cast<std::int64_t>(),
        position);
    // The length has to match exactly: Run pads short vectors, so a truncated sample would
    // otherwise be completed with made-up values.
    if (s.spins.size() != expected) {
      ThrowInvalidResponse<Error>(SolutionName(position) + " has " +
                                  std::to_string(s.spins.size()) + " values for " +
                                  std::to_string(expected) + " variables");
    }
    // Run turns every spin other than -1 into binary 0, so a stray value such as 3 has to be
    // stopped here or it would pass as a 0.
    for (const std::int32_t spin : s.spins) {
      if (!InDomain(spin, ValueDomain::kSpin)) ThrowValueOutsideDomain<Error>(position, ValueDomain::kSpin);
    }
    output.samples.push_back(std::move(s));
  }
  py::object timing = result[1];
  // A dict of its own: a value's __float__ may change the runner's dict.
  const auto timing_dict = py::reinterpret_steal<py::dict>(
      py::isinstance<py::dict>(timing) ? PyDict_Copy(timing.ptr()) : py::dict(timing).release().ptr());
  // Null means that PyDict_Copy failed and left a Python error set, which this exception picks up.
  // In both branches above the dict arrives as a new reference, which the steal takes over.
  if (!timing_dict) throw py::error_already_set();
  // A key that is not a string or a value that does not convert to double throws, and the samples
  // already read are lost with it.
  for (const auto& [key, value] : timing_dict) {
    output.timing[py::cast<std::string>(key)] = py::cast<double>(value);
  }
  return output;
}

// Sums the tuning and measuring phases. With 2.0 and 0.5 seconds of running time and 1.5 of
// classical optimisation, running_time is 2.5 and execution_time 4.0. The total comes from keys of
// its own and need not equal that sum.
template <class Kind>
Timing<QaoaClient<Kind>> MakeTiming(const std::map<std::string, double>& times) {
  const auto get = [&times](const std::string& name) {
    const auto it = times.find(name);
    // A key the runner did not report counts as zero instead of failing the solve.
    return it == times.end() ? 0.0 : it->second;
  };
  Timing<QaoaClient<Kind>> timing;
  timing.total_time = get("tune_total_time") + get("measure_total_time");
  timing.running_time = get(std::string("tune_") + Kind::kRunningKey) +
                        get(std::string("measure_") + Kind::kRunningKey);
  timing.classical_optimization_time = get("tune_classical_opt_time");
  timing.execution_time = timing.classical_optimization_time + timing.running_time;
  return timing;
}

// Runs `sent` and returns one solution per sample: the spins completed to
// `count` variables (those the runner was not told about stay at the value
// that stands for binary 0), each valued by `valued` (constant included) and
// turned into 0/1 values for binary inputs (spin -1 is 1).
template <class Kind, class C, class E>
ClientResult<QaoaClient<Kind>> Run(const QaoaClient<Kind>& client, const Poly<Ising, C>& sent,
                                   const Groups& groups, std::size_t count, bool binary,
                                   const Poly<Ising, E>& valued) {
  const py::object runner = PrepareRunner(client);
  RunOutput output = InvokeRun(runner, sent, groups);
  ClientResult<QaoaClient<Kind>> result;
  result.solutions.reserve(output.samples.size());
  for (Sample& sample : output.samples) {
    std::vector<std::int32_t>& spins = sample.spins;
    // Missing variables can only be at the end, because the runner answers for every index up to
    // its highest. With 3 spins and a count of 5, two are appended: 1 for binary inputs, which
    // becomes 0 below, and -1 for Ising ones.
    if (spins.size() < count) spins.resize(count, binary ? 1 : -1);
    ClientSolution<double> solution;
    // Must come before the rewrite to 0/1 below, as `valued` is a polynomial over spins.
    solution.energy = static_cast<double>(valued.Evaluate(spins));
    solution.frequency = sample.count;
    if (binary) {
      // Inverts q = (1 - s) / 2: s = -1 gives 1 and s = 1 gives 0.
      for (auto& v : spins) v = v == -1 ? 1 : 0;
    }
    solution.values = std::move(spins);
    result.solutions.push_back(std::move(solution));
  }
  result.timing = MakeTiming<Kind>(output.timing);
  return result;
}

// A binary problem: rewritten with q = (1 - s) / 2 and valued as sent.
template <class Kind, class C>
ClientResult<QaoaClient<Kind>> RunBinary(const QaoaClient<Kind>& client,
                                         const Poly<Binary, C>& poly, const Groups& groups,
                                         std::size_t count) {
  Poly<Ising, double> ising;
  if constexpr (std::is_floating_point_v<C>) {
    ising = poly.ToIsing(false);
  } else {
    // Integer coefficients become doubles first because the substitution makes fractions: 3 q0 q1
    // turns into 0.75 - 0.75 s0 - 0.75 s1 + 0.75 s0 s1.
    ising = Poly<Binary, double>(poly).ToIsing(false);
  }
  // The same polynomial is sent and used for valuing. InvokeRun leaves its constant out, Evaluate
  // counts it, and so the energies are those of the binary input.
  return Run(client, ising, groups, count, true, ising);
}

// The constant is added in type C and becomes part of the polynomial, so it stays out of the run
// but returns in the energies.
template <class K, class C>
Poly<K, C> MatrixPoly(const TriangularMatrix<K, C>& matrix, C constant) {
  Poly<K, C> poly = ToPoly(matrix);
  poly += constant;
  return poly;
}

// One-hot equalities that share no variable with an earlier group become
// groups (variables ascending); copies of the other terms come back.
template <class C, class W>
std::pair<Groups, std::vector<ConstraintTerm<Binary, C, W>>> ExtractOneHotGroups(
    std::vector<ConstraintTerm<Binary, C, W>>& terms) {
  Groups groups;
  std::vector<ConstraintTerm<Binary, C, W>> remaining;
  remaining.reserve(terms.size());
  std::unordered_set<Index> used;
  for (auto& term : terms) {
    std::optional<std::vector<Index>> group = term.first.OneHotGroup();
    // First come, first served in the order of the terms: with {0,1}, {1,2} and {3,4}, the first
    // and third become groups, while the second shares variable 1 and stays an ordinary term.
    if (group && std::none_of(group->begin(), group->end(),
                              [&used](Index i) { return used.count(i) != 0; })) {
      used.insert(group->begin(), group->end());
      // Ascending, so that the runner's call does not depend on the term map.
      std::sort(group->begin(), group->end());
      // A grouped term is not added to `remaining`, so its penalty and weight enter neither the
      // polynomial sent nor the energies.
      groups.push_back(std::move(*group));
    } else {
      remaining.push_back(term);
    }
  }
  return {std::move(groups), std::move(remaining)};
}

// objective + the weighted penalty of every term (computed in the copies
// where missing).
template <class K, class C, class CC, class W>
Poly<K, C> Penalised(const Poly<K, C>& objective, std::vector<ConstraintTerm<K, CC, W>>& terms) {
  // CC is left free, because integer constraints may be combined with a double objective and
  // double weights.
  static_assert(std::is_same_v<C, W>, "the objective and the weights share one type");
  for (auto& term : terms) {
    if (!term.first.penalty) term.first.ComputePenalty();
  }
  Poly<K, C> sum = objective;
  // The dereference relies on the loop above having given every term a penalty.
  for (const auto& [constraint, weight] : terms) AddWeighted(sum, *constraint.penalty, weight);
  return sum;
}

template <class Kind, class C, class CC, class W>
ClientResult<QaoaClient<Kind>> SolveBinaryConstrained(
    const QaoaClient<Kind>& client, const Poly<Binary, C>& objective,
    std::vector<ConstraintTerm<Binary, CC, W>>& terms) {
  Groups groups;
  std::vector<ConstraintTerm<Binary, CC, W>> remaining;
  if (client.parameters.n_hot_encoding()) {
    std::tie(groups, remaining) = ExtractOneHotGroups(terms);
  } else {
    // With the switch off, one-hot equalities are treated like any other constraint and become
    // penalties.
    remaining = terms;
  }
  const Poly<Binary, C> input = Penalised(objective, remaining);
  // All three are needed: `terms` still holds the grouped constraints, whose variables may be
  // missing from `input`, and penalties may bring in variables of their own. If the objective
  // reaches variable 2 and a group variable 4, each solution has 5 values.
  const std::size_t count =
      std::max({VariableCount(objective), VariableCount(terms), VariableCount(input)});
  return RunBinary(client, input, groups, count);
}

template <class Kind, class C>
ClientResult<QaoaClient<Kind>> SolveIsingConstrained(
    const QaoaClient<Kind>& client, const Poly<Ising, C>& objective,
    const std::vector<ConstraintTerm<Ising, C, C>>& terms) {
  // The terms are const here, and Penalised fills in missing penalties, so it works on copies.
  std::vector<ConstraintTerm<Ising, C, C>> copies = terms;
  const Poly<Ising, C> input = Penalised(objective, copies);
  const std::size_t count = std::max({VariableCount(objective), VariableCount(copies)});
  // The penalised polynomial is run but the objective alone gives the energies, so a state that
  // breaks a constraint shows no penalty in its energy, unlike in the binary case.
  return Run(client, input, Groups{}, count, false, objective);
}

}  // namespace

// ---- settings, version ---------------------------------------------------------------------------

template <class Kind>
void QaoaClient<Kind>::Parameters::set_shots(Shots value) {
  // Shots is signed for one kind and unsigned for the other; this one test refuses zero in both
  // and negatives where they exist. The old value stays when it throws.
  if (!(value > 0)) throw std::invalid_argument("shots must be > 0");
  shots_ = value;
}

template <class Kind>
void QaoaClient<Kind>::Parameters::set_reps(std::int32_t value) {
  if (value <= 0) throw std::invalid_argument("reps must be > 0");
  reps_ = value;
}

template <class Kind>
std::string QaoaClient<Kind>::GetVersion() const {
  // Reads the top-level package, not the runners module, so asking for the version neither uses
  // nor fills the client's cached handles.
  return AttributeOf(ImportModule(kPackage), "__version__").template cast<std::string>();
}

// ---- solve entry points ----------------------------------------------------------------------------

template <class Kind>
auto QaoaClient<Kind>::SolveImpl(const Poly<Binary, double>& poly) const -> Result {
  return RunBinary(*this, poly, {}, VariableCount(poly));
}
template <class Kind>
auto QaoaClient<Kind>::SolveImpl(const Poly<Binary, std::int32_t>& poly) const -> Result {
  return RunBinary(*this, poly, {}, VariableCount(poly));
}
template <class Kind>
auto QaoaClient<Kind>::SolveImpl(const Poly<Ising, double>& poly) const -> Result {
  return Run(*this, poly, {}, VariableCount(poly), false, poly);
}
template <class Kind>
auto QaoaClient<Kind>::SolveImpl(const Poly<Ising, std::int32_t>& poly) const -> Result {
  // The coefficients stay integers up to the runner; only the finished energy is converted to
  // double.
  return Run(*this, poly, {}, VariableCount(poly), false, poly);
}
template <class Kind>
auto QaoaClient<Kind>::SolveImpl(const QuboMatrix<double>& matrix, double constant) const
    -> Result {
  // The matrix size is the count, so rows without any term still get a value: a 4 by 4 matrix
  // whose only entry couples 0 and 1 yields 4 values, though the runner returns 2.
  return RunBinary(*this, MatrixPoly(matrix, constant), {}, matrix.size());
}
template <class Kind>
auto QaoaClient<Kind>::SolveImpl(const QuboMatrix<std::int32_t>& matrix,
                                 std::int32_t constant) const -> Result {
  // Converted before the constant is added, so that this sum is made in double rather than in
  // 32-bit integers.
  Poly<Binary, double> poly(ToPoly(matrix));
  poly += static_cast<double>(constant);
  return RunBinary(*this, poly, {}, matrix.size());
}
template <class Kind>
auto QaoaClient<Kind>::SolveImpl(const IsingMatrix<double>& matrix, double constant) const
    -> Result {
  const Poly<Ising, double> poly = MatrixPoly(matrix, constant);
  return Run(*this, poly, {}, matrix.size(), false, poly);
}
template <class Kind>
auto QaoaClient<Kind>::SolveImpl(const IsingMatrix<std::int32_t>& matrix,
                                 std::int32_t constant) const -> Result {
  const Poly<Ising, std::int32_t> poly = MatrixPoly(matrix, constant);
  return Run(*this, poly, {}, matrix.size(), false, poly);
}
template <class Kind>
auto QaoaClient<Kind>::SolveImpl(const Poly<Binary, double>& poly,
                                 std::vector<ConstraintTerm<Binary, double, double>>& terms) const
    -> Result {
  return SolveBinaryConstrained(*this, poly, terms);
}
template <class Kind>
auto QaoaClient<Kind>::SolveImpl(
    const Poly<Binary, std::int32_t>& poly,
    std::vector<ConstraintTerm<Binary, std::int32_t, std::int32_t>>& terms) const -> Result {
  return SolveBinaryConstrained(*this, poly, terms);
}
template <class Kind>
auto QaoaClient<Kind>::SolveImpl(
    const Poly<Binary, double>& poly,
    std::vector<ConstraintTerm<Binary, std::int32_t, double>>& terms) const -> Result {
  // The mixed form: the integer penalties are scaled by double weights and added to a double
  // objective.
  return SolveBinaryConstrained(*this, poly, terms);
}
template <class Kind>
auto QaoaClient<Kind>::SolveImpl(
    const Poly<Ising, double>& poly,
    const std::vector<ConstraintTerm<Ising, double, double>>& terms) const -> Result {
  return SolveIsingConstrained(*this, poly, terms);
}
template <class Kind>
auto QaoaClient<Kind>::SolveImpl(
    const Poly<Ising, std::int32_t>& poly,
    const std::vector<ConstraintTerm<Ising, std::int32_t, std::int32_t>>& terms) const
    -> Result {
  return SolveIsingConstrained(*this, poly, terms);
}

// The member definitions are visible only in this source, and the header declares these two
// instantiations extern; a further kind needs a line in both places, or its users will not link.
template class QaoaClient<QiskitKind>;
template class QaoaClient<QulacsKind>;

}  // namespace libsorn::client
