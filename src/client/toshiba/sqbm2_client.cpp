/*
 * Sends quadratic problems, with or without constraints, to the solver and reads the JSON answers
 * back into results. Without constraints, the SolveImpl overloads reach Exchange with a body in
 * matrix-market text or HDF5, as the client's request data type says, and with the constant
 * carried beside it. With constraints, SolveWithRows folds quadratic ones into the objective as
 * weighted penalties and writes linear ones as bounded rows of one HDF5 "qplib" file; if no row
 * remains, the problem takes the ordinary route. Both ways meet in PostSolve and MakeClientResult.
 * Constants stay out of the bodies and are added to the energies afterwards.
 */
#include "client/toshiba/sqbm2_client.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "client/toshiba/exchange.hpp"
#include "client/toshiba/hdf5_image.hpp"
#include "client/utility/json_member.hpp"
#include "client/utility/solution_row.hpp"
#include "core/checked_arith.hpp"
#include "core/matrix_ops.hpp"

namespace libsorn::client {

namespace json = utility::json;
using rapidjson::Value;
using Result = ToshibaSqbm2Client::Result;
using Error = ToshibaSqbm2ClientError;

namespace {

// The last part of the request path for problems without constraint rows; kQplib below is its
// counterpart for problems with them.
constexpr const char* kQubo = "qubo";
// The texts set_algo accepts. They are compared and sent as strings, not as numbers.
constexpr std::array<const char*, 8> kAlgorithms = {"15", "151", "154", "155",
                                                    "20", "201", "204", "205"};

// ---- problem files -----------------------------------------------------------

// The triangle as a dense row-major n x n float32 matrix (zeros below).
template <class C>
std::vector<float> DenseCells(const QuboMatrix<C>& matrix) {
  const std::size_t n = matrix.size();
  std::vector<float> dense(n * n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    // The pointer walks along row i from the diagonal on, which relies on the matrix storing the
    // cells of a row's triangle part next to each other. With n = 3, row 1 reads (1,1) and (1,2)
    // and fills dense[4] and dense[5].
    const C* cell = &matrix(i, i);
    for (std::size_t j = i; j < n; ++j, ++cell) {
      dense[i * n + j] = toshiba::ToFloat32(static_cast<double>(*cell), "coefficient");
    }
  }
  return dense;
}

// The triangle of a polynomial in compressed rows of n x n: rows ascending,
// columns ascending within a row.
template <class C>
toshiba::CsrMatrix SparseCells(const Poly<Binary, C>& poly, std::size_t n) {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, float>> cells;
  cells.reserve(poly.size());
  for (const auto& [key, c] : poly) {
    if (key.size() > 2) throw std::invalid_argument(kNotQuadraticMessage);
    // The constant has no cell in the file; the callers carry it to the energies.
    if (key.empty()) continue;
    // First and last variable of the key cover both degrees: the key (1) lands on the diagonal
    // cell (1,1), the key (0,2) on row 0, column 2.
    cells.emplace_back(key[0], key[key.size() - 1],
                       toshiba::ToFloat32(static_cast<double>(c), "coefficient"));
  }
  // Tuples compare by row, then by column, which is the order compressed rows need. The loop below
  // can then simply append.
  std::sort(cells.begin(), cells.end());
  toshiba::CsrMatrix csr;
  // Each row's entries are first counted one place further on, and the running sum then turns
  // counts into offsets. With n = 3 and cells in rows 0, 0 and 2 the counts are 0, 2, 0, 1 and the
  // offsets 0, 2, 2, 3. Every variable index must be below n, or the count would be written past
  // the end.
  csr.indptr.assign(n + 1, 0);
  for (const auto& [i, j, v] : cells) {
    ++csr.indptr[i + 1];
    csr.indices.push_back(j);
    csr.data.push_back(v);
  }
  for (std::size_t k = 0; k < n; ++k) csr.indptr[k + 1] += csr.indptr[k];
  return csr;
}

// The objective of a polynomial under "/qubo" at size n: dense when its terms
// (the constant included) fill more than half the triangle, else CSR.
template <class C>
void WritePolyObjective(toshiba::Hdf5Image& image, const Poly<Binary, C>& poly, std::size_t n) {
  // Widened to 64 bits before the multiplication. n must be at least 1, as this is the divisor
  // below; the callers see to that. For n = 4 the triangle has 10 cells: 6 terms give 0.6 and are
  // written dense, 5 give exactly 0.5 and go out as CSR.
  const std::uint64_t triangle = std::uint64_t{n} * (n + 1) / 2;
  if (static_cast<float>(poly.size()) / static_cast<float>(triangle) > 0.5f) {
    QuboMatrix<C> m(n);
    for (const auto& [key, c] : poly) {
      // SparseCells makes the same test, so a term of higher degree is refused whichever form is
      // chosen.
      if (key.size() > 2) throw std::invalid_argument(kNotQuadraticMessage);
      if (!key.empty()) m(key[0], key[key.size() - 1]) = c;
    }
    image.WriteDense("/qubo", DenseCells(m), n, n);
  } else {
    image.WriteCsr("/qubo", SparseCells(poly, n));
  }
}

template <class C>
std::string PolyFile(const Poly<Binary, C>& poly) {
  // Four floats per term are enough for the values in either form. CSR takes one float and one
  // 32-bit index per term. Dense is chosen above n(n+1)/4 terms, so n * n is then less than four
  // times the term count.
  toshiba::Hdf5Image image(poly.size() * 4 * sizeof(float));
  // A polynomial without variables is still written at size 1, and SolvePoly expects answer rows
  // of that same length.
  WritePolyObjective(image, poly, std::max<std::size_t>(1, toshiba::MatrixMarketSize(poly)));
  return image.Finish();
}

template <class C>
std::string MatrixFile(const QuboMatrix<C>& matrix) {
  // Exactly the bytes of the n * n float32 values that DenseCells returns.
  toshiba::Hdf5Image image(matrix.size() * matrix.size() * sizeof(float));
  image.WriteDense("/qubo", DenseCells(matrix), matrix.size(), matrix.size());
  return image.Finish();
}

// ---- answer --------------------------------------------------------------------

const Value* Member(const Value& object, const char* name) {
  // `object` must be a JSON object, as FindMember requires. A null pointer means that the key is
  // missing.
  const auto member = object.FindMember(name);
  return member == object.MemberEnd() ? nullptr : &member->value;
}

// Serves the answer as a whole as well as the elements of "others", which carry a "param" object
// of the same form. Without one the default parameters are returned.
Result::Parameters ReadParameters(const Value& object) {
  Result::Parameters out;
  const Value* param = Member(object, "param");
  if (param == nullptr || !param->IsObject()) return out;
  out.algo = json::GetMemberOr(*param, "algo", 0);
  out.C = json::GetMemberOr(*param, "C", 0.0);
  out.dt = json::GetMemberOr(*param, "dt", 0.0);
  out.steps = json::GetMemberOr(*param, "steps", 0);
  return out;
}

std::optional<ClientSolution<double>> ReadMainSolution(const Value& answer, double constant,
                                                       std::size_t num_variables) {
  const Value* row = Member(answer, "result");
  const Value* value = Member(answer, "value");
  const Value* count = Member(answer, "count");
  // Here "count" is required along with row and value; if one of the three is missing or has the
  // wrong type, there is no main solution.
  if (row == nullptr || !row->IsArray() || row->Empty() || value == nullptr ||
      !value->IsNumber() || count == nullptr || !count->IsNumber()) {
    return std::nullopt;
  }
  ClientSolution<double> main;
  main.values = ReadBinaryRow<Error>(*row, num_variables, 0);
  main.energy = value->GetDouble() + constant;
  // A count that is a number but no int, such as 2.5, is recorded as 0 instead of being refused.
  // An int goes through CheckOccurrences, with position 0 for the main solution.
  main.frequency = count->IsInt() ? CheckOccurrences<Error>(count->GetInt(), 0) : 0;
  return main;
}

// `rows`: the "result" row of each element, read apart from the document.
std::vector<Result::OtherSolution> ReadOtherSolutions(const Value& others, const BinaryRows& rows,
                                                      double constant, std::size_t num_variables) {
  std::vector<Result::OtherSolution> out;
  out.reserve(others.Size());
  for (const Value& element : others.GetArray()) {
    Result::OtherSolution s;
    // out.size() is the index of the current element until the push_back below; positions in
    // errors are one higher, as 0 is the main solution.
    s.values = ReadBinaryRow<Error>(rows[out.size()], num_variables, out.size() + 1);
    s.energy = json::GetMemberOr(element, "value", 0.0) + constant;
    s.frequency = CheckOccurrences<Error>(json::GetMemberOr(element, "count", 0), out.size() + 1);
    s.parameters = ReadParameters(element);
    out.push_back(std::move(s));
  }
  // Done after the loop, because rows are matched to elements by position. Solutions of equal
  // energy keep the order of the answer.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.energy < b.energy; });
  return out;
}

toshiba::CompletionCondition ReadCompletion(const Value& answer) {
  const Value* message = Member(answer, "message");
  // Anything but the two texts below, a missing message included, is read as Finished.
  if (message == nullptr || !message->IsString()) return toshiba::CompletionCondition::Finished;
  const std::string_view text(message->GetString(), message->GetStringLength());
  if (text == "reached") return toshiba::CompletionCondition::Reached;
  if (text == "timeout") return toshiba::CompletionCondition::Timeout;
  return toshiba::CompletionCondition::Finished;
}

// ---- one solve -----------------------------------------------------------------

void CheckAnswer(const Result& result, std::size_t num_variables) {
  // Expects 0/1 values, so it has to run before a conversion to spins.
  CheckSolutions<Error>(result.solutions, num_variables, ValueDomain::kBinary);
  if (result.others) CheckSolutions<Error>(*result.others, num_variables, ValueDomain::kBinary);
}

Result Exchange(const ToshibaSqbm2Client& client, std::string body, double constant,
                std::size_t num_variables, bool spins) {
  // Comes before the request, since a constant that is not finite would spoil every energy of the
  // answer.
  toshiba::CheckFinite(constant);
  Result result = ToshibaSqbm2Client::MakeClientResult(client.PostSolve(std::move(body), kQubo),
                                                       constant, num_variables);
  CheckAnswer(result, num_variables);
  // `solutions` and `others` hold separate copies, so both are converted.
  if (spins) {
    toshiba::ZerosToSpins(result.solutions);
    if (result.others) toshiba::ZerosToSpins(*result.others);
  }
  return result;
}

// Decides the form of the body for problems without constraint rows: matrix-market text if true,
// HDF5 otherwise.
bool Text(const ToshibaSqbm2Client& client) {
  return client.request_data_type() == toshiba::RequestDataType::MatrixMarket;
}

template <class C>
Result SolvePoly(const ToshibaSqbm2Client& client, const Poly<Binary, C>& poly, bool spins) {
  const std::size_t n = toshiba::MatrixMarketSize(poly);
  if (Text(client)) {
    // ToMatrixMarket returns the constant along with the text, so it is not looked up in the
    // polynomial here.
    auto [text, constant] = toshiba::ToMatrixMarket(poly);
    return Exchange(client, std::move(text), constant, n, spins);
  }
  // The HDF5 file leaves the constant out, so it is read from the empty key. The size is raised to
  // 1 to agree with PolyFile, which writes at least a 1 x 1 matrix.
  return Exchange(client, ToHdf5(poly), static_cast<double>(poly.Coefficient(Binary{})),
                  std::max<std::size_t>(n, 1), spins);
}

template <class C>
Result SolveMatrix(const ToshibaSqbm2Client& client, const QuboMatrix<C>& matrix, C constant,
                   bool spins) {
  // Just one of the two bodies is built, and it is complete before the request starts, so an HDF5
  // image is already finished while the client waits for the answer.
  std::string body = Text(client) ? toshiba::ToMatrixMarket(matrix) : ToHdf5(matrix);
  return Exchange(client, std::move(body), static_cast<double>(constant), matrix.size(), spins);
}

template <class C>
Result SolveIsingMatrix(const ToshibaSqbm2Client& client, const IsingMatrix<C>& matrix,
                        C constant) {
  // Both constants are added in type C, so an integer overflow is caught before the value becomes
  // a double.
  auto [binary, shift] = IsingToQubo(matrix, true);
  return SolveMatrix(client, binary, detail::CheckedAdd(constant, shift), true);
}

// ---- problems with constraint rows ------------------------------------------------

constexpr const char* kQplib = "qplib";
// Marks the open side of a row: a "less or equal" row has no lower bound, a "greater or equal" row
// no upper one.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The polynomial a constraint term is judged by.
template <class C>
const Poly<Binary, C>& TestPoly(const Constraint<Binary, C>& constraint) {
  // A condition counts only together with its logical polynomial; otherwise the penalty is judged.
  // It is dereferenced without a test, so it has to be computed by then, which SolveWithRows does
  // before it asks.
  return constraint.condition && constraint.logical_poly ? *constraint.logical_poly
                                                         : *constraint.penalty;
}

template <class C>
std::string ConstraintName(const Constraint<Binary, C>& constraint) {
  // For error texts: the label if there is one, then the constraint's own formatter, then the
  // plain polynomial text.
  if (!constraint.label.empty()) return constraint.label;
  return constraint.str_func ? constraint.str_func(constraint.poly) : ToString(constraint.poly);
}

// The finite test is needed because floor leaves infinity unchanged, which would make it pass as
// integral.
bool IsIntegral(double v) { return std::isfinite(v) && std::floor(v) == v; }

// The two overloads let Rows go over constraints themselves as well as over pointers to them; for
// a pointer the second, more specialised one is chosen.
template <class T>
const T& Deref(const T& value) {
  return value;
}
template <class T>
const T& Deref(const T* pointer) {
  return *pointer;
}

// The rows of the linear terms: bounds (the polynomial's constant moved into
// them) and coefficients. A strict comparison needs integral coefficients and
// bound: x < v then means x <= v - 1; a real strict row has no float32 form.
template <class C>
void AddRow(const Constraint<Binary, C>& constraint, toshiba::ConstraintRows& out) {
  toshiba::CsrMatrix& coeff = out.coeff;
  const Poly<Binary, C>& poly = TestPoly(constraint);
  C constant{};
  bool integral = true;
  std::vector<std::pair<std::uint32_t, float>> cells;
  for (const auto& [key, c] : poly) {
    // A row can hold linear terms only. SolveWithRows folds such constraints into the objective
    // beforehand, so this is met through MakeConstraintRows.
    if (key.size() >= 2) {
      throw std::invalid_argument("Constraint conditions with degree 2 or more cannot be accepted");
    }
    // The polynomial's constant takes part in this test as well, since it is moved into the bound.
    integral = integral && IsIntegral(static_cast<double>(c));
    if (key.empty()) {
      constant = c;
    } else {
      cells.emplace_back(key[0], toshiba::ToFloat32(static_cast<double>(c), "coefficient"));
    }
  }
  // A polynomial's terms need not come in column order, but the columns within a compressed row
  // ascend.
  std::sort(cells.begin(), cells.end());
  for (const auto& [j, v] : cells) {
    coeff.indices.push_back(j);
    coeff.data.push_back(v);
  }
  // Closes the row by noting where the next one starts: rows of two entries and one entry give 0,
  // 2, 3. The leading 0 must already be there, and Rows puts it in.
  coeff.indptr.push_back(static_cast<std::uint32_t>(coeff.data.size()));

  double low = 0.0, high = 0.0;  // no condition: the penalty is held at 0
  if (constraint.condition && constraint.logical_poly) {
    C v = constraint.condition->bound;
    toshiba::CheckFinite(static_cast<double>(v));
    integral = integral && IsIntegral(static_cast<double>(v));
    const ConditionKind kind = constraint.condition->EffectiveKind();
    // Checked before the bound is shifted by 1, as that step is right only if the polynomial takes
    // integer values. The other comparisons accept real numbers.
    if ((kind == ConditionKind::lt || kind == ConditionKind::gt) && !integral) {
      throw std::invalid_argument("the strict comparison of constraint " +
                                  ConstraintName(constraint) +
                                  " needs integer coefficients and bound");
    }
    if (kind == ConditionKind::lt) v = detail::CheckedSub(v, C{1});
    if (kind == ConditionKind::gt) v = detail::CheckedAdd(v, C{1});
    // Strict bounds are tightened first, then the constant changes sides: x0 + x1 + 2 < 5 becomes
    // at most 4, then x0 + x1 <= 2. Both steps run checked in type C, ahead of the conversion to
    // double.
    const C shifted = detail::CheckedSub(v, constant);
    const double bound = static_cast<double>(shifted);
    // A kind that is neither a "less" nor a "greater" one takes `bound` on both sides, which makes
    // the row an equality.
    low = kind == ConditionKind::le || kind == ConditionKind::lt ? -kInfinity : bound;
    high = kind == ConditionKind::ge || kind == ConditionKind::gt ? kInfinity : bound;
  } else {
    // Holding the penalty at 0 means that its linear part equals minus its constant: for the
    // penalty x0 - 1 both bounds are 1.
    const double moved = -static_cast<double>(constant);
    low = high = moved;
  }
  const auto bound32 = [](double b) {
    // Infinity is allowed here as the mark of an open side, although ToFloat32 refuses it. Finite
    // bounds still go through the range check.
    return std::isinf(b) ? static_cast<float>(b) : toshiba::ToFloat32(b, "bound");
  };
  out.lower.push_back(bound32(low));
  out.upper.push_back(bound32(high));
}

template <class Range>
toshiba::ConstraintRows Rows(const Range& constraints) {
  toshiba::ConstraintRows rows;
  // The offsets have one entry more than there are rows. AddRow appends just the end of its row,
  // so the first start has to be set here.
  rows.coeff.indptr.push_back(0);
  for (const auto& constraint : constraints) AddRow(Deref(constraint), rows);
  return rows;
}

// weight * penalty in the objective's coefficient type.
template <class C, class CC, class W>
Poly<Binary, C> Weighted(const Poly<Binary, CC>& penalty, W weight) {
  // With equal types the product is formed directly. Otherwise the penalty is converted first, so
  // that an integer penalty with the weight 0.5 is multiplied in the objective's type and keeps
  // its fraction.
  if constexpr (std::is_same_v<C, CC>) {
    return penalty * weight;
  } else {
    return Poly<Binary, C>(penalty) * static_cast<double>(weight);
  }
}

// Adds weight * penalty into the triangle and the constant.
template <class C, class CC, class W>
void FoldIntoMatrix(QuboMatrix<C>& matrix, C& constant, const Poly<Binary, CC>& penalty, W weight) {
  for (const auto& [key, c] : Weighted<C>(penalty, weight)) {
    if (key.empty()) {
      constant = detail::CheckedAdd(constant, c);
      continue;
    }
    if (key.size() > 2) throw std::invalid_argument(kNotQuadraticMessage);
    // The same mapping as in the problem files: a linear term goes to the diagonal, a quadratic
    // one to the cell of its two variables.
    C& cell = matrix.at(key[0], key[key.size() - 1]);
    // Adds to what the objective already has in the cell. The checked addition reports an integer
    // overflow.
    cell = detail::CheckedAdd(cell, c);
  }
}

// The objective of a problem with constraints: a polynomial, or a matrix and
// its constant.
template <class C>
struct PolyObjective {
  // A copy, because folding changes it and the caller's polynomial must stay as it was.
  // PolyObjective and MatrixObjective offer the same members, which is all SolveWithRows relies
  // on.
  Poly<Binary, C> poly;
  template <class CC, class W>
  void Fold(const Poly<Binary, CC>& penalty, W weight) {
    poly += Weighted<C>(penalty, weight);
  }
  // Read after the folds, this contains the constants of the weighted penalties too.
  double Constant() const { return static_cast<double>(poly.Coefficient(Binary{})); }
  std::size_t Size() const { return toshiba::MatrixMarketSize(poly); }
  Result Solve(const ToshibaSqbm2Client& client) const { return client.SolveImpl(poly); }
  void Write(toshiba::Hdf5Image& image, std::size_t n) const {
    WritePolyObjective(image, poly, n);
  }
};

template <class C>
struct MatrixObjective {
  QuboMatrix<C> matrix;
  // Kept beside the matrix, which has no cell for it; Fold adds the constant part of each weighted
  // penalty here.
  C constant;
  template <class CC, class W>
  void Fold(const Poly<Binary, CC>& penalty, W weight) {
    FoldIntoMatrix(matrix, constant, penalty, weight);
  }
  double Constant() const { return static_cast<double>(constant); }
  std::size_t Size() const { return matrix.size(); }
  // Taken when no constraint row is left: the folded matrix is then an ordinary problem in the
  // client's chosen request form.
  Result Solve(const ToshibaSqbm2Client& client) const { return client.SolveImpl(matrix, constant); }
  void Write(toshiba::Hdf5Image& image, std::size_t n) const {
    image.WriteDense("/qubo", DenseCells(matrix), n, n);
  }
};

// The whole "qplib" file, closed before the request that carries it.
template <class Objective>
std::string QplibFile(const Objective& objective, std::size_t n,
                      const toshiba::ConstraintRows& bounded) {
  // Built without a size estimate, so the image starts from its minimum allocation and grows as
  // needed.
  toshiba::Hdf5Image image;
  objective.Write(image, n);
  // All zeros, because the linear terms already lie on the diagonal of "/qubo"; writing them here
  // as well would count them twice.
  image.WriteDense("/linear", std::vector<float>(n, 0.0f), n, 0);
  image.WriteCsr("/constraints/coeff", bounded.coeff);
  // A column count of 0 makes these plain vectors, with one entry per row of the coefficient
  // matrix.
  image.WriteDense("/constraints/lower", bounded.lower, bounded.lower.size(), 0);
  image.WriteDense("/constraints/upper", bounded.upper, bounded.upper.size(), 0);
  return image.Finish();
}

template <class Objective, class CC, class W>
Result SolveWithRows(const ToshibaSqbm2Client& client, Objective objective,
                     std::vector<ConstraintTerm<Binary, CC, W>>& terms) {
  // Pointers into `terms`, so the vector must not be resized before Rows has read them.
  std::vector<const Constraint<Binary, CC>*> rows;
  // Taken by reference: ComputePenalty stores its result in the caller's constraint, so a penalty
  // already there is not computed again.
  for (auto& [constraint, weight] : terms) {
    toshiba::CheckFinite(static_cast<double>(weight));
    if (!constraint.penalty) constraint.ComputePenalty();
    const Poly<Binary, CC>& test = TestPoly(constraint);
    bool quadratic = false;
    // The same degree limit at which AddRow throws, so the rows collected here pass that test.
    for (const auto& [key, c] : test) quadratic = quadratic || key.size() >= 2;
    if (quadratic) {
      // A quadratic condition cannot become a row and is enforced softly by weight * penalty. The
      // weight matters here alone: a linear constraint is sent as a row without it.
      objective.Fold(*constraint.penalty, weight);
    } else if (!(test.empty() || (test.size() == 1 && test.Contains(Binary{})))) {
      rows.push_back(&constraint);
    }
  }
  // The ordinary route honours the client's request data type, while the "qplib" body below is
  // HDF5 whatever that setting is.
  if (rows.empty()) return objective.Solve(client);

  std::size_t n = std::max<std::size_t>(1, objective.Size());
  // The size has to take in variables that occur in rows but not in the objective, because
  // "/linear" and the answer's rows are n long.
  for (const auto* constraint : rows) n = std::max(n, toshiba::MatrixMarketSize(TestPoly(*constraint)));
  std::string body = QplibFile(objective, n, Rows(rows));
  // Asked for after the folds, so the penalties' constants are included: a penalty with the
  // constant 1 and the weight 3 adds 3 to every energy.
  const double constant = objective.Constant();
  toshiba::CheckFinite(constant);
  Result result =
      ToshibaSqbm2Client::MakeClientResult(client.PostSolve(std::move(body), kQplib), constant, n);
  // No conversion to spins follows, as the overloads with constraints accept binary variables
  // only.
  CheckAnswer(result, n);
  return result;
}

}  // namespace

// Turns each constraint into a row without the sorting out that SolveWithRows does, so one of
// degree 2 or more raises std::invalid_argument. The constraints are const here: where the penalty
// is judged, it must have been computed beforehand.
toshiba::ConstraintRows toshiba::MakeConstraintRows(
    const std::vector<Constraint<Binary, double>>& constraints) {
  return Rows(constraints);
}
toshiba::ConstraintRows toshiba::MakeConstraintRows(
    const std::vector<Constraint<Binary, std::int32_t>>& constraints) {
  return Rows(constraints);
}

// The files hold no constant term; whoever sends one has to add the constant to the energies, as
// SolvePoly and SolveMatrix do.
std::string ToHdf5(const Poly<Binary, double>& poly) { return PolyFile(poly); }
std::string ToHdf5(const Poly<Binary, std::int32_t>& poly) { return PolyFile(poly); }
std::string ToHdf5(const QuboMatrix<double>& matrix) { return MatrixFile(matrix); }
std::string ToHdf5(const QuboMatrix<std::int32_t>& matrix) { return MatrixFile(matrix); }

// ---- settings -------------------------------------------------------------------

void ToshibaSqbm2Client::Parameters::set_algo(const std::string& value) {
  // A text outside the list throws before the assignment, so the previous choice stays.
  if (std::find(kAlgorithms.begin(), kAlgorithms.end(), value) == kAlgorithms.end()) {
    throw std::invalid_argument("This algo is not supported.");
  }
  algo_ = value;
}

toshiba::Query ToshibaSqbm2Client::Parameters::ToQuery() const {
  toshiba::Query query;
  // The shared machine parameters come first; an optional that is not set adds no key.
  AddTo(query);
  if (algo_) query.emplace("algo", *algo_);
  if (algos_) query.emplace("algos", *algos_);
  if (blocks_) query.emplace("blocks", toshiba::NumberToText(*blocks_));
  return query;
}

std::string ToshibaSqbm2Client::GetVersion() const {
  return toshiba::GetVersion<Error>(Endpoint(), Proxy());
}

// ---- requests --------------------------------------------------------------------

namespace {

// A run that found nothing is an error of its own.
void SolveRefused(int status, const std::string& reason, const std::string& answer) {
  // The text must match exactly and come with status 400; any other refusal goes to ThrowStatus.
  // PostSolve hands this function to Upload as its handler for refused requests.
  if (status == 400 && answer == "no result") throw ToshibaSqbm2ClientNoResultError(answer);
  toshiba::ThrowStatus<Error>(status, reason, answer);
}

}  // namespace

ParsedReply ToshibaSqbm2Client::PostSolve(std::string body, const std::string& kind) const {
  // `kind` picks the solver path, and the parameters go along the same way for both kinds.
  // ReplyMembers lists what MakeClientResult and its helpers read, so a member newly read there
  // has to be added here.
  return ParseReplyRowsOrThrow<Error>(
      PostForAnswer<toshiba::Upload<Error, SolveRefused>>(
          MakeExchange(true), "/solver/" + kind + "?" + toshiba::EncodeQuery(parameters.ToQuery()),
          "application/octet-stream", std::move(body)),
      RowsAt("others", "result"),
      ReplyMembers("result,value,count,others(result,value,count,param),message,wait,time,id,"
                   "runs,param"),
      "Response json parse failed: ", -1);
}

Result ToshibaSqbm2Client::MakeClientResult(ParsedReply parsed, double constant,
                                            std::size_t num_variables) {
  const Value& answer = *parsed;
  Result result;
  // An answer that is not an object gives an empty result with default values, not an error.
  if (!answer.IsObject()) return result;
  if (auto main = ReadMainSolution(answer, constant, num_variables)) {
    result.solutions.push_back(std::move(*main));
  }
  result.timing.wait = json::GetMemberOr(answer, "wait", 0.0);
  result.timing.time = json::GetMemberOr(answer, "time", 0.0);
  result.id = json::GetMemberOr(answer, "id", std::string());
  result.runs = json::GetMemberOr(answer, "runs", 0);
  result.message = ReadCompletion(answer);
  // The reported number without the constant; the energies of the solutions include it.
  result.value = json::GetMemberOr(answer, "value", 0.0);
  result.parameters = ReadParameters(answer);
  const Value* others = Member(answer, "others");
  // If "others" is missing or is not an array, the optional stays empty.
  if (others != nullptr && others->IsArray()) {
    // The first "others" is an array: its rows were read apart.
    result.others = ReadOtherSolutions(*others, *parsed.rows(), constant, num_variables);
    // `answer` and `others` point into the reply and must not be used after this. Everything else
    // has been read by now, which is why this block comes last.
    parsed = ParsedReply();  // the text and rows are no longer needed beside two copies
    result.solutions.reserve(1 + result.others->size());
    // The further solutions follow the main one in ascending energy, and are added even if there
    // is no main one.
    for (const auto& s : *result.others) {
      // Copies just the ClientSolution part; the parameters of each run remain in `others`.
      result.solutions.push_back(static_cast<const ClientSolution<double>&>(s));
    }
  }
  return result;
}

// ---- solve entry points -------------------------------------------------------------

Result ToshibaSqbm2Client::SolveImpl(const Poly<Binary, double>& poly) const {
  return SolvePoly(*this, poly, false);
}
Result ToshibaSqbm2Client::SolveImpl(const Poly<Binary, std::int32_t>& poly) const {
  return SolvePoly(*this, poly, false);
}
// The rewritten polynomial carries the constant of the change of variables itself, and `true`
// brings the answer back to spins.
Result ToshibaSqbm2Client::SolveImpl(const Poly<Ising, double>& poly) const {
  return SolvePoly(*this, poly.ToBinary(true), true);
}
Result ToshibaSqbm2Client::SolveImpl(const Poly<Ising, std::int32_t>& poly) const {
  return SolvePoly(*this, poly.ToBinary(true), true);
}
Result ToshibaSqbm2Client::SolveImpl(const QuboMatrix<double>& matrix, double constant) const {
  return SolveMatrix(*this, matrix, constant, false);
}
Result ToshibaSqbm2Client::SolveImpl(const QuboMatrix<std::int32_t>& matrix,
                                     std::int32_t constant) const {
  return SolveMatrix(*this, matrix, constant, false);
}
Result ToshibaSqbm2Client::SolveImpl(const IsingMatrix<double>& matrix, double constant) const {
  return SolveIsingMatrix(*this, matrix, constant);
}
Result ToshibaSqbm2Client::SolveImpl(const IsingMatrix<std::int32_t>& matrix,
                                     std::int32_t constant) const {
  return SolveIsingMatrix(*this, matrix, constant);
}

// These overloads copy the objective into a wrapper, so folding leaves the caller's untouched, but
// they pass `terms` by reference and may fill in missing penalties.
Result ToshibaSqbm2Client::SolveImpl(
    const Poly<Binary, double>& poly,
    std::vector<ConstraintTerm<Binary, double, double>>& terms) const {
  return SolveWithRows(*this, PolyObjective<double>{poly}, terms);
}
Result ToshibaSqbm2Client::SolveImpl(
    const Poly<Binary, std::int32_t>& poly,
    std::vector<ConstraintTerm<Binary, std::int32_t, std::int32_t>>& terms) const {
  return SolveWithRows(*this, PolyObjective<std::int32_t>{poly}, terms);
}
// Integer constraints with a real objective: Weighted converts the penalties to double before
// applying the real weight.
Result ToshibaSqbm2Client::SolveImpl(
    const Poly<Binary, double>& poly,
    std::vector<ConstraintTerm<Binary, std::int32_t, double>>& terms) const {
  return SolveWithRows(*this, PolyObjective<double>{poly}, terms);
}
Result ToshibaSqbm2Client::SolveImpl(
    const QuboMatrix<double>& matrix, double constant,
    std::vector<ConstraintTerm<Binary, double, double>>& terms) const {
  return SolveWithRows(*this, MatrixObjective<double>{matrix, constant}, terms);
}
Result ToshibaSqbm2Client::SolveImpl(
    const QuboMatrix<std::int32_t>& matrix, std::int32_t constant,
    std::vector<ConstraintTerm<Binary, std::int32_t, std::int32_t>>& terms) const {
  return SolveWithRows(*this, MatrixObjective<std::int32_t>{matrix, constant}, terms);
}
Result ToshibaSqbm2Client::SolveImpl(
    const QuboMatrix<double>& matrix, double constant,
    std::vector<ConstraintTerm<Binary, std::int32_t, double>>& terms) const {
  return SolveWithRows(*this, MatrixObjective<double>{matrix, constant}, terms);
}

}  // namespace libsorn::client
