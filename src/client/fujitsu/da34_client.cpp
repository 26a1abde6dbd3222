/*
 * Turns polynomials, matrices and constraint terms into the JSON body of a Digital Annealer job,
 * has the job protocol carry it out and reads the final reply into a result. The SolveImpl
 * overloads first bring their input to polynomial form, then go through Solve, or through
 * SolveWith when there are constraint terms. Both build a body and hand it to Run with the number
 * of variables sent, which ParseResponse needs to size the solutions. Ising problems are sent in
 * binary variables, and Run turns the values back into spins at the end. The Traits class decides
 * where the two generations differ.
 */
#include "client/fujitsu/da34_client.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "client/fujitsu/da34_constraints.hpp"
#include "client/fujitsu/fujitsu_body.hpp"
#include "client/fujitsu/fujitsu_client.hpp"
#include "client/fujitsu/fujitsu_response.hpp"
#include "client/fujitsu/job_protocol_impl.hpp"
#include "client/problem.hpp"
#include "client/utility/endpoint_variable.hpp"
#include "client/utility/json_member.hpp"

namespace libsorn::client::fujitsu {

namespace {

// The job settings of a generation, its paths under "/v3" or "/v4".
#define LIBSORN_DA34_JOBS(VERSION)                                                          \
  JobProtocolSettings {                                                                   \
    .api_key_header = "X-Api-Key", .health_path = kHealthPath,                            \
    .submit_path = "/" VERSION "/async/qubo/solve",                                       \
    .result_path = "/" VERSION "/async/jobs/result/", .list_path = "/" VERSION "/async/jobs", \
    .final_status = "Deleted",                                                            \
    .exceeded_message = "Exceeded the maximum number of retries in POST /async/qubo/solve.", \
    .delete_failed_message = "Failed to delete a job.",                                   \
    .health = HealthCheckPolicy::kSubmissionPhase, .final_rule = FinalReplyRule::kMessageMember, \
    .delete_content_type_json = true                                                      \
  }

// An element that is not an object gives nullopt here, because RapidJSON looks up members on
// objects only.
std::optional<double> OptionalNumber(const rapidjson::Value& object, const char* name) {
  return object.IsObject() ? utility::json::GetMemberOr(object, name, std::optional<double>())
                           : std::nullopt;
}

// "qubo_solution" with "result_status" true, else nullptr.
const rapidjson::Value* ResultSolution(const rapidjson::Value& reply) {
  const rapidjson::Value* qubo_solution = ObjectMember(reply, "qubo_solution");
  if (qubo_solution == nullptr) return nullptr;
  // Only the JSON literal true opens the gate; a missing member, 1 or "true" gives nullptr, and
  // the caller then leaves penalty energies and progress empty.
  const auto gate = qubo_solution->FindMember("result_status");
  return gate != qubo_solution->MemberEnd() && gate->value.IsTrue() ? qubo_solution : nullptr;
}

}  // namespace

namespace {

// {"fujitsuDA3":<parameters>,"binary_polynomial":{"terms":[{"c":..,"p":[..]},..]}}
template <class Params, class C>
std::string PlainBody(const Params& parameters, const Poly<Binary, C>& poly) {
  // The parameters come first under Params::kKey, which is "fujitsuDA3" for both generations, and
  // the polynomial follows in the same object.
  std::string out = std::string("{\"") + Params::kKey + "\":" + ParametersObject(parameters).Dump(false) +
                    ",\"binary_polynomial\":";
  AppendProblem(out, poly, kShortTermKeys);
  out += '}';
  return out;
}

}  // namespace

template <class Traits>
std::string FujitsuDA34Client<Traits>::MakeRequestBody(const Poly<Binary, double>& poly) const {
  return PlainBody(parameters, poly);
}
template <class Traits>
std::string FujitsuDA34Client<Traits>::MakeRequestBody(
    const Poly<Binary, std::int32_t>& poly) const {
  return PlainBody(parameters, poly);
}

// Reads the reply in a fixed order: solutions, timing, status, then penalty energies and progress.
// A reply with several defects is therefore reported by the first check it fails. Nothing partial
// is returned, since every failed check throws.
template <class Traits>
typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::ParseResponse(
    const rapidjson::Value& reply, std::size_t num_variables) {
  CheckObject<typename Traits::Errors::Error>(reply);
  Result result;
  ReadSolutions<typename Traits::Errors::Error>(reply, 0.0, num_variables, result.solutions);

  // The iterator is used again below for the timing, so presence and object form are settled here
  // first.
  const auto qubo_solution = reply.FindMember("qubo_solution");
  if (qubo_solution == reply.MemberEnd()) {
    throw std::invalid_argument("QuboResponse does not have \"qubo_solution\" key.");
  }
  if (!qubo_solution->value.IsObject()) {
    throw std::invalid_argument("QuboResponse[\"qubo_solution\"] is not in the object form.");
  }
  // Timing is optional: without the object both times keep their initial 0.
  if (const rapidjson::Value* times = ObjectMember(qubo_solution->value, "timing")) {
    using Error = typename Traits::Errors::Error;
    result.timing.solve_time = TimeValue<Error>(*times, "solve_time");
    result.timing.total_elapsed_time = TimeValue<Error>(*times, "total_elapsed_time");
  }

  if (!reply.HasMember("status")) {
    throw std::invalid_argument("QuboResponse does not have \"status\" key");
  }
  const std::string status = TextMember(reply, "status");
  // A deleted job is a normal outcome here and is told through result.status; any other text, a
  // still running state included, throws with that text in the message.
  if (status == "Done") {
    result.status = ResponseStatus::kDone;
  } else if (status == "Deleted") {
    result.status = ResponseStatus::kDeleted;
  } else {
    throw std::invalid_argument("QuboResponse[\"status\"] has neither Done nor Deleted: " +
                                status);
  }

  if (const rapidjson::Value* solved = ResultSolution(reply)) {
    // Operator[] and GetArray require "solutions" to be present as an array. One entry is pushed
    // per element, nullopt where the number is absent, so the positions match those of the array.
    for (const rapidjson::Value& element : (*solved)["solutions"].GetArray()) {
      result.penalty_energy.push_back(OptionalNumber(element, "penalty_energy"));
    }
    // An absent "progress", or one that is not an array, leaves result.progress empty without an
    // error.
    const auto progress = solved->FindMember("progress");
    if (progress != solved->MemberEnd() && progress->value.IsArray()) {
      for (const rapidjson::Value& element : progress->value.GetArray()) {
        Progress step{OptionalNumber(element, "energy"),
                         OptionalNumber(element, "penalty_energy"),
                         OptionalNumber(element, "time")};
        // Energy and time are required in each step while penalty_energy may be missing, so one
        // incomplete step fails the whole reply.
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

// The shared last stretch of every solve. `num_variables` must belong to the same problem as
// `text`, because the reply is read against it.
template <class Traits>
typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::Run(
    const std::string& text, std::size_t num_variables, bool spins) const {
  const Body body = std::make_shared<const std::string>(text);
  // RequestUrl throws while the endpoint is being built if no service is named, so Solve is not
  // reached. An unset proxy is passed as the empty text, which means none.
  const JobProtocol<typename Traits::Errors> protocol(
      Traits::kJobs,
      Endpoint{this->template RequestUrl<typename Traits::Errors::Error>(),
               this->proxy_.value_or(std::string()), this->token_},
      this->write_request_data_, this->write_response_data_);
  const rapidjson::Document reply = protocol.Solve(body);
  Result result = ParseResponse(reply, num_variables);
  if (spins) {
    // A binary 0 stands for spin -1 and a 1 for spin +1, so the values 1, 0, 1 become 1, -1, 1.
    // Only the values change; the energies stay as read.
    for (auto& solution : result.solutions) {
      std::replace(solution.values.begin(), solution.values.end(), 0, -1);
    }
  }
  return result;
}

// The path without constraint terms. `spins` says that the caller converted an Ising problem,
// which the binary polynomial itself no longer shows.
template <class Traits>
template <class C>
typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::Solve(
    const Poly<Binary, C>& poly, bool spins) const {
  return Run(MakeRequestBody(poly), VariableCount(poly), spins);
}

// Builds the body in stages: one-hot groups go into the parameters, the remaining constraints are
// split into a penalty and inequalities, and the objective is written with or beside that penalty.
// `count`, when given, receives the number of variables the reply is to be read with.
template <class Traits>
template <class K, class C, class CC, class W>
std::string FujitsuDA34Client<Traits>::MakeRequestBody(
    const Poly<K, C>& objective, std::vector<ConstraintTerm<K, CC, W>>& terms,
    std::size_t* count) const {
  // The objective's type must be that of the constraint coefficients or of the weights: a double
  // objective over int32 constraints passes through its double weights.
  static_assert(std::is_same_v<C, CC> || std::is_same_v<C, W>);
  json::Object params = ParametersObject(parameters);
  std::vector<ConstraintTerm<K, CC, W>> kept;  // without those the groups stand for
  std::vector<ConstraintTerm<K, CC, W>>* working = &terms;
  // One-hot groups exist for binary variables only; with an Ising objective both group flags are
  // ignored.
  if constexpr (std::is_same_v<K, Binary>) {
    if constexpr (Traits::kBothOneHotMessage != nullptr) {
      // Compiled only for a generation that has a message for it: DA4 refuses both flags together,
      // DA3 accepts them.
      if (set_one_way_one_hot_groups && set_two_way_one_hot_groups) {
        throw typename Traits::Errors::Error(Traits::kBothOneHotMessage, 0);
      }
    }
    OneHotGroups groups = MakeOneHotGroups(
        terms, set_one_way_one_hot_groups, set_two_way_one_hot_groups,
        Traits::kOneHotListOrder ? OneHotClaims::kListOrder : OneHotClaims::kVariableOrder);
    for (const auto& [name, numbers] : {std::pair{"one_way_one_hot_groups", &groups.one_way},
                                        std::pair{"two_way_one_hot_groups", &groups.two_way}}) {
      if (!numbers->empty()) {
        // The text is made now and owned by the lambda. `groups` ends with this block, before
        // params is dumped, so a captured reference would dangle.
        params.Append(name, [text = NumbersObject(*numbers)] { return text; });
      }
    }
    // Only DA4's parameters have this member. With internal_penalty at 1 the terms behind the
    // groups are left out of the penalty; at 0 or unset they are sent in both forms.
    if constexpr (requires { parameters.internal_penalty; }) {
      if (parameters.internal_penalty == 1 && !groups.used.empty()) {
        // Walks the terms and groups.used side by side, which needs `used` in ascending order
        // without duplicates. With five terms and `used` holding 1 and 3, terms 0, 2 and 4 are
        // kept.
        for (std::size_t i = 0, u = 0; i < terms.size(); ++i) {
          if (u < groups.used.size() && groups.used[u] == i) {
            ++u;
          } else {
            kept.push_back(terms[i]);
          }
        }
        working = &kept;
      }
    }
  }
  std::size_t variables = IndexCount(objective);
  std::string inequalities;
  // Reads `working` rather than `terms`, so rows dropped above add nothing to the penalty or the
  // inequalities.
  const Poly<Binary, C> penalty =
      SplitConstraints<C>(*working, set_inequalities, inequalities, variables);
  // Scans the full `terms`, dropped ones included, because their variables still appear in the
  // groups. If `variables` is 4 and a dropped term's penalty counts 6, the result is 6. Terms
  // without a computed penalty are skipped.
  if (count != nullptr) *count = std::max(variables, [&] {
    std::size_t all = 0;  // the groups' variables are sent too
    for (const auto& term : terms) {
      if (term.first.penalty) all = std::max(all, IndexCount(*term.first.penalty));
    }
    return all;
  }());

  // Dumped only now, after the one-hot groups have been appended to params.
  std::string out = std::string("{\"") + Params::kKey + "\":" + params.Dump(false);
  if (set_inequalities) out += ",\"inequalities\":" + inequalities;
  // The zero linear terms are for objectives given in binary variables; one converted from Ising
  // is written without them, even for DA4.
  constexpr bool kZero = Traits::kZeroDiagonal && std::is_same_v<K, Binary>;
  // A separate copy, since the merged form below adds the penalty into it.
  Poly<Binary, C> binary = AsBinary(objective);
  // Generic because the penalty comes either in the objective's type or, truncated, in the
  // constraints' integer type.
  const auto write = [&](const auto& sent_penalty) {
    out += ",\"binary_polynomial\":";
    if (set_penalty_binary_polynomial) {
      AppendTerms(out, binary, kZero);
      out += ",\"penalty_binary_polynomial\":";
      AppendTerms(out, sent_penalty, false);
    } else {
      // With no polynomial of its own, the penalty is added to the objective and both travel as
      // one.
      binary += sent_penalty;
      AppendTerms(out, binary, kZero);
    }
  };
  // Holds for DA4 with a real objective over integer constraints: a weighted coefficient of 2.9 is
  // sent as 2. DA3 sends the same penalty as 2.9.
  if constexpr (Traits::kIntegerPenalty && std::is_floating_point_v<C> &&
                std::is_integral_v<CC>) {
    Poly<Binary, CC> truncated;
    truncated.AssignTruncated(penalty);  // OverflowError beyond 32 bits
    write(truncated);
  } else {
    write(penalty);
  }
  out += '}';
  return out;
}

template <class Traits>
template <class K, class C, class CC, class W>
typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::SolveWith(
    const Poly<K, C>& objective, std::vector<ConstraintTerm<K, CC, W>>& terms) const {
  // MakeRequestBody fills this in, so the body has to be built before Run is called.
  std::size_t count = 0;
  const std::string body = MakeRequestBody(objective, terms, &count);
  return Run(body, count, std::is_same_v<K, Ising>);
}

// Each line below defines one overload for a combination of variable kind, objective, constraint
// and weight types. A new combination must also satisfy the static_assert in MakeRequestBody.
#define LIBSORN_DA34_SOLVE_WITH(K, C, CC, W)                                                    \
  template <class Traits>                                                                     \
  typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::SolveImpl(            \
      const Poly<K, C>& poly, std::vector<ConstraintTerm<K, CC, W>>& terms) const {           \
    return SolveWith(poly, terms);                                                            \
  }
LIBSORN_DA34_SOLVE_WITH(Binary, double, double, double)
LIBSORN_DA34_SOLVE_WITH(Binary, std::int32_t, std::int32_t, std::int32_t)
LIBSORN_DA34_SOLVE_WITH(Binary, double, std::int32_t, double)
LIBSORN_DA34_SOLVE_WITH(Ising, double, double, double)
LIBSORN_DA34_SOLVE_WITH(Ising, std::int32_t, std::int32_t, std::int32_t)
#undef LIBSORN_DA34_SOLVE_WITH

template <class Traits>
typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::SolveImpl(
    const Poly<Binary, double>& poly) const {
  return Solve(poly, false);
}
template <class Traits>
typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::SolveImpl(
    const Poly<Binary, std::int32_t>& poly) const {
  return Solve(poly, false);
}
template <class Traits>
typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::SolveImpl(
    const Poly<Ising, double>& poly) const {
  // The true passed to Solve pairs with the conversion: without it the caller would get 0 and 1
  // instead of spins.
  return Solve(poly.ToBinary(true), true);
}
template <class Traits>
typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::SolveImpl(
    const Poly<Ising, std::int32_t>& poly) const {
  return Solve(poly.ToBinary(true), true);
}

namespace {

// A matrix travels as its polynomial with the constant as a term.
template <class C>
Poly<Binary, C> MatrixPoly(const QuboMatrix<C>& matrix, C constant) {
  // Integers have no NaN or infinity, so only real constants are checked, and before the matrix is
  // converted.
  if constexpr (std::is_floating_point_v<C>) {
    if (!std::isfinite(constant)) throw std::invalid_argument("constant must be a finite number");
  }
  Poly<Binary, C> poly = ToPoly(matrix);
  poly += constant;
  return poly;
}

}  // namespace

template <class Traits>
typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::SolveImpl(
    const QuboMatrix<double>& matrix, double constant) const {
  return Solve(MatrixPoly(matrix, constant), false);
}
template <class Traits>
typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::SolveImpl(
    const QuboMatrix<std::int32_t>& matrix, std::int32_t constant) const {
  return Solve(MatrixPoly(matrix, constant), false);
}
template <class Traits>
typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::SolveImpl(
    const IsingMatrix<double>& matrix, double constant) const {
  // Writing a spin s as 2x - 1 moves the constant: 3s + 1 becomes 6x - 2. So `offset`, not the
  // caller's constant, belongs with the binary matrix.
  const auto [binary, offset] = ToBinaryMatrix(matrix, constant);
  return Solve(MatrixPoly(binary, offset), true);
}
template <class Traits>
typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::SolveImpl(
    const IsingMatrix<std::int32_t>& matrix, std::int32_t constant) const {
  const auto [binary, offset] = ToBinaryMatrix(matrix, constant);
  return Solve(MatrixPoly(binary, offset), true);
}

// The constant is folded into the polynomial first, so a matrix with constraints follows the same
// path as a polynomial with constraints.
#define LIBSORN_DA34_MATRIX_WITH(C, CC, W)                                                    \
  template <class Traits>                                                                     \
  typename FujitsuDA34Client<Traits>::Result FujitsuDA34Client<Traits>::SolveImpl(            \
      const QuboMatrix<C>& matrix, C constant,                                                \
      std::vector<ConstraintTerm<Binary, CC, W>>& terms) const {                              \
    return SolveWith(MatrixPoly(matrix, constant), terms);                                    \
  }
LIBSORN_DA34_MATRIX_WITH(double, double, double)
LIBSORN_DA34_MATRIX_WITH(std::int32_t, std::int32_t, std::int32_t)
LIBSORN_DA34_MATRIX_WITH(double, std::int32_t, double)
#undef LIBSORN_DA34_MATRIX_WITH

std::optional<std::string> DA4RequestUrl(const std::string& url, const std::string& token) {
  // A url that was set wins, whatever the token looks like.
  if (!url.empty()) return url;
  // Length and prefix must both match: a 35-character token without the prefix, or a shorter one
  // with it, takes the cloud variable.
  const bool relay = token.size() == kRelayTokenLength && token.starts_with(kRelayTokenPrefix);
  // Just one variable is consulted, so a relay token does not fall back to the cloud endpoint.
  return EndpointFromEnvironment(relay ? "TESSARY_DA4_RELAY_URL" : "TESSARY_DA4_CLOUD_URL");
}

// The version must be a string literal because the macro joins it to its neighbours, giving
// "/v3/async/qubo/solve" here.
const JobProtocolSettings DA3Traits::kJobs = LIBSORN_DA34_JOBS("v3");
const JobProtocolSettings DA4Traits::kJobs = LIBSORN_DA34_JOBS("v4");

// The member definitions are in this source file and the header declares these instantiations
// extern, so a further Traits class needs its own line here to link.
template class FujitsuDA34Client<DA3Traits>;
template class FujitsuDA34Client<DA4Traits>;
// The job protocol's templates are instantiated here for each error family as well, from the
// implementation header included above.
template class JobProtocol<DA3Errors>;
template class Exchange<DA3Errors>;
template class JobProtocol<DA4Errors>;
template class Exchange<DA4Errors>;

}  // namespace libsorn::client::fujitsu
