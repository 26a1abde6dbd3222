#pragma once
// The client of the SBM machine.
//
// A plain value object: connection settings (endpoint, token, proxy, solver
// kind, dump files) and twelve optional solver parameters, each sent as one
// query key when set. Every solve writes the problem as matrix-market text
// (Ising problems in binary variables, s = 2q - 1, with the constant the
// rewriting produces carried beside the text), checks the machine's health,
// posts the text on a request worker and turns the JSON answer into a
// ClientResult whose energies include the constant the text leaves out.
// Ready-made TSP, QAP and shift texts go unchanged to their own solvers.
//
// Every request (health check and version included) runs through
// utility::Polling, so it can be interrupted with Ctrl-C.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "client/client.hpp"
#include "client/toshiba/text.hpp"
#include "client/utility/text_table.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client {

class ToshibaSbmClient;

// A refused request (its HTTP status), or -1 for a transport failure or an
// answer that cannot be used.
class ToshibaSbmClientError : public ClientError {
 public:
  ToshibaSbmClientError(const std::string& message, int code)
      : ClientError(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

namespace toshiba {

enum class Prefer : std::int32_t { Auto = 0, Speed = 1 };
enum class Stats : std::int32_t { None = 0, Summary = 1, Full = 2 };
enum class Message : std::int32_t { Finished = 0, Timeout = 1, Reached = 2 };

inline const utility::TextTable<Prefer, 2> prefer_texts{{{Prefer::Auto, "auto"},
                                                         {Prefer::Speed, "speed"}}};
inline const utility::TextTable<Stats, 3> stats_texts{
    {{Stats::None, "none"}, {Stats::Summary, "summary"}, {Stats::Full, "full"}}};
inline const utility::TextTable<Message, 3> message_texts{
    {{Message::Finished, "finished"}, {Message::Timeout, "timeout"}, {Message::Reached, "reached"}}};

struct StatisticalInformation {
  double avg = 0.0;
  double stddev = 0.0;
  std::int32_t histogram_width = 1;
  std::vector<std::pair<std::int32_t, std::int32_t>> histogram;  // (energy, count)
  double hits = 0.0;
};

// Ready-made problem texts in the machine's own formats, sent unchanged to
// the solver of their kind.
struct TSPData {
  std::string text;
};
struct QAPData {
  std::string text;
};
struct ShiftData {
  std::string text;
};

}  // namespace toshiba

template <>
struct Timing<ToshibaSbmClient> : TimingBase<Timing<ToshibaSbmClient>> {
  double wait = 0.0;  // seconds in the machine's queue
  double time = 0.0;  // net calculation seconds
  double Milliseconds() const { return time * 1000.0; }
};

template <>
struct ClientResult<ToshibaSbmClient> : ClientResultBase<ToshibaSbmClient> {
  std::string id;
  std::int32_t runs = 0;
  toshiba::Message message = toshiba::Message::Finished;
  double value = 0.0;  // the best objective value as reported, without the constant
  std::optional<std::vector<ClientSolution<double>>> others;
  std::optional<std::string> NAME;
  std::optional<double> dt;
  std::optional<std::int32_t> deeper;
  std::optional<std::int32_t> algo;
  std::optional<std::int32_t> steps;
  std::optional<double> C;
  std::optional<toshiba::StatisticalInformation> stats;
};

class ToshibaSbmClient : public IClient<ToshibaSbmClient> {
 public:
  using Result = ClientResult<ToshibaSbmClient>;

  class Parameters {
   public:
    std::optional<std::int32_t> steps() const { return steps_; }
    std::optional<std::int32_t> loops() const { return loops_; }
    std::optional<double> timeout() const { return timeout_; }
    std::optional<double> maxwait() const { return maxwait_; }
    std::optional<std::int32_t> target() const { return target_; }
    std::optional<toshiba::Prefer> prefer() const { return prefer_; }
    std::optional<toshiba::Stats> stats() const { return stats_; }
    std::optional<float> C() const { return C_; }
    std::optional<float> dt() const { return dt_; }
    std::optional<std::int32_t> maxout() const { return maxout_; }
    std::optional<std::int32_t> deeper() const { return deeper_; }
    std::optional<float> algo() const { return algo_; }

    void set_steps(std::int32_t value) { steps_ = value; }
    void set_loops(std::int32_t value) { loops_ = value; }
    void set_timeout(double seconds);  // finite, >= 0
    void set_maxwait(double seconds);  // finite, >= 0
    void set_target(std::int32_t value) { target_ = value; }
    void set_prefer(toshiba::Prefer value) { prefer_ = value; }
    void set_stats(toshiba::Stats value) { stats_ = value; }
    void set_C(double value);     // finite as a float
    void set_dt(double value);    // finite as a float
    void set_maxout(std::int32_t value) { maxout_ = value; }
    void set_deeper(std::int32_t value) { deeper_ = value; }
    void set_algo(double value);  // finite as a float

    // One entry per set parameter, under its Python name.
    toshiba::Query ToQuery() const;

   private:
    std::optional<std::int32_t> steps_, loops_;
    std::optional<double> timeout_, maxwait_;
    std::optional<std::int32_t> target_;
    std::optional<toshiba::Prefer> prefer_;
    std::optional<toshiba::Stats> stats_;
    std::optional<float> C_, dt_;
    std::optional<std::int32_t> maxout_, deeper_;
    std::optional<float> algo_;
  };

  static constexpr std::uint64_t kNumBits = 100000;
  // A token of this length with the relay prefix reaches the relay when no
  // url is set; the relay URL can be replaced through the variable.
  static constexpr std::size_t kRelayTokenLength = 38;
  static constexpr const char* kRelayUrlVariable = "TESSARY_SBM_RELAY_URL";

  ToshibaSbmClient() = default;

  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  const std::optional<std::string>& proxy() const { return proxy_; }
  const std::string& solver() const { return solver_; }
  const std::optional<std::string>& write_request_data() const { return write_request_data_; }
  const std::optional<std::string>& write_response_data() const { return write_response_data_; }
  void set_url(const std::string& url);  // not empty; a "/" is appended when missing
  void set_token(const std::string& token) { token_ = token; }
  // An empty proxy is stored and means none.
  void set_proxy(const std::string& proxy) { proxy_ = proxy; }
  // One of "ising", "autoising", "tsp", "qap", "shift".
  void set_solver(const std::string& solver);
  // An empty path is stored and means that nothing is written.
  void set_write_request_data(const std::string& path) { write_request_data_ = path; }
  void set_write_response_data(const std::string& path) { write_response_data_ = path; }

  Parameters parameters;

  // The endpoint of the next request sequence ("" when there is none).
  std::string ResolveUrl() const;
  // The machine's "version" text; "unknown" when it cannot be obtained.
  std::string GetVersion() const;

  // Health check (GET "/healthcheck", 404 passes), request dump, POST
  // "/solver/{solver}?{query}" on the worker, response dump (a failure there
  // is only a warning), parse. The token goes with both requests when
  // `send_token`.
  rapidjson::Document PostSolve(std::string body, const std::string& solver,
                                const toshiba::Query& query, const char* content_type,
                                bool send_token) const;

  // The answer as a result, every energy plus `constant`. With
  // `num_variables`, every solution row must hold exactly that many values,
  // each 0 or 1 (ToshibaSbmClientError otherwise); without it rows are read
  // leniently. An answer that is not an object raises ToshibaSbmClientError.
  static Result MakeClientResult(const rapidjson::Value& answer, double constant,
                                 std::optional<std::size_t> num_variables);

  Result SolveImpl(const Poly<Binary, double>& poly) const;
  Result SolveImpl(const Poly<Binary, std::int32_t>& poly) const;
  Result SolveImpl(const Poly<Ising, double>& poly) const;
  Result SolveImpl(const Poly<Ising, std::int32_t>& poly) const;
  Result SolveImpl(const QuboMatrix<double>& matrix, double constant) const;
  Result SolveImpl(const QuboMatrix<std::int32_t>& matrix, std::int32_t constant) const;
  Result SolveImpl(const IsingMatrix<double>& matrix, double constant) const;
  Result SolveImpl(const IsingMatrix<std::int32_t>& matrix, std::int32_t constant) const;

  Result Solve(const toshiba::TSPData& data) const;
  Result Solve(const toshiba::QAPData& data) const;
  Result Solve(const toshiba::ShiftData& data) const;

 private:
  std::string token_;
  std::string url_;
  std::optional<std::string> proxy_;
  std::string solver_ = "ising";
  std::optional<std::string> write_request_data_;
  std::optional<std::string> write_response_data_;
};

}  // namespace libsorn::client
