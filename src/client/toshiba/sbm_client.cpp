/*
 * Sends quadratic problems and ready-made problem texts to the solver and turns the JSON answers
 * into results. The SolveImpl overloads narrow to SolvePoly or SolveMatrix, Ising forms after a
 * rewriting to binary variables. From there text, constant and variable count travel side by side
 * into Exchange, which posts, parses, checks and, for Ising problems, converts back to spins.
 * Ready-made texts take SolveData instead, which has to learn the variable count from the answer
 * itself. A parsed reply has two parts, the JSON document and the separately read rows of
 * "others", matched by position, so both must stay in answer order until they have been joined.
 */
#include "client/toshiba/sbm_client.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "client/toshiba/exchange.hpp"
#include "client/utility/json_member.hpp"
#include "client/utility/solution_row.hpp"
#include "core/checked_arith.hpp"
#include "core/matrix_ops.hpp"

namespace libsorn::client {

namespace json = utility::json;
using rapidjson::Value;
using Result = ToshibaSbmClient::Result;

namespace {

constexpr const char* kSolverPath = "/solver/";
constexpr const char* kOctetStream = "application/octet-stream";
constexpr const char* kJsonType = "application/json";
constexpr const char* kNotObjectMessage = "timing json data is not in the object form.";
// The kinds set_solver accepts. The chosen one becomes part of the request path as it stands.
constexpr const char* kSolvers[] = {"ising", "autoising", "tsp", "qap", "shift"};

// ---- answer -----------------------------------------------------------------------

const Value* Member(const Value& object, const char* name) {
  // `object` must be a JSON object, which rapidjson's FindMember requires; callers test IsObject
  // first. The null pointer for a missing key lets them tell "absent" from "present with another
  // type".
  const auto member = object.FindMember(name);
  return member == object.MemberEnd() ? nullptr : &member->value;
}

// Takes the pointer from Member directly, so a missing key and a value that is not a number both
// end in `fallback`. Integers count as numbers and are widened to double.
double NumberOr(const Value* value, double fallback) {
  return value != nullptr && value->IsNumber() ? value->GetDouble() : fallback;
}

// The "others" list in ascending energy; `rows`: the "result" row of each
// element, read apart from the document.
std::vector<ClientSolution<double>> ParseOtherSolutions(const Value& others,
                                                        const BinaryRows& rows, double constant,
                                                        std::size_t num_variables) {
  // solutions.size() doubles as the index of the element being read, so the push_back has to stay
  // the last step of the loop.
  std::vector<ClientSolution<double>> solutions;
  solutions.reserve(others.Size());
  for (const Value& element : others.GetArray()) {
    ClientSolution<double> s;
    // The row index counts from 0, but the position used in errors counts from 1, because position
    // 0 is the best solution: the first element reads rows[0] and is reported as solution 1.
    s.values = ReadBinaryRow<ToshibaSbmClientError>(rows[solutions.size()], num_variables,
                                                    solutions.size() + 1);
    // The object test must come before Member. An element without a numeric "value" is kept with
    // the energy 0 + constant instead of being dropped.
    s.energy = NumberOr(element.IsObject() ? Member(element, "value") : nullptr, 0.0) + constant;
    s.frequency = 1;
    solutions.push_back(std::move(s));
  }
  // Sorting has to wait until the loop is done, since rows and elements are paired by position.
  // The stable sort leaves solutions of equal energy in the order of the answer.
  std::stable_sort(solutions.begin(), solutions.end(),
                   [](const auto& a, const auto& b) { return a.energy < b.energy; });
  return solutions;
}

// The best solution, when "result" is a non-empty array and "value" a number.
std::optional<ClientSolution<double>> ParseBestSolution(const Value& answer, double constant,
                                                        std::size_t num_variables) {
  // Row and value are needed together: a row without an energy, or an energy without a row, gives
  // no solution.
  const Value* row = Member(answer, "result");
  const Value* value = Member(answer, "value");
  if (row == nullptr || !row->IsArray() || row->Empty() || value == nullptr ||
      !value->IsNumber()) {
    // Not an error: the rest of the answer is still read, and the solution list then stays empty.
    return std::nullopt;
  }
  ClientSolution<double> best;
  // Position 0 stands for the best solution in error texts.
  best.values = ReadBinaryRow<ToshibaSbmClientError>(*row, num_variables, 0);
  best.energy = value->GetDouble() + constant;
  best.frequency = 1;
  return best;
}

// A missing message, one that is not a string and an unknown text all count as Finished, so a new
// text from the machine does not make the answer unreadable.
toshiba::Message ParseMessage(const Value& answer) {
  const Value* message = Member(answer, "message");
  if (message == nullptr || !message->IsString()) return toshiba::Message::Finished;
  const std::string_view text(message->GetString(), message->GetStringLength());
  if (text == "reached") return toshiba::Message::Reached;
  if (text == "timeout") return toshiba::Message::Timeout;
  return toshiba::Message::Finished;
}

// `stats` must be an object; MakeClientResult checks that before the call. Without a histogram
// array the figures are still returned, with an empty histogram.
toshiba::StatisticalInformation ParseStatistics(const Value& stats) {
  toshiba::StatisticalInformation out;
  out.avg = json::GetMemberOr(stats, "avg", 0.0);
  out.stddev = json::GetMemberOr(stats, "stddev", 0.0);
  out.histogram_width = json::GetMemberOr(stats, "histogram_width", 1);
  out.hits = json::GetMemberOr(stats, "hits", 0.0);
  const Value* histogram = Member(stats, "histogram");
  if (histogram == nullptr || !histogram->IsArray()) return out;
  out.histogram.reserve(histogram->Size());
  for (const Value& pair : histogram->GetArray()) {
    // Entries that are not pairs of two ints are skipped without an error: [[-3, 5], [1, 2.5]]
    // leaves just (-3, 5).
    if (pair.IsArray() && pair.Size() == 2 && pair[0].IsInt() && pair[1].IsInt()) {
      out.histogram.emplace_back(pair[0].GetInt(), pair[1].GetInt());
    }
  }
  return out;
}

// An echoed parameter: absent when the key is, the default when it has
// another type.
template <class T>
std::optional<T> Echoed(const Value& answer, const char* name) {
  // Without this test a missing key would look like a default value: no "steps" gives an empty
  // optional, while "steps": "x" gives 0.
  if (Member(answer, name) == nullptr) return std::nullopt;
  return json::GetMemberOr(answer, name, T{});
}

// ---- one solve -------------------------------------------------------------------------

Result Exchange(const ToshibaSbmClient& client, std::string text, double constant,
                std::size_t num_variables, bool spins) {
  // Checked before the post, because the constant is added to the energy of every solution and is
  // of no use there unless it is finite.
  toshiba::CheckFinite(constant);
  Result result = ToshibaSbmClient::MakeClientResult(
      client.PostSolve(std::move(text), client.solver(), client.parameters.ToQuery(),
                       kOctetStream, true),
      constant, num_variables);
  // The checks expect the values 0 and 1, so they must run before the conversion to spins below.
  CheckSolutions<ToshibaSbmClientError>(result.solutions, num_variables, ValueDomain::kBinary);
  if (result.others) {
    CheckSolutions<ToshibaSbmClientError>(*result.others, num_variables, ValueDomain::kBinary);
  }
  // The further solutions exist twice, in `solutions` and in `others`, as separate copies; both
  // have to be converted or the two lists would disagree. A 0 becomes -1 and a 1 stays 1.
  if (spins) {
    toshiba::ZerosToSpins(result.solutions);
    if (result.others) toshiba::ZerosToSpins(*result.others);
  }
  return result;
}

// The constant term has no place in the text, so ToMatrixMarket hands it back beside it. The size
// comes from the same polynomial and fixes how long each answered row must be.
template <class C>
Result SolvePoly(const ToshibaSbmClient& client, const Poly<Binary, C>& poly, bool spins) {
  auto [text, constant] = toshiba::ToMatrixMarket(poly);
  return Exchange(client, std::move(text), constant, toshiba::MatrixMarketSize(poly), spins);
}

// A matrix has no cell for a constant, so the caller's one is passed on to Exchange and returns in
// the energies.
template <class C>
Result SolveMatrix(const ToshibaSbmClient& client, const QuboMatrix<C>& matrix, C constant,
                   bool spins) {
  return Exchange(client, toshiba::ToMatrixMarket(matrix), static_cast<double>(constant),
                  matrix.size(), spins);
}

// The rewriting to binary variables yields a constant of its own. It is added to the caller's
// while both still have type C, so an integer overflow is caught instead of wrapping: constant 3
// and shift -5 give -2. The final `true` asks for spins in the result.
template <class C>
Result SolveIsingMatrix(const ToshibaSbmClient& client, const IsingMatrix<C>& matrix,
                        C constant) {
  auto [binary, shift] = IsingToQubo(matrix, true);
  return SolveMatrix(client, binary, detail::CheckedAdd(constant, shift), true);
}

// A variable takes at least one byte of a problem text, so an empty row, or
// one longer than the text, answers no problem the text can hold.
std::size_t CheckedRowLength(std::size_t size, std::size_t position, std::size_t text_size) {
  // The length comes from the answer, so it is bounded before it serves as the variable count: a
  // row of 12 values for a text of 10 bytes is refused. `position` just names the row in the
  // error.
  if (size == 0 || size > text_size) {
    ThrowInvalidResponse<ToshibaSbmClientError>(
        SolutionName(position) + " has " + std::to_string(size) +
        " values, which no problem text of " + std::to_string(text_size) + " bytes describes");
  }
  return size;
}

// The variable count of an answer to a ready-made text, which the module
// sends without reading it: the length of the answer's first solution row
// (the best one, else the first further one), which every other row must
// share; 0 when the answer holds no row.
std::size_t ReadyTextRowLength(const ParsedReply& parsed, std::size_t text_size) {
  const Value& answer = *parsed;
  if (!answer.IsObject()) return 0;  // refused by the reader of the answer
  const Value* row = Member(answer, "result");
  const Value* value = Member(answer, "value");
  // This must stay the same condition as in ParseBestSolution. Otherwise the count could be taken
  // from a row that is then not read as the best solution.
  if (row != nullptr && row->IsArray() && !row->Empty() && value != nullptr &&
      value->IsNumber()) {
    return CheckedRowLength(row->Size(), 0, text_size);
  }
  // No best solution: the first further one, when it holds a row.
  const Value* others = Member(answer, "others");
  if (others == nullptr || !others->IsArray() || others->Empty()) return 0;
  const BinaryRows::Row first = (*parsed.rows())[0];  // read apart from the document
  if (!first.is_array) return 0;  // refused as a row without values
  return CheckedRowLength(first.size, 1, text_size);
}

// A ready-made text goes to the solver of its kind; its answer's rows are
// checked as far as the text fixes them: 0/1 values, one length for all.
Result SolveData(const ToshibaSbmClient& client, const std::string& text, const char* solver,
                 const char* content_type, bool send_token) {
  // The text is copied into the request, as it belongs to the caller and its size is needed again
  // below.
  ParsedReply answer =
      client.PostSolve(text, solver, client.parameters.ToQuery(), content_type, send_token);
  // Has to happen before the answer is moved into MakeClientResult.
  const std::size_t num_variables = ReadyTextRowLength(answer, text.size());
  // No constant is known for a ready-made text, so 0.0 leaves the energies as the machine reports
  // them.
  Result result = ToshibaSbmClient::MakeClientResult(std::move(answer), 0.0, num_variables);
  CheckSolutions<ToshibaSbmClientError>(result.solutions, num_variables, ValueDomain::kBinary);
  return result;
}

}  // namespace

// ---- settings ---------------------------------------------------------------------------

toshiba::Query ToshibaSbmClient::Parameters::ToQuery() const {
  toshiba::Query query;
  // The parameters shared with the base class go in first. An optional that is not set adds no key
  // at all.
  AddTo(query);
  if (algo_) query.emplace("algo", toshiba::NumberToText(*algo_));
  if (deeper_) query.emplace("deeper", toshiba::NumberToText(*deeper_));
  if (prefer_) query.emplace("prefer", toshiba::prefer_texts.Text(*prefer_));
  if (stats_) query.emplace("stats", toshiba::stats_texts.Text(*stats_));
  return query;
}

void ToshibaSbmClient::set_solver(const std::string& solver) {
  // The test comes before the assignment, so a refused name leaves the previous solver in place.
  // The setting matters to polynomials and matrices; ready-made texts name their own solver.
  if (std::find(std::begin(kSolvers), std::end(kSolvers), solver) == std::end(kSolvers)) {
    throw std::invalid_argument("solver is not appropriately chosen");
  }
  solver_ = solver;
}

// ---- requests ------------------------------------------------------------------------------

std::string ToshibaSbmClient::GetVersion() const {
  return toshiba::GetVersion<ToshibaSbmClientError>(Endpoint(), Proxy());
}

ParsedReply ToshibaSbmClient::PostSolve(std::string body, const std::string& solver,
                                        const toshiba::Query& query, const char* content_type,
                                        bool send_token) const {
  // RowsAt picks out the rows that are read apart from the document, and ReplyMembers lists the
  // members MakeClientResult reads. A member that is newly read there must be added to this list
  // too.
  return ParseReplyRowsOrThrow<ToshibaSbmClientError>(
      PostForAnswer<toshiba::Upload<ToshibaSbmClientError>>(
          MakeExchange(send_token), kSolverPath + solver + "?" + toshiba::EncodeQuery(query),
          content_type, std::move(body)),
      RowsAt("others", "result"),
      ReplyMembers("result,value,others(result,value),message,wait,time,id,runs,NAME,dt,deeper,"
                   "algo,steps,C,stats"),
      "Response json parse failed: ", -1);
}

Result ToshibaSbmClient::MakeClientResult(ParsedReply parsed, double constant,
                                          std::size_t num_variables) {
  // A reference into `parsed`, as are the pointers taken from it below; they end with the reset
  // further down.
  const Value& answer = *parsed;
  if (!answer.IsObject()) throw ToshibaSbmClientError(kNotObjectMessage, -1);
  Result result;
  std::optional<ClientSolution<double>> best =
      ParseBestSolution(answer, constant, num_variables);
  const Value* others = Member(answer, "others");
  // Absent and unusable differ: without the key `others` stays empty as an optional, while
  // "others": null gives a list with no solutions.
  if (others != nullptr) {
    // When the first "others" is an array, its rows were read apart.
    result.others = others->IsArray()
                        ? ParseOtherSolutions(*others, *parsed.rows(), constant, num_variables)
                        : std::vector<ClientSolution<double>>();
  }
  result.timing.wait = json::GetMemberOr(answer, "wait", 0.0);
  result.timing.time = json::GetMemberOr(answer, "time", 0.0);
  result.id = json::GetMemberOr(answer, "id", std::string());
  result.runs = json::GetMemberOr(answer, "runs", 0);
  result.message = ParseMessage(answer);
  // Kept as reported: with the value -7 and the constant 2 this is -7, while the best solution's
  // energy is -5.
  result.value = json::GetMemberOr(answer, "value", 0.0);
  result.NAME = Echoed<std::string>(answer, "NAME");
  result.dt = Echoed<double>(answer, "dt");
  result.deeper = Echoed<int>(answer, "deeper");
  result.algo = Echoed<int>(answer, "algo");
  result.steps = Echoed<int>(answer, "steps");
  result.C = Echoed<double>(answer, "C");
  const Value* stats = Member(answer, "stats");
  if (stats != nullptr && stats->IsObject()) result.stats = ParseStatistics(*stats);
  // From here on `answer`, `others` and `stats` dangle and must not be used. All that is needed
  // has been copied into `result` and `best`.
  parsed = ParsedReply();  // the text and rows are no longer needed beside two copies
  // Without a best solution the list stays empty, even when `others` holds solutions. With one, it
  // comes first and the others follow in ascending energy.
  if (best) {
    result.solutions.reserve(1 + (result.others ? result.others->size() : 0));
    result.solutions.push_back(std::move(*best));
    if (result.others) {
      result.solutions.insert(result.solutions.end(), result.others->begin(),
                              result.others->end());
    }
  }
  return result;
}

// ---- solve entry points -------------------------------------------------------------------

Result ToshibaSbmClient::SolveImpl(const Poly<Binary, double>& poly) const {
  return SolvePoly(*this, poly, false);
}
Result ToshibaSbmClient::SolveImpl(const Poly<Binary, std::int32_t>& poly) const {
  return SolvePoly(*this, poly, false);
}
// ToBinary folds the constant of the rewriting into the polynomial, so nothing has to be added
// here; `true` turns the answer back into spins.
Result ToshibaSbmClient::SolveImpl(const Poly<Ising, double>& poly) const {
  return SolvePoly(*this, poly.ToBinary(true), true);
}
Result ToshibaSbmClient::SolveImpl(const Poly<Ising, std::int32_t>& poly) const {
  return SolvePoly(*this, poly.ToBinary(true), true);
}
Result ToshibaSbmClient::SolveImpl(const QuboMatrix<double>& matrix, double constant) const {
  return SolveMatrix(*this, matrix, constant, false);
}
Result ToshibaSbmClient::SolveImpl(const QuboMatrix<std::int32_t>& matrix,
                                   std::int32_t constant) const {
  return SolveMatrix(*this, matrix, constant, false);
}
Result ToshibaSbmClient::SolveImpl(const IsingMatrix<double>& matrix, double constant) const {
  return SolveIsingMatrix(*this, matrix, constant);
}
Result ToshibaSbmClient::SolveImpl(const IsingMatrix<std::int32_t>& matrix,
                                   std::int32_t constant) const {
  return SolveIsingMatrix(*this, matrix, constant);
}

// The solver is fixed by the type of the data; what set_solver chose has no influence here.
Result ToshibaSbmClient::Solve(const toshiba::TSPData& data) const {
  return SolveData(*this, data.text, "tsp", kOctetStream, true);
}
Result ToshibaSbmClient::Solve(const toshiba::QAPData& data) const {
  return SolveData(*this, data.text, "qap", kOctetStream, true);
}
// The shift solver takes JSON; its token goes along only to the relay, which
// the token itself chose (no url set).
Result ToshibaSbmClient::Solve(const toshiba::ShiftData& data) const {
  return SolveData(*this, data.text, "shift", kJsonType, url().empty());
}

}  // namespace libsorn::client
