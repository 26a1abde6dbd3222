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
#include "client/utility/reply.hpp"
#include "client/toshiba/common.hpp"
#include "client/toshiba/text.hpp"
#include "client/utility/text_table.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client {

class ToshibaSbmClient;

using ToshibaSbmClientError = toshiba::CodedError<ToshibaSbmClient>;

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
struct Timing<ToshibaSbmClient> : toshiba::WaitTimeTiming<ToshibaSbmClient> {};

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

class ToshibaSbmClient : public IClient<ToshibaSbmClient>, public toshiba::Connection {
 public:
  using Result = ClientResult<ToshibaSbmClient>;

  class Parameters : public toshiba::MachineParameters {
   public:
    Parameters() : MachineParameters("time_out must be >= 0") {}

    std::optional<toshiba::Prefer> prefer() const { return prefer_; }
    std::optional<toshiba::Stats> stats() const { return stats_; }
    std::optional<std::int32_t> deeper() const { return deeper_; }
    std::optional<float> algo() const { return algo_; }
    void set_prefer(toshiba::Prefer value) { prefer_ = value; }
    void set_stats(toshiba::Stats value) { stats_ = value; }
    void set_deeper(std::int32_t value) { deeper_ = value; }
    void set_algo(double value) { algo_ = toshiba::CheckedFloat(value, "algo"); }

    // One entry per set parameter, under its Python name.
    toshiba::Query ToQuery() const;

   private:
    std::optional<toshiba::Prefer> prefer_;
    std::optional<toshiba::Stats> stats_;
    std::optional<std::int32_t> deeper_;
    std::optional<float> algo_;
  };

  static constexpr std::uint64_t kNumBits = 100000;
  // A token of this length with the relay prefix reaches the relay when no
  // url is set; the relay URL can be replaced through the variable.
  static constexpr std::size_t kRelayTokenLength = 38;
  static constexpr const char* kRelayUrlVariable = "TESSARY_SBM_RELAY_URL";

  ToshibaSbmClient() : Connection(kRelayTokenLength, kRelayUrlVariable) {}

  const std::string& solver() const { return solver_; }
  // One of "ising", "autoising", "tsp", "qap", "shift".
  void set_solver(const std::string& solver);

  Parameters parameters;

  // The machine's "version" text; "unknown" when it cannot be obtained.
  std::string GetVersion() const;

  // Health check (GET "/healthcheck", 404 passes), request dump, POST
  // "/solver/{solver}?{query}" on the worker, response dump (a failure there
  // is only a warning), parse. The token goes with both requests when
  // `send_token`. The rows of the further solutions ("others"), most of a
  // large answer, are read compactly (see BinaryRows).
  ParsedReply PostSolve(std::string body, const std::string& solver,
                                const toshiba::Query& query, const char* content_type,
                                bool send_token) const;

  // The answer as a result, every energy plus `constant`. Every solution row
  // must hold exactly `num_variables` values, each 0 or 1
  // (ToshibaSbmClientError otherwise). An answer that is not an object raises
  // ToshibaSbmClientError.
  // The answer is let go of before the further solutions are copied into the
  // solution list.
  static Result MakeClientResult(ParsedReply answer, double constant,
                                 std::size_t num_variables);

  LIBSORN_CLIENT_PROBLEM_FORMS(Result, SolveImpl)

  Result Solve(const toshiba::TSPData& data) const;
  Result Solve(const toshiba::QAPData& data) const;
  Result Solve(const toshiba::ShiftData& data) const;

 private:
  std::string solver_ = "ising";
};

}  // namespace libsorn::client
