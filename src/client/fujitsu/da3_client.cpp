/*
 * Sends a binary polynomial to the service as a job and turns the JSON reply into a typed result.
 * The SolveImpl overloads first reduce Ising and matrix input to a binary polynomial, then meet in
 * Solve, which builds the body, runs it through JobProtocol with the kDA3Jobs settings and passes
 * the reply to ParseResponse. For Ising input Solve finally maps the returned bits back to spins.
 * The explicit instantiations at the end make these template bodies available to other translation
 * units.
 */
#include "client/fujitsu/da3_client.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "client/fujitsu/fujitsu_body.hpp"
#include "client/fujitsu/fujitsu_client.hpp"
#include "client/fujitsu/fujitsu_response.hpp"
#include "client/fujitsu/job_protocol_impl.hpp"
#include "client/problem.hpp"
#include "client/utility/json_member.hpp"

namespace libsorn::client::fujitsu {

namespace {

// Designated initializers must follow the member order of JobProtocolSettings, so reordering that
// struct breaks this table. The final status text is the same "Deleted" that ParseResponse maps to
// kDeleted; change both together.
constexpr JobProtocolSettings kDA3Jobs{
    .api_key_header = "X-Api-Key",
    .health_path = kHealthPath,
    .submit_path = "/v3/async/qubo/solve",
    .result_path = "/v3/async/jobs/result/",
    .list_path = "/v3/async/jobs",
    .final_status = "Deleted",
    .exceeded_message = "Exceeded the maximum number of retries in POST /async/qubo/solve.",
    .delete_failed_message = "Failed to delete a job.",
    .health = HealthCheckPolicy::kSubmissionPhase,
    .final_rule = FinalReplyRule::kMessageMember,
    .delete_content_type_json = true};

// The object test comes first because a member lookup in rapidjson requires an object. An array
// element such as 5 therefore gives an empty optional.
std::optional<double> OptionalNumber(const rapidjson::Value& object, const char* name) {
  return object.IsObject() ? utility::json::GetMemberOr(object, name, std::optional<double>())
                           : std::nullopt;
}

// "qubo_solution" with "result_status" true, else nullptr.
const rapidjson::Value* ResultSolution(const rapidjson::Value& reply) {
  const rapidjson::Value* qubo_solution = ObjectMember(reply, "qubo_solution");
  if (qubo_solution == nullptr) return nullptr;
  const auto gate = qubo_solution->FindMember("result_status");
  // IsTrue accepts only the JSON boolean: a missing member, 1 or the string "true" all give
  // nullptr.
  return gate != qubo_solution->MemberEnd() && gate->value.IsTrue() ? qubo_solution : nullptr;
}

}  // namespace

namespace {

// {"fujitsuDA3":<parameters>,"binary_polynomial":{"terms":[{"c":..,"p":[..]},..]}}
template <class Params, class C>
std::string PlainBody(const Params& parameters, const Poly<Binary, C>& poly) {
  std::string out = "{\"fujitsuDA3\":" + ParametersObject(parameters).Dump(false) +
                    ",\"binary_polynomial\":";
  // AppendProblem writes the whole {"terms":[..]} value, so only the outer object is left to
  // close.
  AppendProblem(out, poly, kShortTermKeys);
  out += '}';
  return out;
}

}  // namespace

// The two overloads keep the coefficient type up to PlainBody, so 32-bit integer coefficients are
// not widened to double on the way.
template <class Params>
std::string FujitsuDA3Client<Params>::MakeRequestBody(const Poly<Binary, double>& poly) const {
  return PlainBody(parameters, poly);
}
template <class Params>
std::string FujitsuDA3Client<Params>::MakeRequestBody(
    const Poly<Binary, std::int32_t>& poly) const {
  return PlainBody(parameters, poly);
}

// The order of checks decides which error a bad reply raises: the reply must be an object before
// any member lookup, and whatever ReadSolutions throws comes ahead of the messages about
// "qubo_solution" and "status".
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::ParseResponse(
    const rapidjson::Value& reply, std::size_t num_variables) {
  CheckObject<FujitsuDA3Error>(reply);
  Result result;
  ReadSolutions<FujitsuDA3Error>(reply, 0.0, num_variables, result.solutions);

  const auto qubo_solution = reply.FindMember("qubo_solution");
  if (qubo_solution == reply.MemberEnd()) {
    throw std::invalid_argument("QuboResponse does not have \"qubo_solution\" key.");
  }
  if (!qubo_solution->value.IsObject()) {
    throw std::invalid_argument("QuboResponse[\"qubo_solution\"] is not in the object form.");
  }
  // Timing is optional here: without a "timing" object both times keep their default of 0.
  if (const rapidjson::Value* times = ObjectMember(qubo_solution->value, "timing")) {
    result.timing.solve_time = TimeValue(*times, "solve_time");
    result.timing.total_elapsed_time = TimeValue(*times, "total_elapsed_time");
  }

  // Tested separately so that a missing status gets its own message. Any text other than the two
  // below, say "Running", throws, since this function expects a finished job.
  if (!reply.HasMember("status")) {
    throw std::invalid_argument("QuboResponse does not have \"status\" key");
  }
  const std::string status = TextMember(reply, "status");
  if (status == "Done") {
    result.status = ResponseStatus::kDone;
  } else if (status == "Deleted") {
    result.status = ResponseStatus::kDeleted;
  } else {
    throw std::invalid_argument("QuboResponse[\"status\"] has neither Done nor Deleted: " +
                                status);
  }

  // Without a true "result_status", penalty_energy and progress both stay empty. Otherwise one
  // entry is pushed per element of "solutions", empty where the element has no penalty energy, so
  // positions match the reply's array.
  if (const rapidjson::Value* solved = ResultSolution(reply)) {
    for (const rapidjson::Value& element : (*solved)["solutions"].GetArray()) {
      result.penalty_energy.push_back(OptionalNumber(element, "penalty_energy"));
    }
    // A missing or non-array "progress" is skipped, but a present one must be complete: {"time":2}
    // throws for its energy, and an element that is no object fails the same test. Only
    // penalty_energy may be absent.
    const auto progress = solved->FindMember("progress");
    if (progress != solved->MemberEnd() && progress->value.IsArray()) {
      for (const rapidjson::Value& element : progress->value.GetArray()) {
        DA3Progress step{OptionalNumber(element, "energy"),
                         OptionalNumber(element, "penalty_energy"),
                         OptionalNumber(element, "time")};
        if (!step.energy) {
          throw std::invalid_argument("\"energy\" is missing from an element in the progress array.");
        }
        if (!step.time) {
          throw std::invalid_argument("\"time\" is missing from an element in the progress array.");
        }
        result.progress.push_back(step);
      }
    }
  }
  return result;
}

// The body and the variable count come from the same binary polynomial, so the solutions are read
// at the size that was sent. The protocol object is built anew on each call from the current
// connection settings, with an unset proxy passed as an empty string.
template <class Params>
template <class C>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::Solve(
    const Poly<Binary, C>& poly, bool spins) const {
  const Body body = std::make_shared<const std::string>(MakeRequestBody(poly));
  const JobProtocol<DA3Errors> protocol(
      kDA3Jobs, Endpoint{url_, proxy_.value_or(std::string()), token_}, write_request_data_,
      write_response_data_);
  const rapidjson::Document reply = protocol.Solve(body);
  Result result = ParseResponse(reply, VariableCount(poly));
  if (spins) {
    for (auto& solution : result.solutions) {
      // Inverts s = 2q - 1: bit 0 is spin -1 and bit 1 is already spin 1, so {0,1,1} becomes
      // {-1,1,1}. Energies are left as parsed.
      std::replace(solution.values.begin(), solution.values.end(), 0, -1);
    }
  }
  return result;
}

template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::SolveImpl(
    const Poly<Binary, double>& poly) const {
  return Solve(poly, false);
}
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::SolveImpl(
    const Poly<Binary, std::int32_t>& poly) const {
  return Solve(poly, false);
}
// The true flag has to accompany the conversion to binary; with false the caller would get bits
// for a problem stated in spins.
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::SolveImpl(
    const Poly<Ising, double>& poly) const {
  return Solve(poly.ToBinary(true), true);
}
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::SolveImpl(
    const Poly<Ising, std::int32_t>& poly) const {
  return Solve(poly.ToBinary(true), true);
}

namespace {

// A matrix travels as its polynomial with the constant as a term.
template <class C>
Poly<Binary, C> MatrixPoly(const QuboMatrix<C>& matrix, C constant) {
  // JSON has no notation for NaN or infinity, so such a constant is refused before a body is
  // built. Integers need no test, and matrix entries are not tested here.
  if constexpr (std::is_floating_point_v<C>) {
    if (!std::isfinite(constant)) throw std::invalid_argument("constant must be a finite number");
  }
  Poly<Binary, C> poly = ToPoly(matrix);
  poly += constant;
  return poly;
}

}  // namespace

template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::SolveImpl(
    const QuboMatrix<double>& matrix, double constant) const {
  return Solve(MatrixPoly(matrix, constant), false);
}
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::SolveImpl(
    const QuboMatrix<std::int32_t>& matrix, std::int32_t constant) const {
  return Solve(MatrixPoly(matrix, constant), false);
}
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::SolveImpl(
    const IsingMatrix<double>& matrix, double constant) const {
  // The change of variables moves the constant too: with s = 2q - 1, a term 3s becomes 6q - 3. The
  // returned offset must therefore be sent in place of `constant`.
  const auto [binary, offset] = ToBinaryMatrix(matrix, constant);
  return Solve(MatrixPoly(binary, offset), true);
}
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::SolveImpl(
    const IsingMatrix<std::int32_t>& matrix, std::int32_t constant) const {
  const auto [binary, offset] = ToBinaryMatrix(matrix, constant);
  return Solve(MatrixPoly(binary, offset), true);
}

// The member bodies live in this source file, so a client with another parameter type needs its
// own instantiation here. The two protocol templates are instantiated for DA3Errors alongside it.
template class FujitsuDA3Client<DA3SolverClientParameters>;
template class JobProtocol<DA3Errors>;
template class Exchange<DA3Errors>;

}  // namespace libsorn::client::fujitsu
