/*
 * Turns a quadratic problem into a JSON request, has the Digital Annealer service solve it and
 * turns the reply into solutions, timing and status. Each SolveImpl overload brings its problem to
 * binary form and hands it to Solve, which builds the body, passes it through Exchange and lets
 * ParseResponse fill the result. Exchange picks the synchronous POST or the job protocol at
 * compile time from the generation. Ising callers get their values mapped back to spins as the
 * last step. The explicit instantiations at the end provide the code for all the client kinds.
 */
#include "client/fujitsu/fujitsu_client.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "client/http_client.hpp"
#include "client/problem.hpp"
#include "client/fujitsu/fujitsu_body.hpp"
#include "client/fujitsu/fujitsu_response.hpp"
#include "client/fujitsu/job_protocol_impl.hpp"
#include "client/utility/endpoint_variable.hpp"
#include "client/utility/json.hpp"

namespace libsorn::client::fujitsu {

namespace json = utility::json;

// A URL equal to kDefaultUrl counts as not chosen, so the address then comes from the environment
// variable, even if the caller set that same text explicitly.
std::optional<std::string> RequestUrl(const std::string& url) {
  if (url != kDefaultUrl) return url;
  return EndpointFromEnvironment(kUrlVariable);
}

namespace {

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

// The argument only selects the overload by its type. The key has to match the shape AppendProblem
// writes for that type: "terms" for a polynomial, "qubo" for a matrix.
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
  // For a polynomial the result is {"binary_polynomial":{"terms":[..]},"<Params::kKey>":{..}}. The
  // braces, colons and comma are placed by hand, so the order of these appends is the JSON syntax.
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
  // The offset is added to the energies, so a NaN or an infinity here would spoil them all.
  if (!std::isfinite(value)) throw std::invalid_argument("constant must be a finite number");
}

// A missing or non-object "qubo_solution" is an error, whereas figures that are not there leave
// the zeros of TimingFigures in place.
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
  timing.cpu_time = TimeValue<FujitsuDAError>(*times, "cpu_time");
  timing.queue_time = TimeValue<FujitsuDAError>(*times, "queue_time");
  timing.solve_time = TimeValue<FujitsuDAError>(*times, "solve_time");
  timing.total_elapsed_time = TimeValue<FujitsuDAError>(*times, "total_elapsed_time");
  // The annealing time sits one level deeper than the others, and without "detailed" it stays 0.
  if (const rapidjson::Value* detailed = ObjectMember(*times, "detailed")) {
    timing.anneal_time = TimeValue<FujitsuDAError>(*detailed, "anneal_time");
  }
}

// Presence is tested first because TextMember returns "" both for an absent member and for one
// that is not a string. A status such as 5 therefore reaches the last throw, with nothing after
// the semicolon.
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

// CheckObject comes first because the later steps look up members, which rapidjson allows only on
// an object. The outputs are filled step by step, so an exception can leave them half written;
// Solve passes locals that are dropped in that case.
void ParseResponse(const rapidjson::Value& response, double offset, std::size_t num_variables,
                   ResultBase<ClientSolution<double>>& solutions, TimingFigures& timing,
                   ResultFields& fields) {
  CheckObject<FujitsuDAError>(response);
  ReadSolutions<FujitsuDAError>(response, offset, num_variables, solutions.solutions);
  ReadTiming(response, timing);
  fields.status = ReadStatus(response);
  if (const rapidjson::Value* echoed = ObjectMember(response, "solver_input_parameters")) {
    for (const auto& member : echoed->GetObject()) {
      // Echoed parameters that are not strings are left out of the map.
      if (!member.value.IsString()) continue;
      // The explicit lengths keep text with embedded null characters whole. With a repeated name
      // emplace keeps the first value.
      fields.solver_input_parameters.emplace(
          std::string(member.name.GetString(), member.name.GetStringLength()),
          std::string(member.value.GetString(), member.value.GetStringLength()));
    }
  }
}

// ---- the client ----------------------------------------------------------------------------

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
  // The body becomes one immutable shared string, so sending it again needs no second copy of a
  // possibly large text.
  const Body shared = std::make_shared<const std::string>(std::move(body));
  const fujitsu::Endpoint endpoint{this->template RequestUrl<FujitsuDAError>(),
                                   proxy_.value_or(std::string()), token_};
  // This must be if constexpr: Generation<1> has no kSolvePath, so the other branch would not
  // compile for the job kinds.
  if constexpr (GenerationTraits::kJobs) {
    const JobProtocol<DAErrors> protocol(kDA2Jobs, endpoint, write_request_data_,
                                         write_response_data_);
    return protocol.Solve(shared);
  } else {
    // The namespace is spelled out because plain Exchange names this member function here.
    const fujitsu::Exchange<DAErrors> exchange(
        endpoint,
        Headers{{"Accept", "application/json"}, {GenerationTraits::kApiKeyHeader, token_}},
        kHealthPath);
    const auto http = exchange.NewHttp();
    exchange.HealthCheck(http);
    // The dump is written before the POST, so the request text is on disk even when the exchange
    // then fails. An unset or empty path means no dump.
    const std::string request_dump = write_request_data_.value_or(std::string());
    if (!request_dump.empty()) WriteFile(request_dump, *shared);
    std::string reply = exchange.PostWithResends(http, GenerationTraits::kSolvePath, shared);
    // The reply has to be dumped before Parse, which takes the string over by move; this also
    // covers a reply that cannot be parsed.
    const std::string response_dump = write_response_data_.value_or(std::string());
    if (!response_dump.empty()) WriteFileOrWarn(response_dump, reply);
    return exchange.Parse(std::move(reply));
  }
}

// The common path of all SolveImpl overloads. `offset` goes onto the energies and is not part of
// the request; `spins` tells that the problem was Ising before conversion.
template <class Params, int G>
template <class Problem>
typename FujitsuClient<Params, G>::Result FujitsuClient<Params, G>::Solve(const Problem& problem,
                                                                          double offset,
                                                                          bool spins) const {
  // Checked before the exchange, so a bad constant costs no request.
  CheckFinite(offset);
  const rapidjson::Document reply = Exchange(MakeRequestBody(problem));
  Result result;
  TimingFigures timing;
  // The result is passed twice because it derives from both the solutions base and ResultFields.
  // TimingFigures does not depend on the client type, which lets ParseResponse be an ordinary
  // function.
  ParseResponse(reply, offset, VariableCount(problem), result, timing, result);
  result.timing = Timing<FujitsuClient>(timing);
  if (spins) {
    for (auto& solution : result.solutions) {
      // With s = 2q - 1, q = 0 is spin -1 and q = 1 is spin 1, so only zeros change: 1,0,1 becomes
      // 1,-1,1. The energies are not touched.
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
  // No separate offset is handed on here, unlike for Ising matrices; the last argument asks for
  // spins in the result.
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
  // The constant is checked before it is merged into the converted offset. Solve checks that
  // offset again, since large finite numbers can still add up to infinity.
  CheckFinite(constant);
  // Substituting s = 2q - 1 leaves a constant that a matrix has no place for: 3s + 5 becomes 6q +
  // 2, and the 2 travels as the offset.
  const auto [binary, offset] = ToBinaryMatrix(matrix, constant);
  return Solve(binary, offset, true);
}
template <class Params, int G>
typename FujitsuClient<Params, G>::Result FujitsuClient<Params, G>::SolveImpl(
    const IsingMatrix<std::int32_t>& matrix, std::int32_t constant) const {
  // An integer constant cannot be NaN or infinite, so nothing needs checking before the
  // conversion.
  const auto [binary, offset] = ToBinaryMatrix(matrix, constant);
  return Solve(binary, static_cast<double>(offset), true);
}

// The header declares these classes extern template and the member bodies are only here, so a new
// kind must be added to LIBSORN_FUJITSU_CLIENTS or its users will not link.
#define LIBSORN_FUJITSU_DEFINE(P, G) template class FujitsuClient<P, G>;
LIBSORN_FUJITSU_CLIENTS(LIBSORN_FUJITSU_DEFINE)
#undef LIBSORN_FUJITSU_DEFINE

template class Exchange<DAErrors>;
template class JobProtocol<DAErrors>;

}  // namespace libsorn::client::fujitsu
