#pragma once
// The third- and fourth-generation Digital Annealer clients: problems of up
// to 100000 variables sent as jobs through the shared job protocol ("v3",
// "v4"), with their own parameters, errors and results (penalty energies,
// progress). One client template; the generations differ in the traits below.

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "client/client.hpp"
#include "client/fujitsu/connection_settings.hpp"
#include "client/fujitsu/fujitsu_errors.hpp"
#include "client/fujitsu/fujitsu_params.hpp"
#include "client/fujitsu/job_protocol.hpp"
#include "core/constraint.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client::fujitsu {

struct DA3Family {};
struct DA4Family {};
using FujitsuDA3Error = ServiceError<DA3Family>;
using FujitsuDA4Error = ServiceError<DA4Family>;

// A final reply with "message" is a failed job, told in the reply's words.
template <class Family>
struct MessageReplyErrors : ErrorFamily<Family> {
  [[noreturn]] static void ThrowFailedJob(const rapidjson::Value& reply) {
    throw ServiceError<Family>(reply, 0);
  }
};
using DA3Errors = MessageReplyErrors<DA3Family>;
using DA4Errors = MessageReplyErrors<DA4Family>;

// The settings both generations have.
struct SharedJobSettings {
  std::optional<std::int64_t> time_limit_sec;
  std::optional<double> target_energy;
  std::optional<std::int64_t> num_run, num_group, num_output_solution, gs_level, gs_cutoff,
      penalty_auto_mode, penalty_coef, penalty_inc_rate, max_penalty_coef;
  std::optional<GuidanceConfig> guidance_config, fixed_config;

  // The Python order of these settings, which DA3's request follows too.
  static constexpr std::array<const char*, 13> kSharedProperties{
      "time_limit_sec",      "target_energy",    "num_run",           "num_group",
      "num_output_solution", "gs_level",         "gs_cutoff",         "penalty_auto_mode",
      "penalty_coef",        "penalty_inc_rate", "max_penalty_coef",  "guidance_config",
      "fixed_config"};
  // The two maps, last in every request.
  template <class P>
  static constexpr auto MapFields() {
    return std::tuple{Field<P, GuidanceConfig>{"guidance_config", &P::guidance_config},
                      Field<P, GuidanceConfig>{"fixed_config", &P::fixed_config}};
  }
};

// The settings of a DA3 job, none checked here (the service judges them).
struct DA3SolverClientParameters : SharedJobSettings {
  using P = DA3SolverClientParameters;
  static constexpr const char* kName = "DA3SolverClientParameters";
  static constexpr const char* kKey = "fujitsuDA3";
  static constexpr ExpertMode kExpertMode = ExpertMode::kNone;
  static constexpr auto kFields = std::tuple_cat(std::tuple{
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
      Field<P, std::int64_t>{"max_penalty_coef", &P::max_penalty_coef}}, MapFields<P>());
  static constexpr auto kProperties = kSharedProperties;
};

// The settings of a DA4 job, checked when set. The request carries them
// under the same key as DA3's, the two maps last.
struct DA4SolverClientParameters : SharedJobSettings {
  std::optional<std::int64_t> one_hot_level, one_hot_cutoff, internal_penalty;

  using P = DA4SolverClientParameters;
  using I = Field<P, std::int64_t>;
  static constexpr double kNone = std::numeric_limits<double>::infinity();
  static constexpr double kEnergyBound = 0x1p126;
  static constexpr const char* kName = "DA4SolverClientParameters";
  static constexpr const char* kKey = "fujitsuDA3";
  static constexpr ExpertMode kExpertMode = ExpertMode::kNone;
  static constexpr auto kFields = std::tuple_cat(std::tuple{
      I{"time_limit_sec", &P::time_limit_sec, 1, 3600, "time_limit_sec must be between 1 and 3600"},
      Field<P, double>{"target_energy", &P::target_energy, -kEnergyBound, kEnergyBound,
                       "target_energy must be between -2^126 and 2^126"},
      I{"num_run", &P::num_run, 1, 1024, "num_run must be between 1 and 1024"},
      I{"num_group", &P::num_group, 1, 16, "num_group must be between 1 and 16"},
      I{"num_output_solution", &P::num_output_solution, 1, 1024,
        "num_output_solution must be between 1 and 1024"},
      // These three take 0, as the service does, though their messages say 1.
      I{"gs_level", &P::gs_level, 0, 100, "gs_level must be between 1 and 100"},
      I{"gs_cutoff", &P::gs_cutoff, 0, 1000000, "gs_cutoff must be between 1 and 1000000"},
      I{"penalty_auto_mode", &P::penalty_auto_mode, 0, 10000,
        "penalty_auto_mode must be between 1 and 10000"},
      I{"penalty_coef", &P::penalty_coef, 1, kNone, "penalty_coef must be >= 1"},
      I{"penalty_inc_rate", &P::penalty_inc_rate, 100, 200,
        "penalty_inc_rate must be between 100 and 200"},
      I{"max_penalty_coef", &P::max_penalty_coef, 0, kNone, "max_penalty_coef must be >= 0"},
      I{"one_hot_level", &P::one_hot_level, 0, 100, "one_hot_level must be between 0 and 100"},
      I{"one_hot_cutoff", &P::one_hot_cutoff, 0, 1000000,
        "one_hot_cutoff must be between 0 and 1000000"},
      I{"internal_penalty", &P::internal_penalty, 0, 1, "internal_penalty must be 0 or 1"}},
      MapFields<P>());
  // Python shows the three one-hot settings beside the global-search ones,
  // right after `gs_cutoff`; the request keeps them after `max_penalty_coef`.
  static constexpr auto kProperties = [] {
    constexpr std::size_t kAfterCutoff = 7;
    static_assert(std::string_view(kSharedProperties[kAfterCutoff - 1]) == "gs_cutoff");
    std::array<const char*, 16> out{};
    auto at = std::copy(kSharedProperties.begin(), kSharedProperties.begin() + kAfterCutoff,
                        out.begin());
    *at++ = "one_hot_level";
    *at++ = "one_hot_cutoff";
    *at++ = "internal_penalty";
    std::copy(kSharedProperties.begin() + kAfterCutoff, kSharedProperties.end(), at);
    return out;
  }();
};

// The default endpoints of DA4, placeholders that resolve nowhere like DA3's:
// an empty url is resolved at each request by the token, a relay token
// (35 characters with the relay prefix) reaching TESSARY_DA4_RELAY_URL and
// any other TESSARY_DA4_CLOUD_URL; without that variable no service is named.
inline constexpr const char* kDA4RelayUrl = "https://relay.da.invalid/api/da";
inline constexpr const char* kDA4CloudUrl = "https://da.cloud.invalid/da";
inline constexpr const char* kRelayTokenPrefix = "rly";
inline constexpr std::size_t kRelayTokenLength = 35;
std::optional<std::string> DA4RequestUrl(const std::string& url, const std::string& token);

struct DA3SettingRules {
  static constexpr const char* kEmptyUrlMessage = "url is empty";
  static constexpr const char* kEmptyTokenMessage = nullptr;
  static constexpr const char* kNoUrlMessage = fujitsu::kNoUrlMessage;
  static std::optional<std::string> RequestUrl(const std::string& url, const std::string&) {
    return fujitsu::RequestUrl(url);
  }
};

// DA4 starts without a url; each request resolves an empty one by the token.
struct DA4SettingRules : DA3SettingRules {
  static constexpr bool kUrlResolvedPerRequest = true;
  static constexpr const char* kNoUrlMessage =
      "No url is set: set url, or the environment variable TESSARY_DA4_CLOUD_URL "
      "(TESSARY_DA4_RELAY_URL for a relay token).";
  static std::optional<std::string> RequestUrl(const std::string& url, const std::string& token) {
    return DA4RequestUrl(url, token);
  }
};

// What sets a generation apart: parameters, errors, job paths, endpoint.
struct DA3Traits {
  using Parameters = DA3SolverClientParameters;
  using Errors = DA3Errors;
  using SettingRules = DA3SettingRules;
  static constexpr const char* kVersion = "v3";
  static constexpr bool kZeroDiagonal = false;
  // Integer constraints under a real objective: their penalty stays real.
  static constexpr bool kIntegerPenalty = false;
  // One-hot rows claim their variables in list order; both kinds of groups
  // may be asked for at once.
  static constexpr bool kOneHotListOrder = true;
  static constexpr const char* kBothOneHotMessage = nullptr;
  static const JobProtocolSettings kJobs;
};

struct DA4Traits {
  using Parameters = DA4SolverClientParameters;
  using Errors = DA4Errors;
  using SettingRules = DA4SettingRules;
  static constexpr const char* kVersion = "v4";
  // Binary objectives list every variable below the largest one, unused ones
  // with a zero linear term.
  static constexpr bool kZeroDiagonal = true;
  // Integer constraints under a real objective: their weighted penalty is
  // truncated to integers and sent as such.
  static constexpr bool kIntegerPenalty = true;
  static constexpr bool kOneHotListOrder = false;
  static constexpr const char* kBothOneHotMessage =
      "two_way_one_hot_groups: Parameters for one way one hot search and two way one hot search "
      "cannot be specified at the same time.";
  static const JobProtocolSettings kJobs;
};

template <class Traits>
class FujitsuDA34Client;

// One step of the search as the service reports it (one type per generation,
// so that each gets its own Python class).
template <class Traits>
struct JobProgress {
  std::optional<double> energy;
  std::optional<double> penalty_energy;
  std::optional<double> time;
};

}  // namespace libsorn::client::fujitsu

namespace libsorn::client {

template <class T>
struct Timing<fujitsu::FujitsuDA34Client<T>, std::nullptr_t>
    : TimingBase<Timing<fujitsu::FujitsuDA34Client<T>>> {
  std::int64_t solve_time = 0;
  std::int64_t total_elapsed_time = 0;
  double Milliseconds() const { return static_cast<double>(solve_time); }
};

template <class T>
struct ClientResult<fujitsu::FujitsuDA34Client<T>, std::nullptr_t>
    : ClientResultBase<fujitsu::FujitsuDA34Client<T>> {
  fujitsu::ResponseStatus status = fujitsu::ResponseStatus::kDone;
  std::vector<std::optional<double>> penalty_energy;  // one per solution
  std::vector<fujitsu::JobProgress<T>> progress;
};

}  // namespace libsorn::client

namespace libsorn::client::fujitsu {

template <class Traits>
class FujitsuDA34Client : public IClient<FujitsuDA34Client<Traits>>,
                          public ConnectionSettings<typename Traits::SettingRules> {
 public:
  using Params = typename Traits::Parameters;
  using ParametersType = Params;
  using Progress = JobProgress<Traits>;
  using Result = ClientResult<FujitsuDA34Client>;
  static constexpr std::uint64_t kNumBits = 100000;

  // How constraints travel: a penalty polynomial of its own, linear
  // comparisons as inequalities, one-hot groups of binary problems.
  bool set_penalty_binary_polynomial = true;
  bool set_one_way_one_hot_groups = false;
  bool set_two_way_one_hot_groups = false;
  bool set_inequalities = true;

  std::string GetVersion() const { return Traits::kVersion; }

  Params parameters;

  std::string MakeRequestBody(const Poly<Binary, double>& poly) const;
  std::string MakeRequestBody(const Poly<Binary, std::int32_t>& poly) const;

  LIBSORN_CLIENT_PROBLEM_FORMS(Result, SolveImpl)

  // The body of an objective with its constraint terms (whose penalties are
  // computed where missing); Ising input travels in binary variables.
  template <class K, class C, class CC, class W>
  std::string MakeRequestBody(const Poly<K, C>& objective,
                              std::vector<ConstraintTerm<K, CC, W>>& terms,
                              std::size_t* count = nullptr) const;

  LIBSORN_CLIENT_POLY_CONSTRAINT_FORMS(Result, SolveImpl)
  Result SolveImpl(const Poly<Ising, double>& poly,
                   std::vector<ConstraintTerm<Ising, double, double>>& terms) const;
  Result SolveImpl(const Poly<Ising, std::int32_t>& poly,
                   std::vector<ConstraintTerm<Ising, std::int32_t, std::int32_t>>& terms) const;
  // A binary matrix travels as its polynomial plus the constant.
  LIBSORN_CLIENT_MATRIX_CONSTRAINT_FORMS(Result, SolveImpl)

  // Reads a final reply: solutions sized by the `num_variables` sent.
  static Result ParseResponse(const rapidjson::Value& reply, std::size_t num_variables);

 private:
  template <class C>
  Result Solve(const Poly<Binary, C>& poly, bool spins) const;
  template <class K, class C, class CC, class W>
  Result SolveWith(const Poly<K, C>& objective, std::vector<ConstraintTerm<K, CC, W>>& terms) const;
  Result Run(const std::string& body, std::size_t num_variables, bool spins) const;
};

extern template class FujitsuDA34Client<DA3Traits>;
extern template class FujitsuDA34Client<DA4Traits>;
using FujitsuDA3SolverClient = FujitsuDA34Client<DA3Traits>;
using FujitsuDA4SolverClient = FujitsuDA34Client<DA4Traits>;

}  // namespace libsorn::client::fujitsu
