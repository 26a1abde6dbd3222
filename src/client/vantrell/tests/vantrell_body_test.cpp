// Request bodies of the entry points that Python cannot reach yet (matrices,
// constraint terms), and one matrix solve against the stand-in.

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "client/http_client.hpp"
#include "client/vantrell/vantrell_client.hpp"
#include "standin_process.hpp"

namespace libsorn::client {
namespace {

using Real = Poly<Binary, double>;
using Int = Poly<Binary, std::int32_t>;

// Writing to a socket whose peer has closed it raises SIGPIPE, which by default ends the process.
// Ignoring it makes such a write fail with an error instead, so a test fails rather than the whole
// run. The constant exists for its initializer, which runs before main.
[[maybe_unused]] const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// The top-level elements of a JSON array text (no strings inside).
std::vector<std::string> Elements(const std::string& array) {
  // The loop skips the outer brackets and splits at commas of depth 0 only. In "[[0,1.0],[1,2.0]]"
  // the comma after 0 is at depth 1 and stays, while the one between the pairs splits, giving
  // "[0,1.0]" and "[1,2.0]".
  std::vector<std::string> parts;
  int depth = 0;
  std::size_t start = 1;
  for (std::size_t i = 1; i + 1 < array.size(); ++i) {
    depth += array[i] == '[' || array[i] == '{';
    depth -= array[i] == ']' || array[i] == '}';
    if (array[i] == ',' && depth == 0) {
      parts.push_back(array.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last element has no comma after it, so it is taken here. For "[]" start + 1 equals the
  // size and nothing is added, so an empty array gives no elements.
  if (start + 1 < array.size()) parts.push_back(array.substr(start, array.size() - 1 - start));
  return parts;
}

// Used on both sides of a comparison, so that the order in which a polynomial yields its terms
// does not matter.
std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The text of `text` between `before` and the next `after`.
std::string Between(const std::string& text, const std::string& before, const std::string& after) {
  // A missing `before` is recorded as a failure with the whole text shown, but does not stop the
  // test. When `after` is missing, the rest of the text is returned.
  const auto start = text.find(before);
  EXPECT_NE(start, std::string::npos) << text;
  const auto from = start + before.size();
  return text.substr(from, text.find(after, from) - from);
}

template <class C>
QuboMatrix<C> Matrix(std::size_t n, std::vector<std::pair<std::pair<int, int>, C>> cells) {
  // Cells that are not listed keep what the constructor gives them, which the expected bodies
  // below show as zero.
  QuboMatrix<C> m(n);
  for (const auto& [at, value] : cells) m(at.first, at.second) = value;
  return m;
}

// ---- matrices --------------------------------------------------------------------

TEST(VantrellBody, MatrixRowsAndTheConstantRule) {
  // Row i starts at its diagonal cell, so a matrix of size 3 is sent as rows of 3, 2 and 1
  // numbers. The cell (0, 2) is the third number of the first row.
  const VantrellClient client;
  EXPECT_EQ(client.MakeRequestBody(Matrix<double>(3, {{{0, 2}, 4.0}}), 0.0),
            R"({"matrix":[[0.0,0.0,4.0],[0.0,0.0],[0.0]]})");
  EXPECT_EQ(client.MakeRequestBody(Matrix<std::int32_t>(2, {{{0, 0}, 1}, {{0, 1}, 2}, {{1, 1}, 3}}), -4),
            R"({"matrix":[[1,2],[3]],"constant":-4})");
  // An integer constant is sent even when it is 0, unlike a real one, as the next line shows.
  EXPECT_EQ(client.MakeRequestBody(QuboMatrix<std::int32_t>(1), 0), R"({"matrix":[[0]],"constant":0})");
  EXPECT_EQ(client.MakeRequestBody(QuboMatrix<double>(0), 0.0), R"({"matrix":[]})");
  // A real constant is left out when its magnitude is below the tolerance. 5e-11 is dropped with
  // either sign, 1e-10 is already sent, and -0.0 counts as zero.
  const struct {
    double constant;
    const char* text;
  } constants[] = {{5e-11, ""}, {-5e-11, ""}, {-0.0, ""}, {1e-10, ",\"constant\":1e-10"},
                   {-2.5, ",\"constant\":-2.5"}};
  for (const auto& c : constants) {
    EXPECT_EQ(client.MakeRequestBody(QuboMatrix<double>(1), c.constant),
              std::string(R"({"matrix":[[0.0]])") + c.text + "}")
        << c.constant;
  }
}

TEST(VantrellBody, MatrixWithParametersFirst) {
  VantrellClient client;
  // Whether a parameter was set decides if it is sent, not its value: a set 0 appears in the body.
  // Parameters never set, such as the timeout here, do not appear.
  client.parameters.set_num_gpus(0);
  client.parameters.outputs.set_duplicate(true);
  EXPECT_EQ(client.MakeRequestBody(QuboMatrix<double>(1), 1.0),
            R"({"num_gpus":0,"outputs":{"duplicate":true},"matrix":[[0.0]],"constant":1.0})");
}

TEST(VantrellBody, RowsRenderedInParallelKeepTheirOrder) {
  constexpr std::size_t n = 700;  // many rows per chunk on any processor count
  QuboMatrix<std::int32_t> matrix(n);
  std::string expected = R"({"matrix":[)";
  for (std::size_t i = 0; i < n; ++i) {
    expected += i == 0 ? "[" : ",[";
    for (std::size_t j = i; j < n; ++j) {
      // Each cell has a value of its own, so a swapped, repeated or lost row changes the text. Row
      // 1 starts with 1 * 700 + 1 = 701, and the largest value is 699 * 700 + 699 = 489999, well
      // inside 32 bits.
      matrix(i, j) = static_cast<std::int32_t>(i * n + j);
      expected += (j == i ? "" : ",") + std::to_string(i * n + j);
    }
    expected += "]";
  }
  expected += R"(],"constant":7})";
  EXPECT_EQ(VantrellClient().MakeRequestBody(matrix, 7), expected);
}

TEST(VantrellBody, NonFiniteNumbersAreRefused) {
  const VantrellClient client;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN is not below the tolerance, so the constant is written and the number writer refuses it.
  EXPECT_THROW(client.MakeRequestBody(QuboMatrix<double>(2), nan), std::invalid_argument);
  // The infinity is in the very last row, so this also shows that an exception thrown while a row
  // is rendered reaches the caller with its type kept.
  EXPECT_THROW(client.MakeRequestBody(Matrix<double>(600, {{{599, 599}, inf}}), 0.0),
               std::invalid_argument);
}

// ---- constraints ---------------------------------------------------------------------

// A generator that returns (p - shift)^2, drawing no ancillary variable.
template <class C>
auto SquareMinus(C shift) {
  // The quadratizer goes unused because the square of a linear polynomial is already quadratic.
  // The shift is captured by value, so the generator may outlive this call.
  return [shift](const Poly<Binary, C>& p, Quadratizer&) {
    Poly<Binary, C> d = p - shift;
    return d * d;
  };
}

template <class C>
Poly<Binary, C> Sum01() {
  // The polynomial x0 + x1.
  return Poly<Binary, C>{{Binary{0}, C{1}}, {Binary{1}, C{1}}};
}

TEST(VantrellBody, ConstraintWithItsComparison) {
  // The terms are passed by non-const reference, since rendering stores the computed penalties in
  // them.
  std::vector<ConstraintTerm<Binary, double, double>> terms;
  terms.emplace_back(Constraint<Binary, double>(Sum01<double>(), SquareMinus(1.0),
                                                Condition<double>(ConditionKind::eq, 1.0)),
                     2.0);
  const std::string body = VantrellClient().MakeRequestBody(Real(), terms);
  // The penalty was computed on demand and kept in the constraint.
  ASSERT_TRUE(terms[0].first.penalty.has_value());
  // Only the start and the end of the body are compared as text. The term lists between them are
  // compared after sorting.
  EXPECT_TRUE(body.starts_with(R"({"polynomial":[],"constraints":[{"multiplier":2.0,"penalty":)"))
      << body;
  // For binary variables x * x = x, so (x0 + x1 - 1)^2 is 2 x0 x1 - x0 - x1 + 1. The constant is a
  // bare number, not a list.
  EXPECT_EQ(Sorted(Elements(Between(body, "\"penalty\":", ",\"condition\""))),
            Sorted({"[0,1,2.0]", "[0,-1.0]", "[1,-1.0]", "1.0"}));
  EXPECT_EQ(Sorted(Elements(Between(body, "\"left\":", ",\"op\""))), Sorted({"[0,1.0]", "[1,1.0]"}));
  EXPECT_TRUE(body.ends_with(R"(,"op":"EQ","right":1.0}}]})")) << body;
}

TEST(VantrellBody, ComparisonKindsAndNumberTypes) {
  // Integer problem with integer terms: integers throughout.
  std::vector<ConstraintTerm<Binary, std::int32_t, std::int32_t>> ints;
  // The first pair fixes the element type of the list, so the others need only braces. The last
  // one casts 9 to the kind, to show that a kind without a code of its own is sent as EQ.
  for (const auto [kind, code] : {std::pair{ConditionKind::le, "LE"}, {ConditionKind::ge, "GE"},
                                  {ConditionKind::lt, "LT"}, {ConditionKind::gt, "GT"},
                                  {static_cast<ConditionKind>(9), "EQ"}}) {
    // One constraint a round. The penalty (x3)^2 is x3 again, so penalty and left side have the
    // same text.
    ints.clear();
    ints.emplace_back(Constraint<Binary, std::int32_t>(Int{{Binary{3}, 1}}, SquareMinus<std::int32_t>(0),
                                                       Condition<std::int32_t>(kind, 1)),
                      3);
    EXPECT_EQ(VantrellClient().MakeRequestBody(Int(), ints),
              std::string(R"({"polynomial":[],"constraints":[{"multiplier":3,"penalty":[[3,1]],)") +
                  R"("condition":{"left":[[3,1]],"op":")" + code + R"(","right":1}}]})");
  }
  // Real problem with integer constraints and real weights.
  std::vector<ConstraintTerm<Binary, std::int32_t, double>> mixed;
  // The penalty (2 x0)^2 = 4 x0 stays in integers, as do the left side and the bound. Only the
  // multiplier is a real number.
  mixed.emplace_back(Constraint<Binary, std::int32_t>(Int{{Binary{0}, 2}}, SquareMinus<std::int32_t>(0),
                                                      Condition<std::int32_t>(ConditionKind::le, 4)),
                     0.5);
  EXPECT_EQ(VantrellClient().MakeRequestBody(QuboMatrix<double>(1), 0.0, mixed),
            R"({"matrix":[[0.0]],"constraints":[{"multiplier":0.5,"penalty":[[0,4]],)"
            R"("condition":{"left":[[0,2]],"op":"LE","right":4}}]})");
}

TEST(VantrellBody, ConstraintWithoutSendableComparisonHoldsItsPenaltyAtZero) {
  std::vector<ConstraintTerm<Binary, double, double>> terms;
  // No comparison at all.
  terms.emplace_back(Constraint<Binary, double>(Real{{Binary{1}, 1.0}}, SquareMinus(0.0)), 1.0);
  // A comparison, but no logical copy of the polynomial.
  Constraint<Binary, double> dropped(Real{{Binary{2}, 1.0}}, SquareMinus(0.0),
                                     Condition<double>(ConditionKind::le, 5.0));
  // A penalty that is already present is not computed again: the generator would give the
  // coefficient 1, but the body shows 3. The bound 5 and the LE do not appear in the body either.
  dropped.penalty = Real{{Binary{2}, 3.0}};
  terms.emplace_back(std::move(dropped), 1.0);
  EXPECT_EQ(VantrellClient().MakeRequestBody(Real(), terms),
            R"({"polynomial":[],"constraints":[)"
            R"({"multiplier":1.0,"penalty":[[1,1.0]],"condition":{"left":[[1,1.0]],"op":"EQ","right":0.0}},)"
            R"({"multiplier":1.0,"penalty":[[2,3.0]],"condition":{"left":[[2,3.0]],"op":"EQ","right":0.0}}]})");
}

TEST(VantrellBody, ConstraintsRenderedInParallelKeepTheirOrderAndEmptyListsAreSent) {
  std::vector<ConstraintTerm<Binary, double, double>> terms;
  // An entry point that takes terms sends the member even when there are none.
  EXPECT_EQ(VantrellClient().MakeRequestBody(Real(), terms), R"({"polynomial":[],"constraints":[]})");
  std::string expected = R"({"polynomial":[],"constraints":[)";
  // Each constraint has a variable of its own, so a text out of place would show. The penalty of
  // x_k is x_k, hence one term text for both lists.
  for (Index k = 0; k < 200; ++k) {
    terms.emplace_back(Constraint<Binary, double>(Real{{Binary{k}, 1.0}}, SquareMinus(0.0)), 1.0);
    const std::string term = "[[" + std::to_string(k) + ",1.0]]";
    expected += (k == 0 ? "" : ",") + std::string(R"({"multiplier":1.0,"penalty":)") + term +
                R"(,"condition":{"left":)" + term + R"(,"op":"EQ","right":0.0}})";
  }
  EXPECT_EQ(VantrellClient().MakeRequestBody(Real(), terms), expected + "]}");
}

TEST(VantrellBody, UnsendableConstraints) {
  std::vector<ConstraintTerm<Binary, double, double>> cubic_penalty;
  Constraint<Binary, double> c(Real{{Binary{0}, 1.0}}, SquareMinus(0.0));
  // Set by hand, so no generator runs and the refusal comes from writing the term list, which
  // takes at most two indices a term.
  c.penalty = Real{{Binary{0, 1, 2}, 1.0}};
  cubic_penalty.emplace_back(std::move(c), 1.0);
  try {
    VantrellClient().MakeRequestBody(Real(), cubic_penalty);
    FAIL() << "rendered a cubic penalty";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "Poly must be quadratic");
  }
  std::vector<ConstraintTerm<Binary, double, double>> cubic;
  // Here the penalty is missing, so the failure comes earlier, while it is computed.
  // std::out_of_range is not a std::runtime_error, so the two catch clauses cannot mistake one
  // refusal for the other.
  cubic.emplace_back(Constraint<Binary, double>(Real{{Binary{0, 1, 2}, 1.0}}, SquareMinus(0.0)), 1.0);
  try {
    VantrellClient().MakeRequestBody(Real(), cubic);
    FAIL() << "computed the penalty of a cubic constraint";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Publishing ancillary variables is prohibited.");
  }
}

// ---- one matrix solve against the stand-in --------------------------------------------

std::string RecordedSolveBody(const std::string& url) {
  HttpClient http(url, "");
  const std::string records = http.GetRequest(
      "/__standin/requests", [](const char* e) { throw std::runtime_error(e); },
      [](int, const std::string&, const std::string&) { throw std::runtime_error("refused"); },
      "", false);
  rapidjson::Document document;
  document.Parse(records.c_str());
  for (const auto& record : document.GetArray()) {
    // Health checks are recorded too and are skipped. The first solve is returned, or an empty
    // text when there was none.
    if (std::string(record["path"].GetString()) == "/solve") return record["body"].GetString();
  }
  return {};
}

TEST(VantrellSolve, IsingMatrixIsSentInBinaryVariablesAndAnsweredInSpins) {
  tessary_test::StandInProcess standin(false, R"([
    {"method": "GET", "path": "/health", "status": 200, "body": "{}"},
    {"method": "POST", "path": "/solve", "status": 200,
     "body": "{\"spins\": [[0, 1], [1, 0]], \"energies\": [-3, 1]}"}])");
  VantrellClient client;
  client.set_url(standin.url());
  IsingMatrix<double> matrix(2);
  // Substituting gives 2 q0 - 1, so the cell becomes 2 and the constant 0.5 - 1 = -0.5, as the
  // recorded body shows.
  matrix(0, 0) = 1.0;  // s0 = 2 q0 - 1
  const auto result = client.SolveImpl(matrix, 0.5);
  ASSERT_EQ(result.solutions.size(), 2u);
  EXPECT_EQ(result.solutions[0].values, (std::vector<int>{-1, 1}));
  EXPECT_EQ(result.solutions[1].values, (std::vector<int>{1, -1}));
  // The energy is the one the reply states, not one recomputed from the matrix.
  EXPECT_EQ(result.solutions[0].energy, -3.0);
  EXPECT_EQ(RecordedSolveBody(standin.url()),
            R"({"matrix":[[2.0,0.0],[0.0]],"constant":-0.5})");
}

TEST(VantrellSolve, SolverEntryChecksRowsAgainstEveryVariable) {
  tessary_test::StandInProcess standin(false, R"([
    {"method": "GET", "path": "/health", "status": 200, "body": "{}"},
    {"method": "POST", "path": "/solve", "status": 200, "body": "{\"spins\": [[0, 1]], \"energies\": [0]}"}])");
  VantrellClient client;
  client.set_url(standin.url());
  std::vector<ConstraintTerm<Binary, std::int32_t, std::int32_t>> terms;
  // The matrix names 2 variables and the constraint's largest index 2 makes it 3, so the reply's
  // row of two values is too short.
  terms.emplace_back(Constraint<Binary, std::int32_t>(Int{{Binary{2}, 1}}, SquareMinus<std::int32_t>(0)), 1);
  // Variables 0 and 1 in the matrix, 2 in the constraint: rows need three values.
  try {
    client.SolveImpl(QuboMatrix<std::int32_t>(2), 0, terms);
    FAIL() << "accepted a short row";
  } catch (const VantrellError& error) {
    // -1 marks a refusal by the client itself. The HTTP status of this reply was 200.
    EXPECT_EQ(error.status(), -1);
    EXPECT_STREQ(error.what(), "Invalid response: solution 0 has 2 values for 3 variables");
  }
  // The refusal concerns the reply only: the full request had been sent before.
  EXPECT_EQ(RecordedSolveBody(standin.url()),
            R"({"matrix":[[0,0],[0]],"constant":0,"constraints":[{"multiplier":1,"penalty":[[2,1]],)"
            R"("condition":{"left":[[2,1]],"op":"EQ","right":0}}]})");
}

}  // namespace
}  // namespace libsorn::client
