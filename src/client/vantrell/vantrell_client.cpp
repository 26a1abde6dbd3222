/*
 * Sends quadratic problems to a solving service as JSON and turns its replies into checked
 * solutions. Each SolveImpl renders a body with MakeRequestBody, counts the variables of what it
 * sends and gives both to Exchange, which posts through PostSolve and reads the reply in
 * MakeClientResult. Spin problems are rewritten in binary variables before sending, and their rows
 * are mapped back to -1 and 1 after the check. With constraint terms the body must be rendered
 * before the variables are counted, because rendering stores the missing penalties in the caller's
 * terms and the count reads them there.
 */
#include "client/vantrell/vantrell_client.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <type_traits>
#include <utility>


#include "client/http_client.hpp"
#include "client/problem.hpp"
#include "client/output_warning.hpp"
#include "client/utility/endpoint_variable.hpp"
#include "client/utility/json_member.hpp"
#include "client/utility/polling.hpp"
#include "client/utility/post_exchange.hpp"
#include "client/utility/reply.hpp"
#include "client/utility/request.hpp"
#include "client/utility/solution_row.hpp"
#include "core/blocking.hpp"
#include "core/quadratizer.hpp"

namespace libsorn::client {

namespace json = utility::json;

namespace {

constexpr const char* kHealthPath = "/health";
constexpr const char* kSolvePath = "/solve";
constexpr const char* kContentType = "application/json";
constexpr const char* kNotQuadratic = "Poly must be quadratic";
// The longest number text plus its comma: "-2147483648" or a double such as
// "-1.2345678901234567e-308".
constexpr std::size_t kMaxNumberLength = 25;
// The time a run's reply may take beyond the run itself, and the longest run
// that this is added to (a year; beyond that no wait ends anyway).
constexpr std::chrono::milliseconds kReplyMargin{60000};
// The product, 31536000000 ms, does not fit 32 bits, hence the 64-bit first factor.
constexpr std::int64_t kLongestRun = std::int64_t{365} * 24 * 3600 * 1000;

// ---- number and term texts --------------------------------------------------

template <class C>
void AppendTermList(std::string& out, const Poly<Binary, C>& poly) {
  // Writes 2 x0 x1 - x0 + 1 as [[0,1,2.0],[0,-1.0],1.0], the terms in the polynomial's own order:
  // indices first, coefficient last. A term with more than two variables throws and leaves `out`
  // half written, so the text is of no use after an exception.
  out += '[';
  bool first = true;
  for (const auto& [key, coefficient] : poly) {
    if (key.size() > 2) throw std::out_of_range(kNotQuadratic);
    if (!first) out += ',';
    first = false;
    // The constant term has no indices and is written as a bare number without brackets.
    if (key.empty()) {
      json::AppendNumberText(out, coefficient);
      continue;
    }
    out += '[';
    for (const Index index : key) {
      json::AppendIntegerText(out, index);
      out += ',';
    }
    json::AppendNumberText(out, coefficient);
    out += ']';
  }
  out += ']';
}

template <class C>
std::string TermListText(const Poly<Binary, C>& poly) {
  std::string out;
  // A term has at most two indices and a coefficient, each within 25 characters with its comma,
  // and two brackets: 77 characters. With the outer brackets this is an upper bound, so the text
  // does not have to grow while it is written.
  out.reserve(poly.size() * (3 * kMaxNumberLength + 2) + 2);
  AppendTermList(out, poly);
  return out;
}

// Equality has no case of its own: it and a value outside the enumeration both take the default.
const char* ConditionCode(ConditionKind kind) {
  switch (kind) {
    case ConditionKind::le: return "LE";
    case ConditionKind::ge: return "GE";
    case ConditionKind::lt: return "LT";
    case ConditionKind::gt: return "GT";
    default: return "EQ";
  }
}

template <class C>
void AddMatrix(json::Object& object, const QuboMatrix<C>& matrix, C constant) {
  // The function refers to the matrix instead of copying it, so the matrix must still exist when
  // the object runs it.
  object.Append("matrix", [&matrix] {
    const std::size_t n = matrix.size();
    std::string out;
    json::Serialize(
        out, json::Indices(n),
        [&matrix, n](std::size_t i) {
          // Only the upper triangle is sent. For n = 3 the rows hold 3, 2 and 1 numbers, and the
          // column of a number follows from its place. Each call builds a text of its own and only
          // reads the matrix, so rows can be rendered at the same time.
          std::string row;
          row.reserve((n - i) * kMaxNumberLength + 2);
          row += '[';
          // The pointer steps from the diagonal to the end of the row, which relies on these cells
          // lying next to each other in memory.
          const C* cell = &matrix(i, i);
          for (std::size_t j = i; j < n; ++j, ++cell) {
            if (j != i) row += ',';
            json::AppendNumberText(row, *cell);
          }
          row += ']';
          return row;
        },
        true);
    return out;
  });
  // An integer constant is written even when it is 0. Only a real one can be left out.
  bool written = true;
  if constexpr (std::is_floating_point_v<C>) {
    // NaN is written, so that it is refused rather than silently dropped.
    written = !(std::fabs(constant) < kZeroTolerance);
  }
  if (written) {
    object.Append("constant", [constant] {
      std::string out;
      json::AppendNumberText(out, constant);
      return out;
    });
  }
}

template <class C, class W>
std::string ConstraintText(const ConstraintTerm<Binary, C, W>& term) {
  const auto& [constraint, weight] = term;
  // The penalty must be present by now. AddConstraints sees to that before it renders a term.
  const Poly<Binary, C>& penalty = *constraint.penalty;
  std::string out = "{\"multiplier\":";
  json::AppendNumberText(out, weight);
  out += ",\"penalty\":";
  AppendTermList(out, penalty);
  out += ",\"condition\":{\"left\":";
  // A comparison is sent only when both its condition and the polynomial it applies to are there.
  // With one of them missing, the penalty itself takes the left side.
  if (constraint.condition && constraint.logical_poly) {
    AppendTermList(out, *constraint.logical_poly);
    out += ",\"op\":\"";
    out += ConditionCode(constraint.condition->EffectiveKind());
    out += "\",\"right\":";
    json::AppendNumberText(out, constraint.condition->bound);
  } else {
    // No comparison to send: the service holds the penalty at zero.
    AppendTermList(out, penalty);
    out += ",\"op\":\"EQ\",\"right\":";
    // A zero of the constraint's own number type: "0.0" for real coefficients, "0" for integers.
    json::AppendNumberText(out, C{});
  }
  out += "}}";
  return out;
}

template <class C, class W>
void AddConstraints(json::Object& object, std::vector<ConstraintTerm<Binary, C, W>>& terms) {
  // Missing penalties are computed here, one after the other: the penalty
  // generators share per-variant scratch storage and must not run at once.
  for (auto& term : terms) {
    // Stored in the caller's term, which is why the terms are not const. The variable count reads
    // the penalty there later, and one that is already present is kept as it is.
    if (!term.first.penalty) term.first.ComputePenalty();
  }
  object.Append("constraints", [&terms] {
    std::string out;
    // From here on the terms are only read, so their texts may be rendered side by side.
    json::Serialize(
        out, json::Indices(terms.size()),
        [&terms](std::size_t k) { return ConstraintText(terms[k]); }, true);
    return out;
  });
}

// ---- the number of variables a reply must report ----------------------------

using ::libsorn::client::VariableCount;

// The problem's and the constraints' variables together (the penalties are
// present once the body has been rendered).
template <class Problem, class Terms>
std::size_t VariableCount(const Problem& problem, const Terms& terms) {
  // The larger of the two counts, not their sum, since both number the same variables. A matrix of
  // size 2 with a constraint on variable 2 gives max(2, 3) = 3.
  return std::max(VariableCount(problem), VariableCount(terms));
}

// ---- requests -----------------------------------------------------------------

// The string member `name` of a JSON object body; nullopt when the body is
// not JSON, "" when it is JSON without such a member.
std::optional<std::string> StringMemberOfJson(const std::string& body, const char* name) {
  rapidjson::Document document;
  std::string error;
  if (!ParseReplyJson(body, document, error)) return std::nullopt;
  // A JSON array, number or text has no members and counts as JSON without the wanted one.
  if (!document.IsObject()) return std::string();
  return json::GetMemberOr(document, name, std::string());
}

std::string StatusText(int status, const std::string& reason) {
  return std::to_string(status) + ": " + reason;
}

// A refused health check: `prefix` and the "status" member of a JSON body.
auto HealthRefused(const char* prefix) {
  // The pointer is kept, not the text, so `prefix` must outlive the returned function. The callers
  // pass string literals.
  return [prefix](int status, const std::string& reason, const std::string& body) {
    const auto value = StringMemberOfJson(body, "status");
    // A body that is not JSON gives the status and its reason, such as "503: Service Unavailable".
    // A JSON body without the member gives the prefix alone.
    throw VantrellError(value ? prefix + *value : StatusText(status, reason), status);
  };
}

// A refused solve: the "error" member of a JSON body (the status when empty).
void SolveRefused(int status, const std::string& reason, const std::string& body) {
  const auto value = StringMemberOfJson(body, "error");
  // A JSON body without "error" gives an empty message here, which the VantrellError constructor
  // replaces with the status number.
  throw VantrellError(value ? *value : StatusText(status, reason), status);
}

// Returns the body of the health reply: GetVersion reads the version out of it.
std::string HealthCheck(HttpClient& client, const std::string& token, const char* prefix) {
  return client.GetRequest(kHealthPath, ThrowNoResponse<VantrellError>, HealthRefused(prefix),
                           token, false);
}

// What PostForAnswer needs to know of this service: the error type to throw, how to probe it, and
// how to turn a refused solve into an error. It is passed as a type, so the members are static and
// hold no state.
struct SolveExchange {
  using Error = VantrellError;
  static std::string Probe(HttpClient& client, const std::string&, const std::string& token) {
    return HealthCheck(client, token, "status: ");
  }
  static void Refused(int status, const std::string& reason, const std::string& body) {
    SolveRefused(status, reason, body);
  }
};

// The members of a solve reply that are read: the solution rows and their
// energies, most of a large reply, compactly (see BinaryRows), and nothing
// else than what the result holds.
const ReplyMembers kSolveReply(
    "spins,energies#,execution_time,execution_parameters,feasibilities,message");

// With the defaults no rows are set apart and no list of members is given, as GetVersion uses it.
// PostSolve names both. Text that cannot be parsed raises a VantrellError with the status -1.
ParsedReply ParseReply(std::string text, RowsAt rows = {},
                       const ReplyMembers& members = ReplyMembers()) {
  return ParseReplyRowsOrThrow<VantrellError>(std::move(text), rows, members,
                                              "Response json parse failed: ", -1);
}

// Takes the type test as a pointer to a member function, such as &Value::IsArray. A missing
// member, one of another type and a parent that is no object all give nullptr, so callers treat a
// malformed optional member as absent. The result points into the document and is valid only as
// long as that is.
const rapidjson::Value* MemberOfType(const rapidjson::Value& object, const char* name,
                                     bool (rapidjson::Value::*is)() const) {
  if (!object.IsObject()) return nullptr;
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !(member->value.*is)()) return nullptr;
  return &member->value;
}

std::vector<double> NumberList(const rapidjson::Value* array) {
  std::vector<double> numbers;
  if (!array) return numbers;
  numbers.reserve(array->Size());
  for (const auto& element : array->GetArray()) {
    // An element that is no number becomes 0.0 instead of being skipped, so the others keep their
    // places: [1, "x", 3] gives 1, 0, 3.
    numbers.push_back(element.IsNumber() ? element.GetDouble() : 0.0);
  }
  return numbers;
}

// ---- one solve -------------------------------------------------------------------

VantrellClient::Result Exchange(const VantrellClient& client, std::string body,
                                std::size_t num_variables, bool spins) {
  // The row length to check against comes from the problem that was sent. The requested outputs
  // tell which members the reply may lack.
  VantrellClient::Result result =
      VantrellClient::MakeClientResult(client.PostSolve(std::move(body)), num_variables,
                                       client.parameters.outputs);
  if (spins) {
    for (auto& solution : result.solutions) {
      // The rows have passed the check for 0 and 1 by now, so replacing 0 alone gives s = 2 q - 1:
      // 0 becomes -1 and 1 stays. Done before the check, the -1 would be refused.
      std::replace(solution.values.begin(), solution.values.end(), 0, -1);
    }
  }
  return result;
}

}  // namespace

// ---- errors, settings ------------------------------------------------------------

VantrellError::VantrellError(const std::string& message, int status)
    : ClientError(message.empty() ? std::to_string(status) : message), status_(status) {}

// Zero is accepted here and in the two setters below. A refused value throws before the
// assignment, so the earlier setting stays.
void VantrellClient::Parameters::Outputs::set_num_outputs(std::int32_t value) {
  if (value < 0) throw std::invalid_argument("num_outputs must be >= 0");
  num_outputs_ = value;
}

void VantrellClient::Parameters::set_timeout(std::int64_t milliseconds) {
  if (milliseconds < 0) throw std::invalid_argument("time_out must be >= 0");
  timeout_ = milliseconds;
}

void VantrellClient::Parameters::set_num_gpus(std::int32_t value) {
  if (value < 0) throw std::invalid_argument("num_gpus must be >= 0");
  num_gpus_ = value;
}

void VantrellClient::set_url(const std::string& url) {
  if (url.empty()) throw std::invalid_argument("url is empty");
  // Assigned only once the checks have returned, so a refused URL leaves the earlier one in place.
  url_ = CheckedHeaderText(url, "url");
}

std::string VantrellClient::RequestUrl() const {
  // Worked out at each call from the URL that was set, the default and the name of the variable,
  // not stored in the client.
  return ReplaceableEndpoint(url_, kDefaultUrl, kUrlVariable);
}

// ---- request body ------------------------------------------------------------------

VantrellClient::Json VantrellClient::ParametersToJson() const {
  // Only parameters that were set are written, in the order of these lines. The test is on the
  // optional, not on its value, so a set 0 or false is sent.
  Json object;
  if (parameters.timeout()) object.Append("timeout", *parameters.timeout());
  if (parameters.num_gpus()) object.Append("num_gpus", *parameters.num_gpus());
  if (parameters.penalty_calibration()) {
    object.Append("penalty_calibration", *parameters.penalty_calibration());
  }
  const Parameters::Outputs& o = parameters.outputs;
  Json outputs;
  if (o.spins()) outputs.Append("spins", *o.spins());
  if (o.energies()) outputs.Append("energies", *o.energies());
  if (o.sort()) outputs.Append("sort", *o.sort());
  if (o.duplicate()) outputs.Append("duplicate", *o.duplicate());
  if (o.feasibilities()) outputs.Append("feasibilities", *o.feasibilities());
  if (o.num_outputs()) outputs.Append("num_outputs", *o.num_outputs());
  // Without any output setting the member is left out, rather than sent as an empty object.
  if (outputs.Size() != 0) object.Append("outputs", std::move(outputs));
  return object;
}

// The two overloads differ only in how a coefficient is written: 2.0 for real numbers, 2 for
// integers.
std::string VantrellClient::SerializePolynomial(const Poly<Binary, double>& poly) {
  return TermListText(poly);
}
std::string VantrellClient::SerializePolynomial(const Poly<Binary, std::int32_t>& poly) {
  return TermListText(poly);
}

void VantrellClient::AddPolyToJson(Json& object, const Poly<Binary, double>& poly) {
  // The function refers to the caller's polynomial, which must still exist when the object runs
  // it.
  object.Append("polynomial", [&poly] { return SerializePolynomial(poly); });
}
void VantrellClient::AddPolyToJson(Json& object, const Poly<Binary, std::int32_t>& poly) {
  object.Append("polynomial", [&poly] { return SerializePolynomial(poly); });
}

void VantrellClient::AddMatrixToJson(Json& object, const QuboMatrix<double>& matrix,
                                     double constant) {
  AddMatrix(object, matrix, constant);
}
void VantrellClient::AddMatrixToJson(Json& object, const QuboMatrix<std::int32_t>& matrix,
                                     std::int32_t constant) {
  AddMatrix(object, matrix, constant);
}

void VantrellClient::AddConstraintsToJson(
    Json& object, std::vector<ConstraintTerm<Binary, double, double>>& terms) {
  AddConstraints(object, terms);
}
void VantrellClient::AddConstraintsToJson(
    Json& object, std::vector<ConstraintTerm<Binary, std::int32_t, std::int32_t>>& terms) {
  AddConstraints(object, terms);
}
// Integer constraints with real weights, used with a real problem: only the multiplier is written
// as a real number.
void VantrellClient::AddConstraintsToJson(
    Json& object, std::vector<ConstraintTerm<Binary, std::int32_t, double>>& terms) {
  AddConstraints(object, terms);
}

// Every body: the parameters, the problem, then the constraints when the
// entry point takes them.
namespace {

// The problem is appended after the parameters, so a body starts with the settings that were made,
// if any.
template <class AddProblem>
std::string Body(const VantrellClient& client, AddProblem add_problem) {
  json::Object object = client.ParametersToJson();
  add_problem(object);
  return object.Dump(false);
}

template <class AddProblem, class Terms>
std::string Body(const VantrellClient& client, AddProblem add_problem, Terms& terms) {
  json::Object object = client.ParametersToJson();
  add_problem(object);
  // Selects the overload by the number types of the terms and may store penalties in them. A
  // penalty that cannot be computed throws here, before anything is sent.
  VantrellClient::AddConstraintsToJson(object, terms);
  return object.Dump(false);
}

template <class P>
auto PolyMember(const P& poly) {
  // Refers to the polynomial without a copy. Body runs this function and dumps the object before
  // MakeRequestBody returns, so the reference holds long enough.
  return [&poly](json::Object& object) { VantrellClient::AddPolyToJson(object, poly); };
}

template <class M, class C>
auto MatrixMember(const M& matrix, C constant) {
  // The matrix is held by reference, as it may be large, and the constant by value.
  return [&matrix, constant](json::Object& object) {
    VantrellClient::AddMatrixToJson(object, matrix, constant);
  };
}

}  // namespace

std::string VantrellClient::MakeRequestBody(const Poly<Binary, double>& poly) const {
  return Body(*this, PolyMember(poly));
}
std::string VantrellClient::MakeRequestBody(const Poly<Binary, std::int32_t>& poly) const {
  return Body(*this, PolyMember(poly));
}
std::string VantrellClient::MakeRequestBody(const QuboMatrix<double>& matrix,
                                            double constant) const {
  return Body(*this, MatrixMember(matrix, constant));
}
std::string VantrellClient::MakeRequestBody(const QuboMatrix<std::int32_t>& matrix,
                                            std::int32_t constant) const {
  return Body(*this, MatrixMember(matrix, constant));
}
// The overloads with terms may change them: a missing penalty is computed and stays in the term
// after the call.
std::string VantrellClient::MakeRequestBody(
    const Poly<Binary, double>& poly,
    std::vector<ConstraintTerm<Binary, double, double>>& terms) const {
  return Body(*this, PolyMember(poly), terms);
}
std::string VantrellClient::MakeRequestBody(
    const Poly<Binary, std::int32_t>& poly,
    std::vector<ConstraintTerm<Binary, std::int32_t, std::int32_t>>& terms) const {
  return Body(*this, PolyMember(poly), terms);
}
std::string VantrellClient::MakeRequestBody(
    const Poly<Binary, double>& poly,
    std::vector<ConstraintTerm<Binary, std::int32_t, double>>& terms) const {
  return Body(*this, PolyMember(poly), terms);
}
std::string VantrellClient::MakeRequestBody(
    const QuboMatrix<double>& matrix, double constant,
    std::vector<ConstraintTerm<Binary, double, double>>& terms) const {
  return Body(*this, MatrixMember(matrix, constant), terms);
}
std::string VantrellClient::MakeRequestBody(
    const QuboMatrix<std::int32_t>& matrix, std::int32_t constant,
    std::vector<ConstraintTerm<Binary, std::int32_t, std::int32_t>>& terms) const {
  return Body(*this, MatrixMember(matrix, constant), terms);
}
std::string VantrellClient::MakeRequestBody(
    const QuboMatrix<double>& matrix, double constant,
    std::vector<ConstraintTerm<Binary, std::int32_t, double>>& terms) const {
  return Body(*this, MatrixMember(matrix, constant), terms);
}

// ---- request cycle ------------------------------------------------------------------

ParsedReply VantrellClient::PostSolve(std::string body) const {
  // Options that were not set are passed on as empty texts.
  PostTarget target{RequestUrl(), proxy_.value_or(std::string()), token_,
                    write_request_data_.value_or(std::string()),
                    write_response_data_.value_or(std::string()), compression_};
  // The service answers the solve only when its run ends: a run that may
  // last longer than the default read timeout gets that long and a minute.
  if (const auto run = parameters.timeout()) {
    // The run is limited before the minute is added, so the sum cannot overflow however large the
    // timeout is. A timeout of 120000 ms gives 180000 ms, which counts only if it exceeds the
    // default: a short run never shortens the wait.
    target.read_timeout = std::max<std::chrono::milliseconds>(
        HttpClient::kDefaultReadTimeout,
        std::chrono::milliseconds(std::min<std::int64_t>(*run, kLongestRun)) + kReplyMargin);
  }
  // The rows named here and the energies marked in kSolveReply are what MakeClientResult later
  // takes from rows() and numbers() instead of the document.
  return ParseReply(
      PostForAnswer<SolveExchange>(target, kSolvePath, kContentType, std::move(body)), "spins",
      kSolveReply);
}

std::string VantrellClient::GetVersion() const {
  const std::string token = token_;
  // The request gets the HTTP client by shared pointer and the token as its own copy, so it does
  // not read this object's members while it runs.
  auto http = std::make_shared<HttpClient>(RequestUrl(), proxy_.value_or(std::string()));
  const ParsedReply reply = ParseReply(::libsorn::utility::RunBlocking([&] {
    return RunRequest(http, [token](HttpClient& client) {
      return HealthCheck(client, token, "status ");
    });
  }));
  // A reply that is JSON but no object, or has no version, gives an empty text and not an error.
  if (!reply->IsObject()) return {};
  return json::GetMemberOr(*reply, "version", std::string());
}

// ---- reply ----------------------------------------------------------------------------

VantrellClient::Result VantrellClient::MakeClientResult(ParsedReply parsed,
                                                        std::size_t num_variables,
                                                        const Parameters::Outputs& asked) {
  using rapidjson::Value;
  // A reference into `parsed`, of no use once ReleaseDocument has been called below.
  const rapidjson::Document& reply = *parsed;
  Result result;
  // A JSON reply that is no object gives an empty result without solutions, not an error.
  if (!reply.IsObject()) return result;

  // The rows and their energies: both, one for one, or neither. Both are
  // read apart from the document, which holds an empty array for each.
  const BinaryRows* spins = parsed.rows();
  const std::vector<double>* energies = parsed.numbers();
  const auto list = [&reply](const char* name, std::size_t size,
                             const std::optional<bool>& switch_) {
    const auto member = reply.FindMember(name);
    const bool present = member != reply.MemberEnd();
    // An optional that is not set does not equal false, so only an output the user turned off
    // explicitly counts as switched off. One left at the service's default must be in the reply.
    return SolutionList{name, present, present && member->value.IsArray(), size,
                        switch_ == false};
  };
  // Two rows with three energies are refused as differing in length. With the spins switched off
  // and absent, three energies alone give three solutions without values.
  const std::size_t count = PairedSolutionCount<VantrellError>(
      list("spins", spins ? spins->size() : 0, asked.spins()),
      list("energies", energies ? energies->size() : 0, asked.energies()));

  // A missing number becomes 0, and without the whole member the timing stays as it was
  // constructed. These figures are optional, so their absence is no fault of the reply.
  if (const Value* time = MemberOfType(reply, "execution_time", &Value::IsObject)) {
    result.timing.annealing_time = json::GetMemberOr(*time, "annealing_time", 0.0);
    result.timing.queue_time = json::GetMemberOr(*time, "queue_time", 0.0);
    result.timing.cpu_time = json::GetMemberOr(*time, "cpu_time", 0.0);
    result.timing.time_stamps = NumberList(MemberOfType(*time, "time_stamps", &Value::IsArray));
  }

  // Read in the same lenient way: each member that is missing takes the fallback given here.
  if (const Value* applied = MemberOfType(reply, "execution_parameters", &Value::IsObject)) {
    auto& parameters = result.execution_parameters;
    parameters.timeout = json::GetMemberOr(*applied, "timeout", 0.0);
    parameters.num_gpus = json::GetMemberOr(*applied, "num_gpus", 0);
    parameters.num_iterations = json::GetMemberOr(*applied, "num_iterations", 0);
    parameters.penalty_calibration = json::GetMemberOr(*applied, "penalty_calibration", false);
    parameters.penalty_multipliers =
        NumberList(MemberOfType(*applied, "penalty_multipliers", &Value::IsArray));
    parameters.version = json::GetMemberOr(*applied, "version", std::string());
  }

  if (const Value* flags = MemberOfType(reply, "feasibilities", &Value::IsArray)) {
    result.feasibilities.reserve(flags->Size());
    // Anything but a JSON true counts as false, so [true, false, 1] gives true, false, false.
    for (const Value& flag : flags->GetArray()) result.feasibilities.push_back(flag.IsTrue());
  }

  std::string message;
  if (const Value* text = MemberOfType(reply, "message", &Value::IsString)) {
    // Copied out because the document is released before the message is shown. Passing the length
    // keeps a text with a zero character whole.
    message.assign(text->GetString(), text->GetStringLength());
  }

  // All the document holds is read: its text need not be held beside the
  // solutions.
  parsed.ReleaseDocument();
  result.solutions.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    ClientSolution<double>& solution = result.solutions[k];
    // The reply members read here carry no counts, so each row stands for one occurrence, even
    // when the same row comes twice.
    solution.frequency = 1;
    // A member the request switched off: no values, or the energy left for
    // the caller to compute (NaN).
    if (spins) solution.values = ReadBinaryRow<VantrellError>((*spins)[k], num_variables, k);
    if (!energies) {
      solution.energy = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const double energy = (*energies)[k];
    // NaN therefore marks an entry that was not a number. It must be refused, because a NaN energy
    // in the result means one that was switched off.
    if (std::isnan(energy)) {  // every JSON number is finite
      ThrowInvalidResponse<VantrellError>(SolutionName(k) + " has an energy that is no number");
    }
    solution.energy = energy;
  }

  // Shown last, so a reply that is refused above raises its error without a warning before it.
  if (!message.empty()) output_warning(message);
  return result;
}

// ---- solve entry points ------------------------------------------------------------

VantrellClient::Result VantrellClient::SolveImpl(const Poly<Binary, double>& poly) const {
  // The count is one more than the largest index in a term. Rendering does not change the
  // polynomial, so the order in which the arguments are evaluated does not matter.
  return Exchange(*this, MakeRequestBody(poly), VariableCount(poly), false);
}
VantrellClient::Result VantrellClient::SolveImpl(const Poly<Binary, std::int32_t>& poly) const {
  return Exchange(*this, MakeRequestBody(poly), VariableCount(poly), false);
}
VantrellClient::Result VantrellClient::SolveImpl(const Poly<Ising, double>& poly) const {
  // Both the body and the count use the converted polynomial, the one the service sees. The final
  // true makes Exchange turn the rows back into spins.
  const Poly<Binary, double> binary = poly.ToBinary(true);
  return Exchange(*this, MakeRequestBody(binary), VariableCount(binary), true);
}
VantrellClient::Result VantrellClient::SolveImpl(const Poly<Ising, std::int32_t>& poly) const {
  const Poly<Binary, std::int32_t> binary = poly.ToBinary(true);
  return Exchange(*this, MakeRequestBody(binary), VariableCount(binary), true);
}
VantrellClient::Result VantrellClient::SolveImpl(const QuboMatrix<double>& matrix,
                                                 double constant) const {
  // A matrix counts its full size, even when its last rows are zero, while a polynomial counts
  // only up to its largest index.
  return Exchange(*this, MakeRequestBody(matrix, constant), VariableCount(matrix), false);
}
VantrellClient::Result VantrellClient::SolveImpl(const QuboMatrix<std::int32_t>& matrix,
                                                 std::int32_t constant) const {
  return Exchange(*this, MakeRequestBody(matrix, constant), VariableCount(matrix), false);
}
VantrellClient::Result VantrellClient::SolveImpl(const IsingMatrix<double>& matrix,
                                                 double constant) const {
  // Replacing each spin by 2 q - 1 also changes the constant, so the one returned with the matrix
  // must be sent. A cell of 1.0 on the diagonal with the constant 0.5 becomes 2.0 with -0.5.
  const auto [binary, sent] = ToBinaryMatrix(matrix, constant);
  return Exchange(*this, MakeRequestBody(binary, sent), VariableCount(binary), true);
}
VantrellClient::Result VantrellClient::SolveImpl(const IsingMatrix<std::int32_t>& matrix,
                                                 std::int32_t constant) const {
  // The substitution has whole coefficients, so an integer problem stays one.
  const auto [binary, sent] = ToBinaryMatrix(matrix, constant);
  return Exchange(*this, MakeRequestBody(binary, sent), VariableCount(binary), true);
}

// The Solver-facing entries: the service receives the constraints as such.
VantrellClient::Result VantrellClient::SolveImpl(
    const QuboMatrix<double>& matrix, double constant,
    std::vector<ConstraintTerm<Binary, double, double>>& terms) const {
  // A statement of its own on purpose: C++ does not fix the order in which arguments are
  // evaluated, and the count must see the penalties that rendering adds. The overloads below keep
  // the same order.
  std::string body = MakeRequestBody(matrix, constant, terms);
  return Exchange(*this, std::move(body), VariableCount(matrix, terms), false);
}
VantrellClient::Result VantrellClient::SolveImpl(
    const Poly<Binary, double>& poly,
    std::vector<ConstraintTerm<Binary, double, double>>& terms) const {
  std::string body = MakeRequestBody(poly, terms);
  // Variables that occur only in a constraint widen the rows too. The service must return a value
  // for each of them.
  return Exchange(*this, std::move(body), VariableCount(poly, terms), false);
}
VantrellClient::Result VantrellClient::SolveImpl(
    const QuboMatrix<std::int32_t>& matrix, std::int32_t constant,
    std::vector<ConstraintTerm<Binary, std::int32_t, std::int32_t>>& terms) const {
  std::string body = MakeRequestBody(matrix, constant, terms);
  return Exchange(*this, std::move(body), VariableCount(matrix, terms), false);
}
VantrellClient::Result VantrellClient::SolveImpl(
    const Poly<Binary, std::int32_t>& poly,
    std::vector<ConstraintTerm<Binary, std::int32_t, std::int32_t>>& terms) const {
  std::string body = MakeRequestBody(poly, terms);
  return Exchange(*this, std::move(body), VariableCount(poly, terms), false);
}
VantrellClient::Result VantrellClient::SolveImpl(
    const QuboMatrix<double>& matrix, double constant,
    std::vector<ConstraintTerm<Binary, std::int32_t, double>>& terms) const {
  // Integer constraints with real weights beside a real matrix. Their penalties are computed in
  // integers.
  std::string body = MakeRequestBody(matrix, constant, terms);
  return Exchange(*this, std::move(body), VariableCount(matrix, terms), false);
}
VantrellClient::Result VantrellClient::SolveImpl(
    const Poly<Binary, double>& poly,
    std::vector<ConstraintTerm<Binary, std::int32_t, double>>& terms) const {
  // May throw for a term of more than two variables or a penalty that cannot be computed. Nothing
  // has been sent by then, but penalties computed before the failure stay in `terms`.
  std::string body = MakeRequestBody(poly, terms);
  return Exchange(*this, std::move(body), VariableCount(poly, terms), false);
}

}  // namespace libsorn::client
