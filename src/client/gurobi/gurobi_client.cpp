/*
 * Turns binary and Ising problems of degree two at most, with or without constraint terms, into a
 * model of the optimiser library, runs or tunes it, and reads the outcome back. The solve and
 * tuning forms meet in BuildModel, which checks the numbers, creates the model, applies the
 * client's parameters and then adds variables, objective and rows in that order. Run and RunTuning
 * take the built model and start the library on a worker that shares ownership of the handle.
 * Ising inputs are converted to binary ones first, and Run maps the solved values back to spins.
 */
#include "client/gurobi/gurobi_client.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "client/output_warning.hpp"
#include "client/utility/polling.hpp"
#include "client/utility/solution_check.hpp"
#include "core/blocking.hpp"
#include "core/checked_arith.hpp"
#include "core/matrix_ops.hpp"

namespace libsorn::client {

using namespace gurobi;

namespace {

constexpr const char* kModelName = "Tessary";
constexpr const char* kNotQuadraticMessage = "Poly must be quadratic";
constexpr const char* kNonBinaryMessage = "gurobi returned non-binary number";
constexpr const char* kNotFiniteMessage =
    "Gurobi takes only finite numbers: a coefficient, constant or bound is NaN or infinite";
constexpr const char* kTooLargeMessage = "the problem is too large for the Gurobi library";
constexpr const char* kTimeLimitMessage = "time_out must be >= 0";
constexpr const char* kModelExtensionMessage = "Invalid file extension for saving the model: ";
constexpr const char* kModelExtensionsText =
    ". Valid extensions are .mps, .rew, .lp, or .rlp for writing the model itself, .dua or .dlp "
    "for writing the dualized model (only pure LP).";
constexpr const char* kSolutionExtensionMessage =
    "Invalid file extension for saving the solution: ";
constexpr const char* kSolutionExtensionsText = ". Valid extensions are .sol or .json.";

// Constraints of real coefficients are widened or narrowed by the same
// tolerance the constraint test allows; the library's own feasibility
// tolerance is far coarser, so the shift only keeps the meaning of < and >.
constexpr double kRealTolerance = 1e-10;
// The largest seed the library accepts.
constexpr std::uint32_t kMaxSeed = 2000000000;
// How long an interrupted run may take to stop after GRBterminate before its
// worker is left to end on its own.
constexpr std::chrono::milliseconds kStopGrace{3000};

// Indexed by the library's status code. Codes start at 1, so slot 0 is null and GurobiStatusName
// must not return it.
constexpr std::array<const char*, 16> kStatusNames = {
    nullptr,         "LOADED",          "OPTIMAL",     "INFEASIBLE",    "INF_OR_UNBD",
    "UNBOUNDED",     "CUTOFF",          "ITERATION_LIMIT", "NODE_LIMIT", "TIME_LIMIT",
    "SOLUTION_LIMIT", "INTERRUPTED",    "NUMERIC",     "SUBOPTIMAL",    "INPROGRESS",
    "USER_OBJ_LIMIT"};

// ---- library calls ------------------------------------------------------------

// A call on a model, checked against the model's own environment.
template <class... P, class... A>
void ModelCall(EntryPoint<int(GRBmodel*, P...)> entry, GRBmodel* model, A&&... args) {
  // P comes from the type of the slot, so the arguments are converted to the parameter types of
  // the library's prototype. The returned code goes to CheckGurobiError together with the
  // environment that holds the error text.
  GRBenv* env = Call(GRBgetenv, model);
  CheckGurobiError(env, Call(entry, model, std::forward<A>(args)...));
}

// A parameter set on the model's environment.
template <class V, class T>
void SetParam(EntryPoint<int(GRBenv*, const char*, V)> entry, GRBmodel* model, const char* name,
              const T& value) {
  // A model works on its own copy of the environment it was created from. A parameter for an
  // existing model therefore has to be set on GRBgetenv(model); setting it on the shared
  // environment would not reach this model.
  GRBenv* env = Call(GRBgetenv, model);
  CheckGurobiError(env, Call(entry, env, name, value));
}

int GetIntAttr(GRBmodel* model, const char* name) {
  int value = 0;
  ModelCall(GRBgetintattr, model, name, &value);
  return value;
}

double GetDblAttr(GRBmodel* model, const char* name) {
  double value = 0.0;
  ModelCall(GRBgetdblattr, model, name, &value);
  return value;
}

// A count or index handed to the library as int.
int ToLibraryInt(std::uint64_t value) {
  // Compared in 64 bits before the cast, so 2147483647 is the last value accepted. BuildModel
  // sends the variable count through here before any model exists, which is why the plain casts of
  // variable indices further down cannot overflow: the largest index is the count minus 1.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    throw std::overflow_error(kTooLargeMessage);
  }
  return static_cast<int>(value);
}

template <class C>
void CheckFinite(C value) {
  // Integer coefficients cannot be NaN or infinite, so for them the check compiles to nothing.
  if constexpr (std::is_floating_point_v<C>) {
    if (!std::isfinite(value)) throw std::invalid_argument(kNotFiniteMessage);
  }
}

template <class C>
void CheckFinite(const Poly<Binary, C>& poly) {
  // Tested here as well as in the scalar overload, so that an integer polynomial is not walked
  // through for nothing.
  if constexpr (std::is_floating_point_v<C>) {
    for (const auto& [key, coefficient] : poly) CheckFinite(coefficient);
  }
}

// 1 + the largest index of the polynomial; 1 without variables.
template <class C>
std::uint64_t VariableCount(const Poly<Binary, C>& poly) {
  // Starting at 1 gives an empty or constant polynomial a model with one variable.
  std::uint64_t count = 1;
  for (const auto& [key, coefficient] : poly) {
    // The indices of a key are in ascending order, so the last one is the largest: the key {3, 7}
    // asks for 8 variables. It is widened before 1 is added, so the largest possible index does
    // not wrap to 0.
    if (!key.empty()) count = std::max<std::uint64_t>(count, std::uint64_t{key[key.size() - 1]} + 1);
  }
  return count;
}

// Parallel arrays of (first index, second index, coefficient) entries, as the
// library takes quadratic terms.
struct QuadraticEntries {
  // Entry k of the three vectors belongs together, so they are to be extended through Add alone
  // and keep equal lengths.
  std::vector<int> rows, cols;
  std::vector<double> values;

  // The capacity is just a reservation; callers pass an upper bound, such as the number of terms
  // of the polynomial.
  explicit QuadraticEntries(std::size_t capacity) {
    rows.reserve(capacity);
    cols.reserve(capacity);
    values.reserve(capacity);
  }
  void Add(std::size_t i, std::size_t j, double value) {
    rows.push_back(static_cast<int>(i));
    cols.push_back(static_cast<int>(j));
    values.push_back(value);
  }
  // Raises std::overflow_error when there are more entries than the library can count in an int.
  int Count() const { return ToLibraryInt(values.size()); }
};

// ---- objectives -----------------------------------------------------------------

template <class C>
struct PolyObjective {
  // Refers to the caller's polynomial without copying it, which is enough because the objective
  // lives no longer than the BuildModel call that uses it.
  const Poly<Binary, C>& poly;

  std::uint64_t Count() const { return VariableCount(poly); }
  void Check() const { CheckFinite(poly); }

  // Constant and linear terms as attributes at once, the quadratic ones in
  // one batch.
  void Write(GRBmodel* model) const {
    QuadraticEntries quadratic(poly.size());
    for (const auto& [key, coefficient] : poly) {
      const double value = static_cast<double>(coefficient);
      switch (key.size()) {
        case 0: ModelCall(GRBsetdblattr, model, "ObjCon", value); break;
        case 1: ModelCall(GRBsetdblattrelement, model, "Obj", static_cast<int>(key[0]), value); break;
        case 2: quadratic.Add(key[0], key[1], value); break;
        // A term of degree three or more is found here, when the model already exists. The
        // exception leaves BuildModel, whose owner then frees the half-built model.
        default: throw std::out_of_range(kNotQuadraticMessage);
      }
    }
    if (quadratic.Count() > 0) {
      ModelCall(GRBaddqpterms, model, quadratic.Count(), quadratic.rows.data(),
                quadratic.cols.data(), quadratic.values.data());
    }
  }
};

template <class C>
struct MatrixObjective {
  const QuboMatrix<C>& matrix;
  C constant;

  // Unlike a polynomial, an empty matrix gives 0 variables, a case BuildModel allows for when it
  // adds them.
  std::uint64_t Count() const { return matrix.size(); }
  void Check() const {
    CheckFinite(constant);
    if constexpr (std::is_floating_point_v<C>) {
      for (const C cell : matrix.cells()) CheckFinite(cell);
    }
  }

  // Every cell above the diagonal (zeros too) in one batch, then one "Obj"
  // per variable and the constant.
  void Write(GRBmodel* model) const {
    const std::size_t n = matrix.size();
    // The product is formed in 64 bits and passes ToLibraryInt before the entries are allocated.
    // 65536 variables give 2147450880 pairs, which still fit an int; 65537 give 2147516416 and are
    // refused as too large.
    const std::uint64_t pairs = n < 2 ? 0 : std::uint64_t{n} * (n - 1) / 2;
    const int count = ToLibraryInt(pairs);
    if (count > 0) {
      QuadraticEntries quadratic(pairs);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
          // The cell (i, j) above the diagonal is taken as the whole coefficient of the product of
          // variables i and j. Cells below the diagonal are not added to it.
          quadratic.Add(i, j, static_cast<double>(matrix(i, j)));
        }
      }
      ModelCall(GRBaddqpterms, model, count, quadratic.rows.data(), quadratic.cols.data(),
                quadratic.values.data());
    }
    // A binary variable equals its own square, so the diagonal can be written as linear
    // coefficients.
    for (std::size_t j = 0; j < n; ++j) {
      ModelCall(GRBsetdblattrelement, model, "Obj", static_cast<int>(j),
                static_cast<double>(matrix(j, j)));
    }
    ModelCall(GRBsetdblattr, model, "ObjCon", static_cast<double>(constant));
  }
};

// ---- constraints ----------------------------------------------------------------

// What a constraint term becomes: its logical polynomial under its
// condition, or, without a condition, its penalty required to equal 0. The
// weight plays no part.
template <class C>
struct ConstraintView {
  // Points into the constraint term the view was made from, so the vector of terms must neither
  // change nor go away while views exist.
  const Poly<Binary, C>* poly;
  ConditionKind kind;
  C bound;

  // Terms of degree three and more count as well. They send the constraint to
  // AddQuadraticConstraint, which refuses them; the linear path would drop them silently.
  bool Quadratic() const {
    return std::any_of(poly->begin(), poly->end(),
                       [](const auto& term) { return term.first.size() >= 2; });
  }
};

struct Row {
  // The library's characters for a row: '<' for at most, '>' for at least, '=' for equal.
  char sense;
  double rhs;
};

// Sense and right-hand side of a view whose bound minus constant is r (in
// 64 bits for integer constraints, so that it cannot wrap). Integer strict
// comparisons become r - 1 and r + 1.
template <class C>
std::vector<Row> RowsOf(ConditionKind kind, std::conditional_t<std::is_same_v<C, double>, double, std::int64_t> r,
                        bool quadratic) {
  constexpr bool kReal = std::is_same_v<C, double>;
  const double rd = static_cast<double>(r);
  const double tolerance = kReal ? kRealTolerance : 0.0;
  // Asks for the kind alone, so the bound C{} is a dummy. A kind other than le, ge, lt and gt ends
  // in the default branch as an equality.
  switch (Condition<C>(kind, C{}).EffectiveKind()) {
    case ConditionKind::le: return {{'<', rd + tolerance}};
    case ConditionKind::ge: return {{'>', rd - tolerance}};
    case ConditionKind::lt:
      // The library has no strict rows. For integers, "less than 3" becomes "at most 2", which is
      // exact; for real coefficients the limit moves inwards by 1e-10 instead.
      if constexpr (kReal) return {{'<', rd - kRealTolerance}};
      else return {{'<', static_cast<double>(r - 1)}};
    case ConditionKind::gt:
      if constexpr (kReal) return {{'>', rd + kRealTolerance}};
      else return {{'>', static_cast<double>(r + 1)}};
    default:
      // A linear constraint yields exactly one row in every branch; AddConstraints relies on this
      // when it takes the front.
      if (!quadratic) return {{'=', rd}};
      // A quadratic equality is written as two inequalities that enclose r. With r = 3, real
      // coefficients give the range 2.9999999999 to 3.0000000001, integer ones 2.9999999999 to 3.
      return {{'>', rd - kRealTolerance}, {'<', rd + tolerance}};
  }
}

template <class C>
auto BoundMinusConstant(const ConstraintView<C>& view) {
  // The constant term moves to the right-hand side, since rows hold variables only: x0 + 2 <= 5
  // gives r = 3, that is x0 <= 3.
  if constexpr (std::is_same_v<C, double>) {
    double r = 0.0;
    for (const auto& [key, coefficient] : *view.poly) {
      if (key.empty()) r -= coefficient;
    }
    return r + view.bound;
  } else {
    // With 32-bit inputs the extreme case, bound -2147483648 and constant 2147483647, gives
    // -4294967295. That fits here, and so does the further step of 1 that RowsOf makes.
    std::int64_t r = 0;
    for (const auto& [key, coefficient] : *view.poly) {
      if (key.empty()) r -= coefficient;
    }
    return r + view.bound;
  }
}

// Missing penalties are computed into the terms (the only change made to
// them); every number is checked before a model exists.
template <class C, class W>
std::vector<ConstraintView<C>> MakeViews(std::vector<ConstraintTerm<Binary, C, W>>& terms) {
  std::vector<ConstraintView<C>> views;
  views.reserve(terms.size());
  for (auto& [constraint, weight] : terms) {
    // Done even for constraints that end up as rows of their logical polynomial. The result is
    // stored in the caller's term, so a second solve with the same terms does not compute it
    // again.
    if (!constraint.penalty) constraint.ComputePenalty();
    // Both parts are needed for a conditional row: the condition supplies the comparison and the
    // bound, the logical polynomial the left-hand side.
    if (constraint.condition && constraint.logical_poly) {
      views.push_back({&*constraint.logical_poly, constraint.condition->kind,
                       constraint.condition->bound});
    } else {
      // No condition to state, so the penalty itself becomes the left-hand side of "equals 0".
      views.push_back({&*constraint.penalty, ConditionKind::eq, C{}});
    }
    // Checks what goes into the rows. The penalty of a constraint viewed through its logical
    // polynomial is not part of the model and is not looked at.
    CheckFinite(*views.back().poly);
    CheckFinite(views.back().bound);
  }
  return views;
}

template <class C>
std::uint64_t VariableCount(const std::vector<ConstraintView<C>>& views) {
  // Constraints may use variables the objective does not have. For a 3 by 3 matrix and a
  // constraint on the variable with index 5, BuildModel takes the larger count, 6.
  std::uint64_t count = 0;
  for (const ConstraintView<C>& view : views) count = std::max(count, VariableCount(*view.poly));
  return count;
}

template <class C>
void AddQuadraticConstraint(GRBmodel* model, const ConstraintView<C>& view) {
  // Linear and quadratic parts are gathered once and reused for each row, since the two rows of an
  // equality differ just in sense and right-hand side.
  std::vector<int> linear_index;
  std::vector<double> linear_value;
  linear_index.reserve(view.poly->size());
  linear_value.reserve(view.poly->size());
  QuadraticEntries quadratic(view.poly->size());
  for (const auto& [key, coefficient] : *view.poly) {
    const double value = static_cast<double>(coefficient);
    switch (key.size()) {
      case 0: break;  // in the right-hand side
      case 1:
        linear_index.push_back(static_cast<int>(key[0]));
        linear_value.push_back(value);
        break;
      case 2: quadratic.Add(key[0], key[1], value); break;
      default: throw std::out_of_range(kNotQuadraticMessage);
    }
  }
  for (const Row& row : RowsOf<C>(view.kind, BoundMinusConstant(view), true)) {
    ModelCall(GRBaddqconstr, model, ToLibraryInt(linear_index.size()), linear_index.data(),
              linear_value.data(), quadratic.Count(), quadratic.rows.data(),
              quadratic.cols.data(), quadratic.values.data(), row.sense, row.rhs, nullptr);
  }
}

// Quadratic rows one by one in list order, then every linear row in one
// batch (also when there is none).
template <class C>
void AddConstraints(GRBmodel* model, const std::vector<ConstraintView<C>>& views) {
  // Compressed rows: starts[k] is the position in `indices` and `coefficients` where row k begins.
  // The linear rows x0 + x2 <= 1 and x1 >= 1 give starts {0, 2} and indices {0, 2, 1}.
  std::vector<int> starts, indices;
  std::vector<double> coefficients, rhs;
  std::vector<char> senses;
  starts.reserve(views.size());
  senses.reserve(views.size());
  rhs.reserve(views.size());
  for (const ConstraintView<C>& view : views) {
    if (view.Quadratic()) {
      AddQuadraticConstraint(model, view);
      continue;
    }
    // Has to be recorded before the row's entries are appended. A constraint without variables
    // still gets a start and a row with no entries, so a constant 2 required to equal 0 becomes "0
    // = -2" and makes the model infeasible instead of disappearing.
    starts.push_back(ToLibraryInt(indices.size()));
    for (const auto& [key, coefficient] : *view.poly) {
      // The constant is skipped because BoundMinusConstant accounts for it. Higher degrees cannot
      // occur here, as Quadratic() has sent them the other way.
      if (key.size() == 1) {
        indices.push_back(static_cast<int>(key[0]));
        coefficients.push_back(static_cast<double>(coefficient));
      }
    }
    const Row row = RowsOf<C>(view.kind, BoundMinusConstant(view), false).front();
    senses.push_back(row.sense);
    rhs.push_back(row.rhs);
  }
  ModelCall(GRBaddconstrs, model, ToLibraryInt(starts.size()), ToLibraryInt(indices.size()),
            starts.data(), indices.data(), coefficients.data(), senses.data(), rhs.data(),
            nullptr);
}

// No constraint terms.
struct NoTerms {};

// ---- the model ------------------------------------------------------------------

template <class Objective, class Terms>
BuiltModel BuildModel(const GurobiClient& client, const Objective& objective, Terms& terms) {
  constexpr bool kWithTerms = !std::is_same_v<Terms, NoTerms>;
  // Runs before the library is involved, so bad numbers fail without a model having been created.
  objective.Check();
  std::uint64_t n = objective.Count();
  // Holds the views of the terms, or an unused 0 when there are none, so that both cases share one
  // declaration. It must stay alive until AddConstraints has run.
  auto views = [&] {
    if constexpr (kWithTerms) {
      return MakeViews(terms);
    } else {
      return 0;
    }
  }();
  if constexpr (kWithTerms) n = std::max(n, VariableCount(views));
  const int num_vars = ToLibraryInt(n);

  GRBenv* env = GetGurobiEnv();
  GRBmodel* raw = nullptr;
  // Created with no variables at first, so the parameters are in force on the model before
  // anything is added to it.
  CheckGurobiError(env, Call(GRBnewmodel, env, &raw, kModelName, 0, nullptr, nullptr, nullptr,
                             nullptr, nullptr));
  // Frees the model at once when the owner cannot be made.
  GurobiModel model(raw, ModelDeleter{});

  client.ApplyParameters(raw);
  // 'B' is the library's code for a binary variable, one per variable.
  std::vector<char> types(n, 'B');
  // Null arrays ask for the library's defaults: objective coefficients of 0, the usual bounds and
  // generated names. The coefficients are filled in by the objective's Write.
  ModelCall(GRBaddvars, raw, num_vars, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            num_vars == 0 ? nullptr : types.data(), nullptr);
  // Objective and rows refer to variables by index, so they can come only after GRBaddvars.
  objective.Write(raw);
  if constexpr (kWithTerms) AddConstraints(raw, views);
  // The variable count travels with the handle so that ReadGurobiSolutions can compare it with
  // what the library reports.
  return {std::move(model), static_cast<std::size_t>(n)};
}

// ---- runs -----------------------------------------------------------------------

// Runs `entry` on the model on a Polling worker, which owns its own handle.
// An interrupt asks the library to stop and waits kStopGrace for it.
void RunOnWorker(const GurobiModel& model, EntryPoint<int(GRBmodel*)> entry) {
  utility::PollingOptions options;
  GRBmodel* raw = model.get();  // alive: the caller holds `model` until the wait ends
  options.cancel = [raw] { Call(GRBterminate, raw); };
  options.grace = kStopGrace;
  utility::RunBlocking([&] {
    // The lambda holds its own copy of the owning handle. If the library has not stopped when the
    // grace period ends and the caller lets go of its handle, that copy keeps the model from being
    // freed during the run.
    return utility::Polling(
        [model, entry] {
          ModelCall(entry, model.get());
          return 0;
        },
        std::move(options));
  });
}

std::int32_t ToBinaryValue(double x) {
  // The library works in floating point, so values near 0 or 1 are rounded: 0.99995 becomes 1 and
  // -0.00002 becomes 0. A value such as 0.3 is refused, and so is NaN, which fails both
  // comparisons.
  if (std::fabs(x) < 0.0001) return 0;
  if (std::fabs(x - 1.0) < 0.0001) return 1;
  throw std::runtime_error(kNonBinaryMessage);
}

// The library's solution as values of the `num_variables` variables the model
// was given: a model that reports another count, or an objective value that
// is no finite number, is refused.
std::vector<ClientSolution<double>> ReadGurobiSolutions(GRBmodel* model,
                                                        std::size_t num_variables) {
  using Error = GurobiError;
  std::vector<ClientSolution<double>> solutions;
  // A run may end without a solution, for example on an infeasible model or at the time limit.
  // That gives an empty list and no error; the status tells the reason. ObjVal and X have no
  // values to read in that case.
  if (GetIntAttr(model, "SolCount") < 1) return solutions;
  const int reported = GetIntAttr(model, "NumVars");
  // The sign is tested first because a negative count would turn into a huge one when cast. From
  // here on `reported` equals the size of x, so the library cannot write past the end of it.
  if (reported < 0 || static_cast<std::size_t>(reported) != num_variables) {
    ThrowInvalidResponse<Error>("the model holds " + std::to_string(reported) +
                                " variables, not the " + std::to_string(num_variables) +
                                " it was given");
  }
  const double energy = CheckReportedEnergy<Error>(GetDblAttr(model, "ObjVal"), 0);
  std::vector<double> x(num_variables, 0.0);
  ModelCall(GRBgetdblattrarray, model, "X", 0, reported, x.data());
  ClientSolution<double> solution;
  solution.values.reserve(x.size());
  for (const double value : x) solution.values.push_back(ToBinaryValue(value));
  solution.energy = energy;
  // The library hands over its best solution as a single one, so it counts once.
  solution.frequency = 1;
  solutions.push_back(std::move(solution));
  return solutions;
}

ClientResult<GurobiClient>::Status ReadGurobiStatus(GRBmodel* model) {
  const int code = GetIntAttr(model, "Status");
  // Code 2 is OPTIMAL and code 9 is TIME_LIMIT, as in kStatusNames; the first two members record
  // whether the run ended in either of them.
  return {code == 2, code == 9, code, GurobiStatusName(code)};
}

ClientResult<GurobiClient> ReadGurobiResult(GRBmodel* model, std::size_t num_variables) {
  ClientResult<GurobiClient> result;
  result.solutions = ReadGurobiSolutions(model, num_variables);
  // Runtime and status are read whether or not there is a solution, so a caller can tell why the
  // list is empty.
  result.timing.runtime = GetDblAttr(model, "Runtime");
  result.status = ReadGurobiStatus(model);
  return result;
}

void WriteFile(GRBmodel* model, const std::optional<std::string>& path) {
  // An unset path and an empty one both mean that no file is wanted.
  if (path && !path->empty()) ModelCall(GRBwrite, model, path->c_str());
}

// A new "xxxx-xxxx-xxxx-xxxx.prm" in the temporary directory: the pattern
// "%%%%-%%%%-%%%%-%%%%.prm" joined to the directory, then every '%' of the
// joined path, the directory's own ones included, replaced by a random
// lowercase hexadecimal digit.
std::string FreshParameterFileName() {
  std::string path =
      (std::filesystem::temp_directory_path() / "%%%%-%%%%-%%%%-%%%%.prm").string();
  std::random_device device;
  constexpr const char* kDigits = "0123456789abcdef";
  for (char& c : path) {
    // The range of random_device is a multiple of 16, so the remainder favours no digit. The
    // sixteen digits of the pattern carry 64 random bits, which makes a clash between two names
    // very unlikely.
    if (c == '%') c = kDigits[device() % 16];
  }
  return path;
}

// The Ising matrix as a QUBO one, the shift added to `constant`.
template <class C>
std::pair<QuboMatrix<C>, C> ToBinaryMatrix(const IsingMatrix<C>& matrix, C constant) {
  auto [qubo, shift] = IsingToQubo(matrix, true);
  // With integer coefficients a plain + could overflow, which is undefined for signed types, so
  // the sum goes through CheckedAdd.
  return {std::move(qubo), detail::CheckedAdd(constant, shift)};
}

// Values 0 become -1.
void ToSpins(ClientResult<GurobiClient>& result) {
  // The inverse of the substitution s = 2q - 1: 0 becomes -1 and 1 stays 1. The energy needs no
  // change, because the shift of the conversion is already in the constant of the model.
  for (ClientSolution<double>& solution : result.solutions) {
    for (int& value : solution.values) {
      if (value == 0) value = -1;
    }
  }
}

void CheckTimeLimit(double seconds) {
  if (seconds < 0) throw std::invalid_argument(kTimeLimitMessage);
}

void CheckPrmExtension(const std::string& path, const char* message) {
  // The test looks behind a compression suffix, so "a.prm.gz" passes as well. Letter case matters:
  // "a.PRM" is refused.
  if (EffectiveExtension(path) != ".prm") throw std::invalid_argument(message);
}

bool OneOf(const std::string& extension, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), extension) != allowed.end();
}

}  // namespace

// ---- free helpers ------------------------------------------------------------------

const char* GurobiStatusName(int code) {
  // The lower limit keeps the null slot 0 out; a code beyond the table, such as 16, gives
  // "UNKNOWN".
  if (code >= 1 && code < static_cast<int>(kStatusNames.size())) return kStatusNames[code];
  return "UNKNOWN";
}

// Runs when the last owner lets go, possibly while another exception is in flight, so nothing may
// escape. A failure to free the model is reported as a warning, including an empty entry-point
// slot.
void ModelDeleter::operator()(GRBmodel* model) const noexcept {
  try {
    ModelCall(GRBfreemodel, model);
  } catch (const std::exception& error) {
    // Issuing the warning can itself throw, and that must not leave this noexcept function either.
    try {
      output_warning(error.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

std::string EffectiveExtension(const std::string& path) {
  // Keeps what follows the last '/', so that a dot in a directory name is not taken for an
  // extension.
  const auto slash = path.rfind('/');
  std::string component = slash == std::string::npos ? path : path.substr(slash + 1);
  auto extension_of = [](const std::string& c) -> std::string {
    // The names "." and ".." consist of dots but have no extension.
    if (c == "." || c == "..") return {};
    const auto dot = c.rfind('.');
    return dot == std::string::npos ? std::string() : c.substr(dot);
  };
  std::string extension = extension_of(component);
  // One compression suffix is looked through: "out/model.lp.gz" gives ".gz", then ".lp" from
  // "model.lp". For "model.gz" nothing is left and the result is empty, which the extension checks
  // refuse.
  if (OneOf(extension, {".zip", ".gz", ".bz2", ".7z"})) {
    extension = extension_of(component.substr(0, component.size() - extension.size()));
  }
  return extension;
}

std::int32_t EffectiveSeed(std::int32_t seed) {
  // The cast makes one comparison enough for both ends: -1 becomes 4294967295 and is over the
  // limit just like 2000000001.
  if (static_cast<std::uint32_t>(seed) <= kMaxSeed) return seed;
  std::random_device device("default");
  std::mt19937 engine(device());
  // Both ends are included. A seed outside the range is thus replaced by a random one at each
  // call, so such runs do not repeat each other.
  return std::uniform_int_distribution<std::int32_t>(0, static_cast<std::int32_t>(kMaxSeed))(engine);
}

// ---- settings ----------------------------------------------------------------------

void GurobiClient::Parameters::set_time_limit(double seconds) {
  // The check comes before the assignment, so a refused value leaves the earlier setting in place.
  // The other setters below keep the same order.
  CheckTimeLimit(seconds);
  time_limit_ = seconds;
}
void GurobiClient::Parameters::set_tune_time_limit(double seconds) {
  CheckTimeLimit(seconds);
  tune_time_limit_ = seconds;
}
void GurobiClient::Parameters::set_prmfile(const std::string& path) {
  // An empty path has no extension and is refused here, whereas the setters for the model and
  // solution files accept it.
  CheckPrmExtension(CheckedPathText(path, "prmfile"), "prmfile must have extension \".prm\"");
  prmfile_ = path;
}
void GurobiClient::Parameters::set_threads(std::int32_t value) {
  // 0 is allowed: it leaves the number of threads to the library.
  if (value < 0) throw std::invalid_argument("threads must be >=0");
  threads_ = value;
}
void GurobiClient::Parameters::set_node_file_start(double gigabytes) {
  if (gigabytes < 0) throw std::invalid_argument("node_file_start must be >=0");
  node_file_start_ = gigabytes;
}
void GurobiClient::Parameters::set_mip_focus(std::int32_t value) {
  if (value < 0 || value > 3) {
    throw std::invalid_argument("mip_focus must be an integer between 0 and 3");
  }
  mip_focus_ = value;
}
void GurobiClient::Parameters::set_heuristics(double value) {
  if (value < 0 || value > 1) throw std::invalid_argument("heuristics must be between 0 and 1");
  heuristics_ = value;
}
void GurobiClient::Parameters::set_tune_file(const std::string& path) {
  CheckPrmExtension(CheckedPathText(path, "tune_file"), "tunefile must have extension \".prm\"");
  tune_file_ = path;
}

void GurobiClient::set_write_model(const std::string& path) {
  CheckedPathText(path, "write_model");
  // An empty path is accepted without an extension and switches the writing off, since WriteFile
  // skips it.
  if (!path.empty() &&
      !OneOf(EffectiveExtension(path), {".mps", ".rew", ".lp", ".rlp", ".dua", ".dlp"})) {
    throw std::invalid_argument(kModelExtensionMessage + path + kModelExtensionsText);
  }
  write_model_ = path;
}

void GurobiClient::set_write_solution(const std::string& path) {
  CheckedPathText(path, "write_solution");
  if (!path.empty() && !OneOf(EffectiveExtension(path), {".sol", ".json"})) {
    throw std::invalid_argument(kSolutionExtensionMessage + path + kSolutionExtensionsText);
  }
  write_solution_ = path;
}

void GurobiClient::ApplyParameters(GRBmodel* model) const {
  const Parameters& p = parameters;
  // Set ahead of the parameter file, so that reading the file is already quiet. Because the file
  // is read afterwards, a LogToConsole entry in it takes precedence over this 0.
  SetParam(GRBsetintparam, model, "LogToConsole", 0);
  // Read before the other settings, so that every set value overrides it.
  if (p.prmfile()) ModelCall(GRBread, model, p.prmfile()->c_str());
  // From here on an unset option makes no call, which leaves the value from the parameter file or
  // else the library's default.
  if (p.time_limit()) SetParam(GRBsetdblparam, model, "TimeLimit", *p.time_limit());
  if (p.tune_time_limit()) SetParam(GRBsetdblparam, model, "TuneTimeLimit", *p.tune_time_limit());
  if (p.threads()) SetParam(GRBsetintparam, model, "Threads", *p.threads());
  if (p.node_file_start()) SetParam(GRBsetdblparam, model, "NodefileStart", *p.node_file_start());
  if (p.node_file_dir()) SetParam(GRBsetstrparam, model, "NodefileDir", p.node_file_dir()->c_str());
  if (p.logfile()) SetParam(GRBsetstrparam, model, "LogFile", p.logfile()->c_str());
  if (p.mip_focus()) SetParam(GRBsetintparam, model, "MIPFocus", *p.mip_focus());
  if (p.heuristics()) SetParam(GRBsetdblparam, model, "Heuristics", *p.heuristics());
  // Passing the stored seed through EffectiveSeed at this point means that an out-of-range one is
  // drawn anew for every model.
  if (p.seed()) SetParam(GRBsetintparam, model, "Seed", EffectiveSeed(*p.seed()));
}

// ---- solves ------------------------------------------------------------------------

GurobiClient::Result GurobiClient::Run(const BuiltModel& built, bool spins) const {
  const GurobiModel& model = built.model;
  // Written before the run, so the model file is there even when the run fails or is interrupted.
  WriteFile(model.get(), write_model_);
  RunOnWorker(model, GRBoptimize);
  WriteFile(model.get(), write_solution_);
  Result result = ReadGurobiResult(model.get(), built.num_variables);
  // The values have to be 0 or 1 when they are read, so the change to spins comes last.
  if (spins) ToSpins(result);
  return result;
}

std::optional<std::string> GurobiClient::RunTuning(const BuiltModel& built) const {
  const GurobiModel& model = built.model;
  RunOnWorker(model, GRBtunemodel);
  GRBmodel* raw = model.get();
  // Without a tuning result there is nothing to write, and the caller gets no path.
  if (GetIntAttr(raw, "TuneResultCount") < 1) return std::nullopt;
  // Result 0 is the best parameter set found. This call loads it into the model's environment, and
  // the write below saves the parameters from there, so the order matters.
  ModelCall(GRBgettuneresult, raw, 0);
  // The path is returned to the caller, who has no other way to learn the name of a generated
  // file. That file is left in place.
  const std::string path = parameters.tune_file() ? *parameters.tune_file() : FreshParameterFileName();
  ModelCall(GRBwrite, raw, path.c_str());
  return path;
}

namespace {

// The model of every input form, with what a solve or tuning needs to know.
template <class C>
BuiltModel ModelOf(const GurobiClient& client, const Poly<Binary, C>& poly) {
  // BuildModel takes the terms by non-const reference, so the empty placeholder has to be a named
  // variable.
  NoTerms none;
  return BuildModel(client, PolyObjective<C>{poly}, none);
}
template <class C>
BuiltModel ModelOf(const GurobiClient& client, const QuboMatrix<C>& matrix, C constant) {
  NoTerms none;
  return BuildModel(client, MatrixObjective<C>{matrix, constant}, none);
}
// The coefficient types of objective and constraints are separate parameters, because a real
// objective may come with integer constraints.
template <class C, class TC, class W>
BuiltModel ModelOf(const GurobiClient& client, const Poly<Binary, C>& poly,
                    std::vector<ConstraintTerm<Binary, TC, W>>& terms) {
  return BuildModel(client, PolyObjective<C>{poly}, terms);
}
template <class C, class TC, class W>
BuiltModel ModelOf(const GurobiClient& client, const QuboMatrix<C>& matrix, C constant,
                    std::vector<ConstraintTerm<Binary, TC, W>>& terms) {
  return BuildModel(client, MatrixObjective<C>{matrix, constant}, terms);
}

}  // namespace

// A list of the binary input forms. Each entry names a parameter list and the matching arguments,
// both in parentheses so that their commas do not split the macro arguments.
#define LIBSORN_GUROBI_BINARY_FORMS(X)                                                     \
  X((const Poly<Binary, double>& poly), (poly))                                            \
  X((const Poly<Binary, std::int32_t>& poly), (poly))                                      \
  X((const QuboMatrix<double>& matrix, double constant), (matrix, constant))               \
  X((const QuboMatrix<std::int32_t>& matrix, std::int32_t constant), (matrix, constant))

// Strips those parentheses again: LIBSORN_UNPACK applied to (matrix, constant) leaves matrix,
// constant as two ordinary arguments of ModelOf.
#define LIBSORN_UNPACK(...) __VA_ARGS__
// Defines SolveImpl and Tune for one form, so both build their model in the same way. The `false`
// says that the values remain binary.
#define LIBSORN_GUROBI_FORM(params, args)                                          \
  GurobiClient::Result GurobiClient::SolveImpl params const {                      \
    return Run(ModelOf(*this, LIBSORN_UNPACK args), false);                        \
  }                                                                                \
  std::optional<std::string> GurobiClient::Tune params const {                     \
    return RunTuning(ModelOf(*this, LIBSORN_UNPACK args));                         \
  }
// Expands to eight member functions, a solve and a tuning for each of the four forms.
LIBSORN_GUROBI_BINARY_FORMS(LIBSORN_GUROBI_FORM)
#undef LIBSORN_GUROBI_FORM

// Ising inputs: solved as binary ones under s = 2q - 1.
#define LIBSORN_GUROBI_ISING_FORM(C)                                                      \
  GurobiClient::Result GurobiClient::SolveImpl(const Poly<Ising, C>& poly) const {        \
    return Run(ModelOf(*this, poly.ToBinary(true)), true);                                \
  }                                                                                       \
  std::optional<std::string> GurobiClient::Tune(const Poly<Ising, C>& poly) const {       \
    return RunTuning(ModelOf(*this, poly.ToBinary(true)));                                \
  }                                                                                       \
  GurobiClient::Result GurobiClient::SolveImpl(const IsingMatrix<C>& matrix, C constant)  \
      const {                                                                             \
    const auto [qubo, shifted] = ToBinaryMatrix(matrix, constant);                        \
    return Run(ModelOf(*this, qubo, shifted), true);                                      \
  }                                                                                       \
  std::optional<std::string> GurobiClient::Tune(const IsingMatrix<C>& matrix, C constant) \
      const {                                                                             \
    const auto [qubo, shifted] = ToBinaryMatrix(matrix, constant);                        \
    return RunTuning(ModelOf(*this, qubo, shifted));                                      \
  }
LIBSORN_GUROBI_ISING_FORM(double)
LIBSORN_GUROBI_ISING_FORM(std::int32_t)
#undef LIBSORN_GUROBI_ISING_FORM

// The Solver's forms: constraint terms become rows.
#define LIBSORN_GUROBI_TERMS_FORM(C, TC, W)                                                    \
  GurobiClient::Result GurobiClient::SolveImpl(                                               \
      const QuboMatrix<C>& matrix, C constant,                                                \
      std::vector<ConstraintTerm<Binary, TC, W>>& terms) const {                              \
    return Run(ModelOf(*this, matrix, constant, terms), false);                               \
  }                                                                                           \
  GurobiClient::Result GurobiClient::SolveImpl(                                               \
      const Poly<Binary, C>& poly, std::vector<ConstraintTerm<Binary, TC, W>>& terms) const { \
    return Run(ModelOf(*this, poly, terms), false);                                           \
  }                                                                                           \
  std::optional<std::string> GurobiClient::Tune(                                              \
      const QuboMatrix<C>& matrix, C constant,                                                \
      std::vector<ConstraintTerm<Binary, TC, W>>& terms) const {                              \
    return RunTuning(ModelOf(*this, matrix, constant, terms));                                \
  }                                                                                           \
  std::optional<std::string> GurobiClient::Tune(                                              \
      const Poly<Binary, C>& poly, std::vector<ConstraintTerm<Binary, TC, W>>& terms) const { \
    return RunTuning(ModelOf(*this, poly, terms));                                            \
  }
LIBSORN_GUROBI_TERMS_FORM(double, double, double)
LIBSORN_GUROBI_TERMS_FORM(std::int32_t, std::int32_t, std::int32_t)
LIBSORN_GUROBI_TERMS_FORM(double, std::int32_t, double)
#undef LIBSORN_GUROBI_TERMS_FORM
#undef LIBSORN_UNPACK
#undef LIBSORN_GUROBI_BINARY_FORMS

// ---- tuning of models --------------------------------------------------------------

namespace {

template <class Model>
std::optional<std::string> TuneBinaryModel(const GurobiClient& client, Model& model) {
  if (model.matrix_input) {
    // Called for its effect: it has to provide model.matrix before the next line dereferences it.
    // LogicalPoly does the same for model.logical_poly below.
    model.LogicalMatrix();
    // The constraints are passed by reference and become rows of the tuned model; penalties
    // computed on the way stay in the caller's model.
    return client.Tune(*model.matrix, model.constant, model.constraints);
  }
  model.LogicalPoly();
  return client.Tune(*model.logical_poly, model.constraints);
}

template <class Model>
std::optional<std::string> TuneIsingModel(const GurobiClient& client, Model& model) {
  if (model.matrix_input) {
    // There is no Ising form that takes constraint terms, so the tuned problem is a single matrix
    // and constant, without rows.
    auto [matrix, constant] = model.LogicalModelMatrix();
    return client.Tune(matrix, constant);
  }
  model.LogicalPoly();
  // A copy that can be added to without touching the model. Penalties and logical polynomial are
  // summed, so the constraints take part as weighted penalties in the objective and not as rows.
  auto poly = model.PenaltyPoly();
  poly += *model.logical_poly;
  return client.Tune(poly);
}

}  // namespace

// The model is not const because its matrix or polynomial and the penalties of its constraints may
// be computed and stored during the call.
std::optional<std::string> GurobiClient::Tune(BinaryQuadraticModel& model) const {
  return TuneBinaryModel(*this, model);
}
std::optional<std::string> GurobiClient::Tune(BinaryIntQuadraticModel& model) const {
  return TuneBinaryModel(*this, model);
}
std::optional<std::string> GurobiClient::Tune(IsingQuadraticModel& model) const {
  return TuneIsingModel(*this, model);
}
std::optional<std::string> GurobiClient::Tune(IsingIntQuadraticModel& model) const {
  return TuneIsingModel(*this, model);
}

}  // namespace libsorn::client
