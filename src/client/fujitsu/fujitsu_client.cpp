#include "client/fujitsu/fujitsu_client.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "client/http_client.hpp"
#include "client/problem.hpp"
#include "client/fujitsu/job_protocol_impl.hpp"
#include "client/utility/json.hpp"

namespace libsorn::client::fujitsu {

namespace json = utility::json;

std::string DefaultUrl() {
  const char* url = std::getenv("TESSARY_DA_URL");
  return url != nullptr && *url != '\0' ? std::string(url) : std::string(kDefaultUrl);
}

namespace {

constexpr const char* kNotQuadratic = "Poly must be quadratic";

// The job protocol of the DA2 kinds.
constexpr JobProtocolSettings kDA2Jobs{
    .api_key_header = Generation<1>::kApiKeyHeader,
    .health_path = kHealthPath,
    .submit_path = "/v2/async/qubo/solve",
    .result_path = "/v2/async/jobs/result/",
    .list_path = "/v2/async/jobs",
    .final_status = "Deleted",
    .exceeded_message = "Exceeded the maximum number of retries in POST /async/qubo/solve.",
    .delete_failed_message = "Failed to delete a job.",
    .health = HealthCheckPolicy::kEveryExchange,
    .final_rule = FinalReplyRule::kErrorMember,
    .delete_content_type_json = false};

// ---- request body ---------------------------------------------------------------------

template <class Term>
std::string TermText(const Term& term) {
  const auto& [key, coefficient] = term;
  if (key.size() > 2) throw std::out_of_range(kNotQuadratic);
  std::string out = "{\"coefficient\":";
  json::AppendNumberText(out, coefficient);
  if (!key.empty()) {
    out += ",\"polynomials\":[";
    bool first = true;
    for (const Index index : key) {
      if (!first) out += ',';
      first = false;
      json::AppendIntegerText(out, index);
    }
    out += ']';
  }
  out += '}';
  return out;
}

// The problem's large array, rendered in parallel straight into the body.
template <class C>
void AppendProblem(std::string& out, const Poly<Binary, C>& poly) {
  out += "{\"terms\":";
  json::Serialize(out, poly, [](const auto& term) { return TermText(term); }, true);
  out += '}';
}

template <class C>
void AppendProblem(std::string& out, const QuboMatrix<C>& matrix) {
  const std::size_t n = matrix.size();
  std::string zero;
  json::AppendNumberText(zero, C{});
  out += "{\"qubo\":";
  json::Serialize(
      out, json::Indices(n),
      [&matrix, &zero, n](std::size_t r) {
        std::string row = "{\"qubo_row\":[";
        row.reserve(row.size() + r * (zero.size() + 1) + (n - r) * 20 + 2);
        for (std::size_t c = 0; c < n; ++c) {
          if (c != 0) row += ',';
          if (c < r) {
            row += zero;
          } else {
            json::AppendNumberText(row, matrix(r, c));
          }
        }
        row += "]}";
        return row;
      },
      true);
  out += '}';
}

template <class T>
void AppendSetting(json::Object& object, const char* name, const T& value) {
  if constexpr (std::is_same_v<T, GuidanceConfig>) {
    object.Append(name, [&value] {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, flag] : value) {
        if (!first) out += ',';
        first = false;
        json::AppendStringText(out, key);  // keys are the user's text
        out += flag ? ":true" : ":false";
      }
      out += '}';
      return out;
    });
  } else if constexpr (std::is_enum_v<T>) {
    object.Append(name, EnumText(value));
  } else {
    object.Append(name, value);
  }
}

template <class Params>
json::Object ParametersObject(const Params& parameters) {
  json::Object object;
  if constexpr (Params::kExpertMode != ExpertMode::kNone) {
    object.Append("expert_mode", Params::kExpertMode == ExpertMode::kTrue);
  }
  ForEachField<Params>([&](const auto& field) {
    const auto& slot = parameters.*(field.slot);
    if (slot) AppendSetting(object, field.name, *slot);
  });
  return object;
}

template <class C>
constexpr const char* ProblemKey(const Poly<Binary, C>&) {
  return "binary_polynomial";
}
template <class C>
constexpr const char* ProblemKey(const QuboMatrix<C>&) {
  return "qubo_matrix";
}

// {"<problem key>":<problem>,"<parameter key>":<parameters>}, the problem
// written once into the body.
template <class Params, class Problem>
std::string RequestBody(const Params& parameters, const Problem& problem) {
  std::string out = "{";
  json::AppendStringText(out, ProblemKey(problem));
  out += ':';
  AppendProblem(out, problem);
  out += ',';
  json::AppendStringText(out, Params::kKey);
  out += ':';
  out += ParametersObject(parameters).Dump(false);
  out += '}';
  return out;
}

// ---- sizes of the values of a reply -------------------------------------------------

void CheckFinite(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("constant must be a finite number");
}

// ---- reading an answer ------------------------------------------------------------------

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The leading number of a text as the standard conversions read it: blanks,
// one sign, the longest run of digits; the rest is ignored.
struct LeadingNumber {
  bool digits = false;
  bool negative = false;
  bool overflow = false;  // beyond the unsigned 64-bit range
  std::uint64_t magnitude = 0;
};

LeadingNumber ReadLeadingNumber(std::string_view text) {
  LeadingNumber number;
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.negative = text[i++] == '-';
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    number.digits = true;
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      number.overflow = true;
    } else {
      number.magnitude = number.magnitude * 10 + digit;
    }
  }
  return number;
}

std::int64_t TimeValue(const rapidjson::Value& object, const char* name) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd()) return 0;
  const rapidjson::Value& value = member->value;
  if (value.IsInt()) return value.GetInt();
  if (!value.IsString()) return 0;
  const LeadingNumber number =
      ReadLeadingNumber(std::string_view(value.GetString(), value.GetStringLength()));
  if (!number.digits) throw std::invalid_argument("stoi");
  const std::uint64_t limit = number.negative ? 2147483648ULL : 2147483647ULL;
  if (number.overflow || number.magnitude > limit) throw std::out_of_range("stoi");
  const auto magnitude = static_cast<std::int64_t>(number.magnitude);
  return number.negative ? -magnitude : magnitude;
}

const rapidjson::Value* ObjectMember(const rapidjson::Value& object, const char* name) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsObject()) return nullptr;
  return &member->value;
}

void CheckObject(const rapidjson::Value& response) {
  if (!response.IsObject()) throw FujitsuDAError("response json is not in the object form.", 0);
}

std::vector<int> ConfigurationValues(const rapidjson::Value& configuration,
                                     std::size_t num_variables) {
  std::vector<int> values(num_variables, 0);
  // From the last member to the first: of two members naming one variable,
  // the first in the document decides.
  for (auto member = configuration.MemberEnd(); member != configuration.MemberBegin();) {
    --member;
    if (!member->value.IsBool()) continue;
    const std::string_view name(member->name.GetString(), member->name.GetStringLength());
    const LeadingNumber number = ReadLeadingNumber(name);
    if (!number.digits) throw std::invalid_argument("stoul");
    if (number.overflow) throw std::out_of_range("stoul");
    const bool beyond = (number.negative && number.magnitude != 0) ||
                        number.magnitude >= num_variables;
    if (beyond) {
      throw FujitsuDAError("QuboResponse[\"configuration\"] names the variable " +
                               std::string(name) + " of a problem of " +
                               std::to_string(num_variables) + " variables.",
                           0);
    }
    values[number.magnitude] = member->value.GetBool() ? 1 : 0;
  }
  return values;
}

std::size_t Frequency(const rapidjson::Value& value) {
  const double frequency = std::trunc(value.GetDouble());
  if (!(value.GetDouble() >= 0.0) || !(frequency <= 2147483647.0)) {
    throw FujitsuDAError("QuboResponse[\"frequency\"] is not a count from 0 to 2147483647.", 0);
  }
  return static_cast<std::size_t>(frequency);
}

void ReadSolutions(const rapidjson::Value& response, double offset, std::size_t num_variables,
                   std::vector<ClientSolution<double>>& solutions) {
  const rapidjson::Value* qubo_solution = ObjectMember(response, "qubo_solution");
  if (qubo_solution == nullptr) return;
  const auto gate = qubo_solution->FindMember("result_status");
  if (gate == qubo_solution->MemberEnd() || !gate->value.IsTrue()) return;
  const auto list = qubo_solution->FindMember("solutions");
  if (list == qubo_solution->MemberEnd()) {
    throw std::invalid_argument(
        "QuboResponse[\"qubo_solution\"] does not have \"solutions\" key.");
  }
  if (!list->value.IsArray()) {
    throw std::invalid_argument(
        "QuboResponse[\"qubo_solution\"][\"solutions\"] is not in the array form.");
  }
  solutions.reserve(list->value.Size());
  for (const rapidjson::Value& element : list->value.GetArray()) {
    if (!element.IsObject()) {
      throw FujitsuDAError("QuboResponse[\"qubo_solution\"][\"solutions\"] holds an element "
                           "that is not an object.",
                           0);
    }
    const auto energy = element.FindMember("energy");
    if (energy == element.MemberEnd() || !energy->value.IsNumber()) {
      throw std::invalid_argument("QuboResponse[\"energy\"] is missing");
    }
    const auto frequency = element.FindMember("frequency");
    if (frequency == element.MemberEnd() || !frequency->value.IsNumber()) {
      throw std::invalid_argument("QuboResponse[\"frequency\"] is missing");
    }
    const rapidjson::Value* configuration = ObjectMember(element, "configuration");
    if (configuration == nullptr) {
      throw std::invalid_argument("QuboResponse[\"configuration\"] is missing");
    }
    ClientSolution<double> solution;
    solution.values = ConfigurationValues(*configuration, num_variables);
    solution.energy = energy->value.GetDouble() + offset;
    solution.frequency = Frequency(frequency->value);
    solutions.push_back(std::move(solution));
  }
}

void ReadTiming(const rapidjson::Value& response, TimingFigures& timing) {
  const auto qubo_solution = response.FindMember("qubo_solution");
  if (qubo_solution == response.MemberEnd()) {
    throw std::invalid_argument("QuboResponse does not have \"qubo_solution\" key.");
  }
  if (!qubo_solution->value.IsObject()) {
    throw std::invalid_argument("QuboResponse[\"qubo_solution\"] is not in the object form.");
  }
  const rapidjson::Value* times = ObjectMember(qubo_solution->value, "timing");
  if (times == nullptr) return;
  timing.cpu_time = TimeValue(*times, "cpu_time");
  timing.queue_time = TimeValue(*times, "queue_time");
  timing.solve_time = TimeValue(*times, "solve_time");
  timing.total_elapsed_time = TimeValue(*times, "total_elapsed_time");
  if (const rapidjson::Value* detailed = ObjectMember(*times, "detailed")) {
    timing.anneal_time = TimeValue(*detailed, "anneal_time");
  }
}

ResponseStatus ReadStatus(const rapidjson::Value& response) {
  if (!response.HasMember("status")) {
    throw std::invalid_argument("QuboResponse does not have \"status\" key.");
  }
  const std::string text = TextMember(response, "status");
  if (text == "Done") return ResponseStatus::kDone;
  if (text == "Deleted") return ResponseStatus::kDeleted;
  throw std::invalid_argument("QuboResponse[\"status\"] has neither Done nor Delete; " + text);
}

}  // namespace

void ParseResponse(const rapidjson::Value& response, double offset, std::size_t num_variables,
                   ResultBase<ClientSolution<double>>& solutions, TimingFigures& timing,
                   ResultFields& fields) {
  CheckObject(response);
  ReadSolutions(response, offset, num_variables, solutions.solutions);
  ReadTiming(response, timing);
  fields.status = ReadStatus(response);
  if (const rapidjson::Value* echoed = ObjectMember(response, "solver_input_parameters")) {
    for (const auto& member : echoed->GetObject()) {
      if (!member.value.IsString()) continue;
      fields.solver_input_parameters.emplace(
          std::string(member.name.GetString(), member.name.GetStringLength()),
          std::string(member.value.GetString(), member.value.GetStringLength()));
    }
  }
}

// ---- the client ----------------------------------------------------------------------------

template <class Params, int G>
void FujitsuClient<Params, G>::set_url(const std::string& url) {
  if (url.empty()) throw std::invalid_argument("url is empty.");
  url_ = url;
}

template <class Params, int G>
void FujitsuClient<Params, G>::set_token(const std::string& token) {
  if (token.empty()) throw std::invalid_argument("token is not provided.");
  token_ = token;
}

template <class Params, int G>
std::string FujitsuClient<Params, G>::MakeRequestBody(const Poly<Binary, double>& poly) const {
  return RequestBody(parameters, poly);
}
template <class Params, int G>
std::string FujitsuClient<Params, G>::MakeRequestBody(
    const Poly<Binary, std::int32_t>& poly) const {
  return RequestBody(parameters, poly);
}
template <class Params, int G>
std::string FujitsuClient<Params, G>::MakeRequestBody(const QuboMatrix<double>& matrix) const {
  return RequestBody(parameters, matrix);
}
template <class Params, int G>
std::string FujitsuClient<Params, G>::MakeRequestBody(
    const QuboMatrix<std::int32_t>& matrix) const {
  return RequestBody(parameters, matrix);
}

template <class Params, int G>
rapidjson::Document FujitsuClient<Params, G>::Exchange(std::string body) const {
  const Body shared = std::make_shared<const std::string>(std::move(body));
  const fujitsu::Endpoint endpoint{url_, proxy_.value_or(std::string()), token_};
  if constexpr (GenerationTraits::kJobs) {
    const JobProtocol<DAErrors> protocol(kDA2Jobs, endpoint, write_request_data_,
                                         write_response_data_);
    return protocol.Solve(shared);
  } else {
    const fujitsu::Exchange<DAErrors> exchange(
        endpoint,
        Headers{{"Accept", "application/json"}, {GenerationTraits::kApiKeyHeader, token_}},
        kHealthPath);
    const auto http = exchange.NewHttp();
    exchange.HealthCheck(http);
    const std::string request_dump = write_request_data_.value_or(std::string());
    if (!request_dump.empty()) WriteFile(request_dump, *shared);
    const std::string reply = exchange.PostWithResends(http, GenerationTraits::kSolvePath, shared);
    const std::string response_dump = write_response_data_.value_or(std::string());
    if (!response_dump.empty()) WriteFileOrWarn(response_dump, reply);
    return exchange.Parse(reply);
  }
}

template <class Params, int G>
template <class Problem>
typename FujitsuClient<Params, G>::Result FujitsuClient<Params, G>::Solve(const Problem& problem,
                                                                          double offset,
                                                                          bool spins) const {
  CheckFinite(offset);
  const rapidjson::Document reply = Exchange(MakeRequestBody(problem));
  Result result;
  TimingFigures timing;
  ParseResponse(reply, offset, VariableCount(problem), result, timing, result);
  result.timing = Timing<FujitsuClient>(timing);
  if (spins) {
    for (auto& solution : result.solutions) {
      std::replace(solution.values.begin(), solution.values.end(), 0, -1);
    }
  }
  return result;
}

template <class Params, int G>
typename FujitsuClient<Params, G>::Result FujitsuClient<Params, G>::SolveImpl(
    const Poly<Binary, double>& poly, double offset) const {
  return Solve(poly, offset, false);
}
template <class Params, int G>
typename FujitsuClient<Params, G>::Result FujitsuClient<Params, G>::SolveImpl(
    const Poly<Binary, std::int32_t>& poly, double offset) const {
  return Solve(poly, offset, false);
}
template <class Params, int G>
typename FujitsuClient<Params, G>::Result FujitsuClient<Params, G>::SolveImpl(
    const Poly<Ising, double>& poly) const {
  return Solve(poly.ToBinary(true), 0.0, true);
}
template <class Params, int G>
typename FujitsuClient<Params, G>::Result FujitsuClient<Params, G>::SolveImpl(
    const Poly<Ising, std::int32_t>& poly) const {
  return Solve(poly.ToBinary(true), 0.0, true);
}
template <class Params, int G>
typename FujitsuClient<Params, G>::Result FujitsuClient<Params, G>::SolveImpl(
    const QuboMatrix<double>& matrix, double constant) const {
  return Solve(matrix, constant, false);
}
template <class Params, int G>
typename FujitsuClient<Params, G>::Result FujitsuClient<Params, G>::SolveImpl(
    const QuboMatrix<std::int32_t>& matrix, double constant) const {
  return Solve(matrix, constant, false);
}
template <class Params, int G>
typename FujitsuClient<Params, G>::Result FujitsuClient<Params, G>::SolveImpl(
    const IsingMatrix<double>& matrix, double constant) const {
  CheckFinite(constant);
  const auto [binary, offset] = ToBinaryMatrix(matrix, constant);
  return Solve(binary, offset, true);
}
template <class Params, int G>
typename FujitsuClient<Params, G>::Result FujitsuClient<Params, G>::SolveImpl(
    const IsingMatrix<std::int32_t>& matrix, std::int32_t constant) const {
  const auto [binary, offset] = ToBinaryMatrix(matrix, constant);
  return Solve(binary, static_cast<double>(offset), true);
}

#define LIBSORN_FUJITSU_DEFINE(P, G) template class FujitsuClient<P, G>;
LIBSORN_FUJITSU_CLIENTS(LIBSORN_FUJITSU_DEFINE)
#undef LIBSORN_FUJITSU_DEFINE

template class Exchange<DAErrors>;
template class JobProtocol<DAErrors>;

}  // namespace libsorn::client::fujitsu
