#pragma once
// The client of the Hitachi CMOS annealing machine's web API: a 512 x 512
// King graph of spins, one synchronous POST per problem. Every input is
// turned into an Ising problem (binary variables as q = (1 + s) / 2) whose
// variable i is the grid point (i >> 9, i & 511); the constant is kept here
// and added to the energies of the answer.
//
// Both requests, the probe and the solve, run through utility::Polling, so
// Ctrl-C stops either of them.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "client/utility/reply.hpp"

#include "client/client.hpp"
#include "client/utility/setting_text.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client {

class HitachiClient;

// An error answer with a JSON body: its "message" (the status when it has
// none); `code` is the HTTP status.
class HitachiCMOSError : public ClientError {
 public:
  HitachiCMOSError(const rapidjson::Value& body, int status);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// Everything else that goes wrong between the client and the service; `code`
// is the HTTP status, or -1 when there is none.
class HitachiCMOSResponseError : public ClientError {
 public:
  HitachiCMOSResponseError(const std::string& message, int code);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

template <>
struct Timing<HitachiClient> : TimingBase<Timing<HitachiClient>> {
  std::uint64_t execution_time = 0;  // nanoseconds
  double Milliseconds() const { return static_cast<double>(execution_time) / 1e6; }
};

template <>
struct ClientResult<HitachiClient> : ClientResultBase<HitachiClient> {
  std::string job_id;
  std::int32_t status = 255;
  double averaged_energy = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> averaged_spins;
};

class HitachiClient : public IClient<HitachiClient> {
 public:
  using Result = ClientResult<HitachiClient>;
  static constexpr std::uint64_t kNumBits = 262144;
  static constexpr const char* kCloudUrl = "https://annealing-cloud.hitachi.com/api/v2";
  static constexpr const char* kRelayUrl = "https://relay01.vantrell.net/api/acw";
  static constexpr const char* kRelayUrlVariable = "TESSARY_HITACHI_RELAY_URL";
  static constexpr const char* kRelayTokenPrefix = "VTh1";
  static constexpr std::size_t kRelayTokenLength = 36;

  class Parameters {
   public:
    class Outputs {
     public:
      const std::optional<bool>& energies() const { return energies_; }
      const std::optional<bool>& spins() const { return spins_; }
      const std::optional<bool>& execution_time() const { return execution_time_; }
      const std::optional<std::int32_t>& num_outputs() const { return num_outputs_; }
      const std::optional<bool>& averaged_spins() const { return averaged_spins_; }
      const std::optional<bool>& averaged_energy() const { return averaged_energy_; }
      void set_energies(bool value) { energies_ = value; }
      void set_spins(bool value) { spins_ = value; }
      void set_execution_time(bool value) { execution_time_ = value; }
      void set_num_outputs(std::int32_t value);  // >= 0
      void set_averaged_spins(bool value) { averaged_spins_ = value; }
      void set_averaged_energy(bool value) { averaged_energy_ = value; }

     private:
      std::optional<bool> energies_, spins_, execution_time_;
      std::optional<std::int32_t> num_outputs_;
      std::optional<bool> averaged_spins_, averaged_energy_;
    };

    Outputs outputs;

    const std::optional<std::int32_t>& num_executions() const { return num_executions_; }
    const std::optional<std::int32_t>& temperature_num_steps() const { return temperature_num_steps_; }
    const std::optional<std::int32_t>& temperature_step_length() const {
      return temperature_step_length_;
    }
    const std::optional<double>& temperature_initial() const { return temperature_initial_; }
    const std::optional<double>& temperature_target() const { return temperature_target_; }
    void set_num_executions(std::int32_t value);           // >= 1
    void set_temperature_num_steps(std::int32_t value);    // >= 1
    void set_temperature_step_length(std::int32_t value);  // >= 1
    void set_temperature_initial(double value);            // > 0.0
    void set_temperature_target(double value);             // > 0.0

   private:
    std::optional<std::int32_t> num_executions_, temperature_num_steps_, temperature_step_length_;
    std::optional<double> temperature_initial_, temperature_target_;
  };

  Parameters parameters;

  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  const std::optional<std::string>& proxy() const { return proxy_; }
  const std::optional<std::string>& write_request_data() const { return write_request_data_; }
  const std::optional<std::string>& write_response_data() const { return write_response_data_; }
  // An empty url is ignored.
  void set_url(const std::string& value) {
    if (!value.empty()) url_ = CheckedHeaderText(value, "url");
  }
  void set_token(const std::string& value) { token_ = CheckedHeaderText(value, "token"); }
  void set_proxy(const std::string& value) { proxy_ = CheckedHeaderText(value, "proxy"); }
  void set_write_request_data(const std::string& path) {
    write_request_data_ = CheckedPathText(path, "write_request_data");
  }
  void set_write_response_data(const std::string& path) {
    write_response_data_ = CheckedPathText(path, "write_response_data");
  }

  std::string GetVersion() const { return "v2"; }
  // The url when set; otherwise the relay endpoint for a relay token (36
  // characters with the relay prefix; kRelayUrlVariable, read now, when set)
  // and the cloud endpoint for any other.
  std::string ResolveUrl() const;

  // The request body of an Ising problem and the constant it leaves out.
  // NaN or infinite coefficients raise std::invalid_argument, a term of more
  // than two variables std::invalid_argument "Input polynomial must be
  // quadratic"; both before anything is sent.
  template <class C>
  std::pair<std::string, double> ToJson(const Poly<Ising, C>& poly) const;
  template <class C>
  std::pair<std::string, double> ToJson(const IsingMatrix<C>& matrix, C constant) const;

  // The probe, the request dump, the solve request, the response dump and
  // the parse of the answer (only the members ParseResult reads).
  ParsedReply PostSolve(std::string body) const;
  // Solutions (values indexed by grid point, one per point up to the last
  // one the problem names), timing, job id, status and the averaged outputs.
  // The answer's "spins" and "energies" are both arrays of one length, or
  // neither is there, but for a member that `asked` switched off, which may
  // be missing (its solutions then have no values, or a NaN energy before
  // the constant). `named` tells the points the problem names: each
  // solution must give every one of them a spin -1 or 1 and no point beyond
  // them one; points between them that it leaves out take -1. Records
  // outside the grid or of fewer than three items, and answers that break
  // these rules, raise HitachiCMOSResponseError, code -1.
  static Result ParseResult(const ParsedReply& reply, double constant,
                            const std::vector<bool>& named,
                            const Parameters::Outputs& asked);

  LIBSORN_CLIENT_PROBLEM_FORMS(Result, SolveImpl)

 private:
  std::string Body(std::string model) const;
  Result Send(std::pair<std::string, double> request, const std::vector<bool>& named,
              bool binary) const;

  std::string token_;
  std::string url_;
  std::optional<std::string> proxy_;
  std::optional<std::string> write_request_data_;
  std::optional<std::string> write_response_data_;
};

}  // namespace libsorn::client
