#pragma once
// The client of the Digital Annealer service: one template over the kind's
// parameter class and the service generation. Generation 0 posts a problem
// and reads the answer in one exchange; generation 1 submits it as a job and
// polls the job's result through the shared job protocol. Everything else
// (settings, body, answer reading, results) is the same code for all eight
// kinds.
//
// Ising problems travel in binary variables (s = 2q - 1) and their values
// come back as spins; a matrix's constant is added to the energies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

#include "client/client.hpp"
#include "client/fujitsu/connection_settings.hpp"
#include "client/fujitsu/fujitsu_errors.hpp"
#include "client/fujitsu/fujitsu_params.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client::fujitsu {

// What distinguishes the generations besides the parameter classes.
template <int kGeneration>
struct Generation;

template <>
struct Generation<0> {
  static constexpr std::uint64_t kNumBits = 1024;
  static constexpr const char* kApiKeyHeader = "X-API-Key";
  static constexpr const char* kSolvePath = "/v1/qubo/solve";
  static constexpr bool kJobs = false;
};

template <>
struct Generation<1> {
  static constexpr std::uint64_t kNumBits = 8192;
  static constexpr const char* kApiKeyHeader = "X-Api-Key";
  static constexpr bool kJobs = true;
};

inline constexpr const char* kHealthPath = "/v1/healthcheck";

struct DASettingRules {
  static constexpr const char* kEmptyUrlMessage = "url is empty.";
  static constexpr const char* kEmptyTokenMessage = "token is not provided.";
  static constexpr const char* kNoUrlMessage = fujitsu::kNoUrlMessage;
  static std::optional<std::string> RequestUrl(const std::string& url, const std::string&) {
    return fujitsu::RequestUrl(url);
  }
};

template <class Params, int kGeneration>
class FujitsuClient;

// The timing figures of an answer, in milliseconds.
struct TimingFigures {
  std::int64_t cpu_time = 0;
  std::int64_t queue_time = 0;
  std::int64_t solve_time = 0;
  std::int64_t total_elapsed_time = 0;
  std::int64_t anneal_time = 0;
};

// The fields every Digital Annealer result adds to the solutions and timing.
struct ResultFields {
  ResponseStatus status = ResponseStatus::kDone;
  std::unordered_map<std::string, std::string> solver_input_parameters;
};

}  // namespace libsorn::client::fujitsu

namespace libsorn::client {

// One record type per client, so that each gets its own Python classes.
template <class P, int G>
struct Timing<fujitsu::FujitsuClient<P, G>, std::nullptr_t>
    : TimingBase<Timing<fujitsu::FujitsuClient<P, G>>> {
  struct Detailed {
    std::int64_t anneal_time = 0;
  };
  std::int64_t cpu_time = 0;
  std::int64_t queue_time = 0;
  std::int64_t solve_time = 0;
  std::int64_t total_elapsed_time = 0;
  Detailed detailed;

  Timing() = default;
  explicit Timing(const fujitsu::TimingFigures& f)
      : cpu_time(f.cpu_time),
        queue_time(f.queue_time),
        solve_time(f.solve_time),
        total_elapsed_time(f.total_elapsed_time),
        detailed{f.anneal_time} {}
  double Milliseconds() const { return static_cast<double>(solve_time); }
};

template <class P, int G>
struct ClientResult<fujitsu::FujitsuClient<P, G>, std::nullptr_t>
    : ClientResultBase<fujitsu::FujitsuClient<P, G>>, fujitsu::ResultFields {};

}  // namespace libsorn::client

namespace libsorn::client::fujitsu {

// Reads an answer into `result`: solutions (their values sized by the
// `num_variables` sent, energies plus `offset`), timing, status, the echoed
// parameters. Wrong shapes raise FujitsuDAError or std::invalid_argument.
void ParseResponse(const rapidjson::Value& response, double offset, std::size_t num_variables,
                   ResultBase<ClientSolution<double>>& solutions, TimingFigures& timing,
                   ResultFields& fields);

template <class Params, int kGeneration>
class FujitsuClient : public IClient<FujitsuClient<Params, kGeneration>>,
                      public ConnectionSettings<DASettingRules> {
 public:
  using ParametersType = Params;
  using GenerationTraits = Generation<kGeneration>;
  using Result = ClientResult<FujitsuClient>;
  static constexpr int kGenerationNumber = kGeneration;
  static constexpr std::uint64_t kNumBits = GenerationTraits::kNumBits;

  // The service's API version, the same text for both generations.
  std::string GetVersion() const { return "v2"; }

  Params parameters;

  // The request text; NaN or infinite numbers raise std::invalid_argument,
  // a term of degree three or more std::out_of_range.
  std::string MakeRequestBody(const Poly<Binary, double>& poly) const;
  std::string MakeRequestBody(const Poly<Binary, std::int32_t>& poly) const;
  std::string MakeRequestBody(const QuboMatrix<double>& matrix) const;
  std::string MakeRequestBody(const QuboMatrix<std::int32_t>& matrix) const;

  Result SolveImpl(const Poly<Binary, double>& poly, double offset = 0.0) const;
  Result SolveImpl(const Poly<Binary, std::int32_t>& poly, double offset = 0.0) const;
  Result SolveImpl(const Poly<Ising, double>& poly) const;
  Result SolveImpl(const Poly<Ising, std::int32_t>& poly) const;
  Result SolveImpl(const QuboMatrix<double>& matrix, double constant) const;
  Result SolveImpl(const QuboMatrix<std::int32_t>& matrix, double constant) const;
  Result SolveImpl(const IsingMatrix<double>& matrix, double constant) const;
  Result SolveImpl(const IsingMatrix<std::int32_t>& matrix, std::int32_t constant) const;

  // The answer to a body: the synchronous POST, or the job's final reply.
  rapidjson::Document Exchange(std::string body) const;

 private:
  template <class Problem>
  Result Solve(const Problem& problem, double offset, bool spins) const;
};

#define LIBSORN_FUJITSU_CLIENTS(X)                \
  X(DAPTSolverClientParameters, 0)                \
  X(DA2PTSolverClientParameters, 1)               \
  X(DASolverExpertClientParameters, 0)            \
  X(DA2SolverExpertClientParameters, 1)           \
  X(DAMixedModeSolverClientParameters, 0)         \
  X(DA2MixedModeSolverClientParameters, 1)        \
  X(DASolverClientParameters, 0)                  \
  X(DA2SolverClientParameters, 1)

#define LIBSORN_FUJITSU_EXTERN(P, G) extern template class FujitsuClient<P, G>;
LIBSORN_FUJITSU_CLIENTS(LIBSORN_FUJITSU_EXTERN)
#undef LIBSORN_FUJITSU_EXTERN

using FujitsuDAPTSolverClient = FujitsuClient<DAPTSolverClientParameters, 0>;
using FujitsuDA2PTSolverClient = FujitsuClient<DA2PTSolverClientParameters, 1>;
using FujitsuDASolverExpertClient = FujitsuClient<DASolverExpertClientParameters, 0>;
using FujitsuDA2SolverExpertClient = FujitsuClient<DA2SolverExpertClientParameters, 1>;
using FujitsuDAMixedModeSolverClient = FujitsuClient<DAMixedModeSolverClientParameters, 0>;
using FujitsuDA2MixedModeSolverClient = FujitsuClient<DA2MixedModeSolverClientParameters, 1>;
using FujitsuDASolverClient = FujitsuClient<DASolverClientParameters, 0>;
using FujitsuDA2SolverClient = FujitsuClient<DA2SolverClientParameters, 1>;

}  // namespace libsorn::client::fujitsu
