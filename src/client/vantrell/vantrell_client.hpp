#pragma once
// The client of the maker's own annealing service.
//
// A plain value object: connection settings (endpoint, token, proxy, request
// compression, dump files) and the solver parameters with their output
// controls. Every solve renders one JSON body, checks the service's health,
// posts the body on a request worker and turns the JSON reply into a
// ClientResult; nothing is kept from one request to the next. Ising problems
// are sent in binary variables (s = 2q - 1) and their values come back as
// spins.
//
// Every request (health check and version query included) runs through
// utility::Polling, so it can be interrupted with Ctrl-C and its worker is
// stopped through the HTTP client's canceller, never killed.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "client/client.hpp"
#include "client/input_forms.hpp"
#include "client/utility/json.hpp"
#include "client/utility/reply.hpp"
#include "client/utility/setting_text.hpp"
#include "core/constraint.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client {

class VantrellClient;

// A refused request (its HTTP status), or -1 for a transport failure or a
// reply that cannot be used.
class VantrellError : public ClientError {
 public:
  VantrellError(const std::string& message, int status);
  int status() const noexcept { return status_; }

 private:
  int status_;
};

template <>
struct Timing<VantrellClient> : TimingBase<Timing<VantrellClient>> {
  double annealing_time = 0.0;  // milliseconds, as the service reports them
  double queue_time = 0.0;
  double cpu_time = 0.0;
  std::vector<double> time_stamps;
  double Milliseconds() const { return annealing_time; }
};

template <>
struct ClientResult<VantrellClient> : ClientResultBase<VantrellClient> {
  // What the service says it applied; nothing in the client reads it.
  struct ExecutionParameters {
    double timeout = 0.0;
    std::int32_t num_gpus = 0;
    std::int32_t num_iterations = 0;
    bool penalty_calibration = false;
    std::vector<double> penalty_multipliers;
    std::string version;
  };
  ExecutionParameters execution_parameters;
  std::vector<char> feasibilities;  // one byte per flag, 0 or 1
};

class VantrellClient : public IClient<VantrellClient> {
 public:
  using Result = ClientResult<VantrellClient>;
  using Json = utility::json::Object;

  class Parameters {
   public:
    // Output controls: unset values are left to the service's defaults.
    class Outputs {
     public:
      std::optional<bool> spins() const { return spins_; }
      std::optional<bool> energies() const { return energies_; }
      std::optional<bool> sort() const { return sort_; }
      std::optional<bool> duplicate() const { return duplicate_; }
      std::optional<bool> feasibilities() const { return feasibilities_; }
      std::optional<std::int32_t> num_outputs() const { return num_outputs_; }
      void set_spins(bool value) { spins_ = value; }
      void set_energies(bool value) { energies_ = value; }
      void set_sort(bool value) { sort_ = value; }
      void set_duplicate(bool value) { duplicate_ = value; }
      void set_feasibilities(bool value) { feasibilities_ = value; }
      void set_num_outputs(std::int32_t value);  // >= 0

     private:
      std::optional<bool> spins_, energies_, sort_, duplicate_, feasibilities_;
      std::optional<std::int32_t> num_outputs_;
    };

    Outputs outputs;

    std::optional<std::int64_t> timeout() const { return timeout_; }
    std::optional<std::int32_t> num_gpus() const { return num_gpus_; }
    std::optional<bool> penalty_calibration() const { return penalty_calibration_; }
    void set_timeout(std::int64_t milliseconds);  // >= 0
    void set_num_gpus(std::int32_t value);         // >= 0
    void set_penalty_calibration(bool value) { penalty_calibration_ = value; }

   private:
    std::optional<std::int64_t> timeout_;
    std::optional<std::int32_t> num_gpus_;
    std::optional<bool> penalty_calibration_;
  };

  // While `url` is left at it, each request reads kUrlVariable, which
  // replaces it when set.
  static constexpr const char* kDefaultUrl = "https://annealing.vantrell.net/v1";
  static constexpr const char* kUrlVariable = "TESSARY_VANTRELL_URL";
  static constexpr std::uint64_t kNumBits = 65536;

  VantrellClient() = default;

  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  const std::optional<std::string>& proxy() const { return proxy_; }
  bool compression() const { return compression_; }
  const std::optional<std::string>& write_request_data() const { return write_request_data_; }
  const std::optional<std::string>& write_response_data() const { return write_response_data_; }
  void set_url(const std::string& url);  // not empty
  void set_token(const std::string& token) { token_ = CheckedHeaderText(token, "token"); }
  // An empty proxy is stored and means none.
  void set_proxy(const std::string& proxy) { proxy_ = CheckedHeaderText(proxy, "proxy"); }
  void set_compression(bool compression) { compression_ = compression; }
  // An empty path is stored and means that nothing is written.
  void set_write_request_data(const std::string& path) {
    write_request_data_ = CheckedPathText(path, "write_request_data");
  }
  void set_write_response_data(const std::string& path) {
    write_response_data_ = CheckedPathText(path, "write_response_data");
  }

  Parameters parameters;

  // ---- request body ---------------------------------------------------------
  // The set parameters: "timeout", "num_gpus", "penalty_calibration" and
  // "outputs" (only when one of its settings is set).
  Json ParametersToJson() const;

  // The term list of a binary polynomial: the constant as a bare number,
  // [i,c] and [i,j,c]; a term of degree three or more raises
  // std::out_of_range "Poly must be quadratic". NaN and infinities raise
  // std::invalid_argument.
  static std::string SerializePolynomial(const Poly<Binary, double>& poly);
  static std::string SerializePolynomial(const Poly<Binary, std::int32_t>& poly);

  // The members below render lazily: the object keeps a reference to the
  // problem, so it must be dumped while the problem lives.
  static void AddPolyToJson(Json& object, const Poly<Binary, double>& poly);
  static void AddPolyToJson(Json& object, const Poly<Binary, std::int32_t>& poly);
  // "matrix" (rows rendered in parallel) and, when the constant is not zero
  // (always for integers), "constant".
  static void AddMatrixToJson(Json& object, const QuboMatrix<double>& matrix, double constant);
  static void AddMatrixToJson(Json& object, const QuboMatrix<std::int32_t>& matrix,
                              std::int32_t constant);
  // "constraints", rendered in parallel; a missing penalty is computed into
  // its constraint (the only change made to the terms).
  static void AddConstraintsToJson(Json& object,
                                   std::vector<ConstraintTerm<Binary, double, double>>& terms);
  static void AddConstraintsToJson(
      Json& object, std::vector<ConstraintTerm<Binary, std::int32_t, std::int32_t>>& terms);
  static void AddConstraintsToJson(
      Json& object, std::vector<ConstraintTerm<Binary, std::int32_t, double>>& terms);

  std::string MakeRequestBody(const Poly<Binary, double>& poly) const;
  std::string MakeRequestBody(const Poly<Binary, std::int32_t>& poly) const;
  std::string MakeRequestBody(const QuboMatrix<double>& matrix, double constant) const;
  std::string MakeRequestBody(const QuboMatrix<std::int32_t>& matrix, std::int32_t constant) const;
  LIBSORN_CLIENT_POLY_CONSTRAINT_FORMS(std::string, MakeRequestBody)
  LIBSORN_CLIENT_MATRIX_CONSTRAINT_FORMS(std::string, MakeRequestBody)

  // ---- request cycle --------------------------------------------------------
  // Health check, request dump, POST "/solve" on the worker, response dump
  // (a failure there is only a warning), parse.
  ParsedReply PostSolve(std::string body) const;
  // The "version" member of the health reply ("" when there is none).
  std::string GetVersion() const;

  // The reply as a result. "spins" and "energies" are both arrays of one
  // length, or neither is there; each row holds exactly `num_variables`
  // values 0 or 1 and each energy is a number; else VantrellError. A member
  // that `asked` switched off may be missing: its solutions then have no
  // values, or a NaN energy. Everything else missing or of the wrong type
  // gives defaults. A non-empty "message" goes to output_warning once the
  // result is complete.
  static Result MakeClientResult(ParsedReply reply, std::size_t num_variables,
                                 const Parameters::Outputs& asked);

  // ---- solve entry points ---------------------------------------------------
  LIBSORN_CLIENT_INPUT_FORMS(Result, SolveImpl)

 private:
  std::string RequestUrl() const;

  std::string token_;
  std::string url_ = kDefaultUrl;
  std::optional<std::string> proxy_;
  bool compression_ = true;
  std::optional<std::string> write_request_data_;
  std::optional<std::string> write_response_data_;
};

}  // namespace libsorn::client
