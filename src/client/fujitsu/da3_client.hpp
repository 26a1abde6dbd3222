/*
 * Declares a client template over its parameter struct, together with the error types, timing and
 * result that belong to it. The parameters become one object of the request body, and a parsed
 * reply fills the ClientResult specialization that every SolveImpl overload returns. Declaration
 * order matters: the Timing and ClientResult specializations stand between the forward declaration
 * of the client and its definition, because they name the client and the client in turn uses its
 * result type.
 */
#pragma once
// The third-generation Digital Annealer client: problems of up to 100000
// variables sent as jobs through the shared job protocol ("v3"), with its own
// parameters, errors and results (penalty energies, progress).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "client/client.hpp"
#include "client/fujitsu/connection_settings.hpp"
#include "client/fujitsu/fujitsu_errors.hpp"
#include "client/fujitsu/fujitsu_params.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client::fujitsu {

// An empty tag: it carries no data and only makes the error templates below distinct types, so a
// handler for FujitsuDA3Error does not match a ServiceError built on another tag.
struct DA3Family {};
using FujitsuDA3Error = ServiceError<DA3Family>;
using FujitsuDA3RequestLimitError = RequestLimitError<DA3Family>;
using FujitsuDA3InvalidJobIdError = InvalidJobIdError<DA3Family>;
using FujitsuDA3JobMissingError = JobMissingError<DA3Family>;

// A final reply with "message" is a failed job, told in the reply's words.
struct DA3Errors : ErrorFamily<DA3Family> {
  [[noreturn]] static void ThrowFailedJob(const rapidjson::Value& reply) {
    throw FujitsuDA3Error(reply, 0);
  }
};

// The settings of a DA3 job, none checked here (the service judges them).
struct DA3SolverClientParameters {
  // Every setting is optional, so one left unset stays distinguishable from one set to 0.
  std::optional<std::int64_t> time_limit_sec;
  std::optional<double> target_energy;
  std::optional<std::int64_t> num_run, num_group, num_output_solution, gs_level, gs_cutoff,
      penalty_auto_mode, penalty_coef, penalty_inc_rate, max_penalty_coef;
  std::optional<GuidanceConfig> guidance_config, fixed_config;

  using P = DA3SolverClientParameters;
  static constexpr const char* kName = "DA3SolverClientParameters";
  // PlainBody writes this key as its own literal, so a change here has to be repeated there.
  static constexpr const char* kKey = "fujitsuDA3";
  static constexpr ExpertMode kExpertMode = ExpertMode::kNone;
  // Ties each JSON name to its member. The type given to Field is the value type inside the
  // optional, not the optional itself. A new setting needs the member, an entry here and its name
  // in kProperties.
  static constexpr auto kFields = std::tuple{
      Field<P, std::int64_t>{"time_limit_sec", &P::time_limit_sec},
      Field<P, double>{"target_energy", &P::target_energy},
      Field<P, std::int64_t>{"num_run", &P::num_run},
      Field<P, std::int64_t>{"num_group", &P::num_group},
      Field<P, std::int64_t>{"num_output_solution", &P::num_output_solution},
      Field<P, std::int64_t>{"gs_level", &P::gs_level},
      Field<P, std::int64_t>{"gs_cutoff", &P::gs_cutoff},
      Field<P, std::int64_t>{"penalty_auto_mode", &P::penalty_auto_mode},
      Field<P, std::int64_t>{"penalty_coef", &P::penalty_coef},
      Field<P, std::int64_t>{"penalty_inc_rate", &P::penalty_inc_rate},
      Field<P, std::int64_t>{"max_penalty_coef", &P::max_penalty_coef},
      Field<P, GuidanceConfig>{"guidance_config", &P::guidance_config},
      Field<P, GuidanceConfig>{"fixed_config", &P::fixed_config}};
  // The same names in the same order as kFields. The array size is deduced from the list, so a
  // forgotten name still compiles.
  static constexpr std::array kProperties{
      "time_limit_sec", "target_energy",     "num_run",           "num_group",
      "num_output_solution", "gs_level",    "gs_cutoff",         "penalty_auto_mode",
      "penalty_coef",   "penalty_inc_rate",  "max_penalty_coef",  "guidance_config",
      "fixed_config"};
};

template <class Params>
class FujitsuDA3Client;

// One step of the search as the service reports it.
struct DA3Progress {
  // ParseResponse throws when energy or time is absent, so in a parsed result only penalty_energy
  // can be empty.
  std::optional<double> energy;
  std::optional<double> penalty_energy;
  std::optional<double> time;  // seconds from the start
};

}  // namespace libsorn::client::fujitsu

namespace libsorn::client {

// Milliseconds reports the solve time alone, unscaled: with solve_time 1200 and total_elapsed_time
// 5000 it returns 1200.0. Both fields stay 0 when the reply has no timing object.
template <class P>
struct Timing<fujitsu::FujitsuDA3Client<P>, std::nullptr_t>
    : TimingBase<Timing<fujitsu::FujitsuDA3Client<P>>> {
  std::int64_t solve_time = 0;
  std::int64_t total_elapsed_time = 0;
  double Milliseconds() const { return static_cast<double>(solve_time); }
};

// The vectors below are filled only if the reply's "result_status" is true, so check their size
// before indexing them alongside the solutions. The default status is a placeholder that
// ParseResponse overwrites or throws over.
template <class P>
struct ClientResult<fujitsu::FujitsuDA3Client<P>, std::nullptr_t>
    : ClientResultBase<fujitsu::FujitsuDA3Client<P>> {
  fujitsu::ResponseStatus status = fujitsu::ResponseStatus::kDone;
  std::vector<std::optional<double>> penalty_energy;  // one per solution
  std::vector<fujitsu::DA3Progress> progress;
};

}  // namespace libsorn::client

namespace libsorn::client::fujitsu {

struct DA3SettingRules {
  static constexpr const char* kEmptyUrlMessage = "url is empty";
  static constexpr const char* kEmptyTokenMessage = nullptr;
};

// ConnectionSettings<DA3SettingRules> does not depend on Params, which lets the member templates
// name url_, token_ and the other inherited settings without this->. IClient receives the client's
// own type as its argument.
template <class Params>
class FujitsuDA3Client : public IClient<FujitsuDA3Client<Params>>,
                         public ConnectionSettings<DA3SettingRules> {
 public:
  using ParametersType = Params;
  using Result = ClientResult<FujitsuDA3Client>;
  static constexpr std::uint64_t kNumBits = 100000;

  // How constraints travel (constraint-aware bodies, not built yet).
  bool set_penalty_binary_polynomial = true;
  bool set_one_way_one_hot_groups = false;
  bool set_two_way_one_hot_groups = false;
  bool set_inequalities = true;

  std::string GetVersion() const { return "v3"; }

  // Read each time a body is built, so a change made between two solves applies to the next one.
  Params parameters;

  // Gives exactly the text that Solve sends for the same polynomial, without contacting the
  // service.
  std::string MakeRequestBody(const Poly<Binary, double>& poly) const;
  std::string MakeRequestBody(const Poly<Binary, std::int32_t>& poly) const;

  Result SolveImpl(const Poly<Binary, double>& poly) const;
  Result SolveImpl(const Poly<Binary, std::int32_t>& poly) const;
  // Ising overloads, here and for matrices below, return values of -1 and 1; the binary ones
  // return 0 and 1.
  Result SolveImpl(const Poly<Ising, double>& poly) const;
  Result SolveImpl(const Poly<Ising, std::int32_t>& poly) const;
  Result SolveImpl(const QuboMatrix<double>& matrix, double constant) const;
  Result SolveImpl(const QuboMatrix<std::int32_t>& matrix, std::int32_t constant) const;
  Result SolveImpl(const IsingMatrix<double>& matrix, double constant) const;
  Result SolveImpl(const IsingMatrix<std::int32_t>& matrix, std::int32_t constant) const;

  // Reads a final reply: solutions sized by the `num_variables` sent.
  static Result ParseResponse(const rapidjson::Value& reply, std::size_t num_variables);

 private:
  // `spins` tells that the polynomial was rewritten from Ising form and that the solution values
  // must be turned back.
  template <class C>
  Result Solve(const Poly<Binary, C>& poly, bool spins) const;
};

// Stops including files from instantiating the client themselves; they link against the single
// instantiation in the source file.
extern template class FujitsuDA3Client<DA3SolverClientParameters>;
using FujitsuDA3SolverClient = FujitsuDA3Client<DA3SolverClientParameters>;

}  // namespace libsorn::client::fujitsu
