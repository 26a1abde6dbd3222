#pragma once
// The client of an ABS QUBO solver web server.
//
// The server takes the problem as an uploaded text file: an upper-triangular
// matrix of integers (real matrices are scaled to the word size first). Its
// answer names a result file, which is fetched until the solver marks it
// finished; the file holds the run times, the energy and one solution.
//
// Every request (reachability check, upload, result fetches) and every wait
// between fetches runs on Polling workers: Ctrl-C ends the wait at once, and
// the cancel hook closes the socket and wakes a sleeping poller, so no worker
// is left sleeping. Ising problems are sent with s = 2q - 1.

#include <cstdint>
#include <optional>
#include <string>

#include "client/client.hpp"
#include "client/utility/setting_text.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client {

class ABSClient;

// A refused request (its HTTP status), or -1 for what the polling or the
// result file reports.
using ABSError = ClientCodeError<ABSClient>;

template <>
struct Timing<ABSClient> : TimingBase<Timing<ABSClient>> {
  double actual_time = 0.0;  // seconds
  double specified_time = 0.0;
  double time_to_solution = 0.0;
  double Milliseconds() const { return actual_time * 1000.0; }
};

template <>
struct ClientResult<ABSClient> : ClientResultBase<ABSClient> {
  bool one_hot_row = false;
  bool one_hot_column = false;
};

class ABSClient : public IClient<ABSClient> {
 public:
  using Result = ClientResult<ABSClient>;

  class Parameters {
   public:
    std::int64_t timeout() const { return timeout_; }
    std::optional<double> target_energy() const { return target_energy_; }
    std::optional<std::int32_t> word_size() const { return word_size_; }
    std::optional<std::int32_t> arithmetic_precision() const { return arithmetic_precision_; }
    bool scale() const { return scale_; }
    void set_timeout(std::int64_t seconds);  // 1 to 100
    void set_target_energy(double value) { target_energy_ = value; }
    void set_word_size(std::int32_t bits);             // 16, 32 or 64
    void set_arithmetic_precision(std::int32_t bits);  // 32 or 64
    void set_scale(bool on) { scale_ = on; }

   private:
    std::int64_t timeout_ = 10;
    std::optional<double> target_energy_;
    std::optional<std::int32_t> word_size_;
    std::optional<std::int32_t> arithmetic_precision_;
    bool scale_ = true;
  };

  // The problem text and how it was made.
  struct ProblemText {
    std::int32_t precision = 64;
    double scale_factor = 1.0;
    std::size_t num_variables = 0;  // at least 32: small problems are padded
    std::string text;
  };

  // While `url` is left at it, each request reads kUrlVariable, which
  // replaces it when set.
  static constexpr const char* kDefaultUrl = "https://annealing.vantrell.net/api/abs";
  static constexpr const char* kUrlVariable = "TESSARY_ABS_URL";
  static constexpr std::uint64_t kNumBits = 32768;
  static constexpr std::size_t kMinVariables = 32;
  static constexpr int kMaxLooks = 601;

  const std::string& url() const { return url_; }
  const std::string& user_name() const { return user_name_; }
  const std::string& password() const { return password_; }
  const std::optional<std::string>& proxy() const { return proxy_; }
  const std::optional<std::string>& write_request_data() const { return write_request_data_; }
  const std::optional<std::string>& write_response_data() const { return write_response_data_; }
  void set_url(const std::string& url);  // not empty
  void set_user_name(const std::string& name) { user_name_ = CheckedHeaderText(name, "user_name"); }
  void set_password(const std::string& password) {
    password_ = CheckedHeaderText(password, "password");
  }
  // An empty proxy or dump path is stored and means none.
  void set_proxy(const std::string& proxy) { proxy_ = CheckedHeaderText(proxy, "proxy"); }
  void set_write_request_data(const std::string& path) {
    write_request_data_ = CheckedPathText(path, "write_request_data");
  }
  void set_write_response_data(const std::string& path) {
    write_response_data_ = CheckedPathText(path, "write_response_data");
  }

  Parameters parameters;

  std::string GetVersion() const { return "v1"; }

  // Header "n,w" and the upper triangle row by row. Non-finite cells raise
  // std::invalid_argument; values beyond the word's range are clamped to it.
  ProblemText MakeProblemText(const QuboMatrix<double>& matrix) const;
  ProblemText MakeProblemText(const QuboMatrix<std::int32_t>& matrix) const;

  // Reachability GET, request dump, upload, then the polling of the result
  // file; returns the finished page (also written to the response dump).
  std::string PostSolve(ProblemText problem, double constant) const;

  // The path of the result file named by the upload answer.
  static std::string FindResultPath(const std::string& body);
  // Whether the page is finished; ABSError for a failure the server reports.
  static bool IsTerminated(const std::string& page);
  // The one solution of a finished page; its solution line must hold one
  // value per uploaded variable, its energy and times be numbers within the
  // range of a double and its energy stay finite, otherwise ABSError
  // "Invalid response: ..." (std::invalid_argument for a time or energy
  // that is no number at all).
  static Result ParseResult(const std::string& page, double constant, double scale_factor,
                            std::size_t num_variables);

  LIBSORN_CLIENT_PROBLEM_FORMS(Result, SolveImpl)

 private:
  std::string user_name_;
  std::string password_;
  std::string url_ = kDefaultUrl;
  std::optional<std::string> proxy_;
  std::optional<std::string> write_request_data_;
  std::optional<std::string> write_response_data_;
};

}  // namespace libsorn::client
