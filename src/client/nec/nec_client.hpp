#pragma once
// The client of NEC's vector-annealing service.
//
// A plain value object: connection settings, five switches that let counting
// constraints travel as the service's own constraint kinds, and the annealing
// parameters. Every problem is sent as a binary quadratic polynomial ("qubo_param"
// term triples, its constant as "offset"); Ising problems are rewritten with
// s = 2q - 1 and their values come back as spins. The request runs on a
// Polling worker (interruptible by Ctrl-C) and nothing is kept between
// solves.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <rapidjson/document.h>

#include "client/client.hpp"
#include "client/utility/reply.hpp"
#include "client/utility/json.hpp"
#include "client/utility/setting_text.hpp"
#include "core/constraint.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client {

class NECClient;

// A refused request (its HTTP status), or -1 for a transport failure or an
// answer that cannot be used.
using NECError = ClientCodeError<NECClient>;

template <>
struct Timing<NECClient> : TimingBase<Timing<NECClient>> {
  std::vector<double> time;     // seconds, one entry per reported solution
  double execution_time = 0.0;  // milliseconds
  double total_time = 0.0;      // milliseconds
  double Milliseconds() const { return execution_time; }
};

template <>
struct ClientResult<NECClient> : ClientResultBase<NECClient> {
  // What the service says about each solution, values as it sent them (0/1).
  struct SolutionInfo {
    bool constraint = false;
    double energy = 0.0;
    double memory_usage = 0.0;
    std::vector<std::int32_t> spin;
    double time = 0.0;
  };
  std::vector<SolutionInfo> solution_info;
};

class NECClient : public IClient<NECClient> {
 public:
  using Result = ClientResult<NECClient>;
  using Json = utility::json::Object;

  class Parameters {
   public:
    enum class VectorMode : std::int32_t { speed = 0, accuracy = 1 };
    using BetaRange = std::tuple<float, float, std::int32_t>;

    std::optional<std::int32_t> num_reads() const { return num_reads_; }
    std::optional<std::int32_t> num_results() const { return num_results_; }
    std::optional<std::int32_t> num_sweeps() const { return num_sweeps_; }
    const std::optional<BetaRange>& beta_range() const { return beta_range_; }
    const std::optional<std::vector<float>>& beta_list() const { return beta_list_; }
    std::optional<bool> dense() const { return dense_; }
    std::optional<VectorMode> vector_mode() const { return vector_mode_; }
    std::optional<std::int64_t> timeout() const { return timeout_; }
    std::optional<std::int32_t> ve_num() const { return ve_num_; }

    void set_num_reads(std::int32_t value);    // >= 1
    void set_num_results(std::int32_t value);  // >= 1
    void set_num_sweeps(std::int32_t value);   // >= 1
    void set_beta_range(const BetaRange& value) { beta_range_ = value; }
    void set_beta_list(const std::vector<float>& value) { beta_list_ = value; }
    void set_dense(bool value) { dense_ = value; }
    void set_vector_mode(VectorMode value) { vector_mode_ = value; }
    void set_timeout(std::int64_t value);  // >= 0
    void set_ve_num(std::int32_t value);   // >= 0

   private:
    std::optional<std::int32_t> num_reads_, num_results_, num_sweeps_;
    std::optional<BetaRange> beta_range_;
    std::optional<std::vector<float>> beta_list_;
    std::optional<bool> dense_;
    std::optional<VectorMode> vector_mode_;
    std::optional<std::int64_t> timeout_;
    std::optional<std::int32_t> ve_num_;
  };

  // Used while `url` is unset, never stored in it; each request reads
  // kUrlVariable, which replaces it when set.
  static constexpr const char* kDefaultUrl = "https://annealing.vantrell.net/api/nec";
  static constexpr const char* kUrlVariable = "TESSARY_NEC_URL";
  static constexpr std::uint64_t kNumBits = 300000;
  static constexpr const char* kVersion = "2.0";

  // The counting-constraint kinds, in the order they are sent.
  enum Kind { kOneHot, kAndZero, kOrOne, kMaxOne, kMinMaxOne, kNumKinds };

  const std::string& token() const { return token_; }
  const std::optional<std::string>& url() const { return url_; }
  const std::optional<std::string>& proxy() const { return proxy_; }
  const std::optional<std::string>& write_request_data() const { return write_request_data_; }
  const std::optional<std::string>& write_response_data() const { return write_response_data_; }
  void set_token(const std::string& token) { token_ = CheckedHeaderText(token, "token"); }
  void set_url(const std::string& url);  // not empty
  // An empty proxy or dump path is stored and means none.
  void set_proxy(const std::string& proxy) { proxy_ = CheckedHeaderText(proxy, "proxy"); }
  void set_write_request_data(const std::string& path) {
    write_request_data_ = CheckedPathText(path, "write_request_data");
  }
  void set_write_response_data(const std::string& path) {
    write_response_data_ = CheckedPathText(path, "write_response_data");
  }
  // The switch of one constraint kind.
  bool kind_enabled(Kind kind) const { return kinds_[kind]; }
  void set_kind_enabled(Kind kind, bool on) { kinds_[kind] = on; }

  Parameters parameters;

  std::string GetVersion() const { return kVersion; }

  // ---- request body ---------------------------------------------------------
  // "offset" and the set parameters, in their fixed order. Non-finite values
  // raise std::invalid_argument when the object is dumped.
  Json ParametersToJson(double offset) const;
  // {"qubo_param":[...],"solve_param":{...}}. A term of degree three or more
  // raises std::out_of_range "Poly must be quadratic"; NaN and infinities
  // std::invalid_argument.
  std::string ToJson(const Poly<Binary, double>& poly) const;
  std::string ToJson(const Poly<Binary, std::int32_t>& poly) const;
  // The objective plus every weighted penalty (computed into its constraint
  // when missing), and the constraint kinds whose switch is on.
  LIBSORN_CLIENT_POLY_CONSTRAINT_FORMS(std::string, ToJson)

  // ---- request cycle --------------------------------------------------------
  // Request dump, POST "/solve" on the worker, response dump (a failure there
  // is only a warning), parse. The "spin" objects of the answer's "result"
  // elements, most of a large answer, are read compactly (see BinaryRows),
  // their names as indices below `num_variables`.
  ParsedReply PostSolve(std::string body, std::size_t num_variables) const;
  // The answer as a result. Every solution holds `num_variables` values (the
  // variables sent); a reported index at or beyond that count is refused.
  static Result ParseResult(const ParsedReply& reply, std::size_t num_variables);

  // ---- solve entry points ---------------------------------------------------
  LIBSORN_CLIENT_PROBLEM_FORMS(Result, SolveImpl)
  LIBSORN_CLIENT_POLY_CONSTRAINT_FORMS(Result, SolveImpl)

 private:
  std::string token_;
  std::optional<std::string> url_;
  std::optional<std::string> proxy_;
  std::optional<std::string> write_request_data_;
  std::optional<std::string> write_response_data_;
  bool kinds_[kNumKinds] = {false, false, false, false, false};
};

}  // namespace libsorn::client
