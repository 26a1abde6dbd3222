#pragma once
// What the SBM and SQBM+ clients share beside the problem texts: the error
// with its HTTP status, the timing record and the connection settings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "client/client.hpp"
#include "client/toshiba/exchange.hpp"
#include "client/toshiba/text.hpp"
#include "client/utility/setting_text.hpp"

namespace libsorn::client::toshiba {

// A refused request (its HTTP status), or -1 for a transport failure or an
// answer that cannot be used; one type per client.
template <class Client>
class CodedError : public ClientError {
 public:
  CodedError(const std::string& message, int code) : ClientError(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

template <class Client>
struct WaitTimeTiming : TimingBase<Timing<Client>> {
  double wait = 0.0;  // seconds in the machine's queue
  double time = 0.0;  // net calculation seconds
  double Milliseconds() const { return time * 1000.0; }
};

// The calculation parameters both machines take, each sent as one query
// key when set. Seconds must be finite and not negative; C and dt finite as
// float32.
class MachineParameters {
 public:
  std::optional<std::int32_t> steps() const { return steps_; }
  std::optional<std::int32_t> loops() const { return loops_; }
  std::optional<double> timeout() const { return timeout_; }
  std::optional<double> maxwait() const { return maxwait_; }
  std::optional<std::int32_t> target() const { return target_; }
  std::optional<float> C() const { return C_; }
  std::optional<float> dt() const { return dt_; }
  std::optional<std::int32_t> maxout() const { return maxout_; }

  void set_steps(std::int32_t value) { steps_ = value; }
  void set_loops(std::int32_t value) { loops_ = value; }
  void set_timeout(double seconds) {
    timeout_ = CheckedSeconds(seconds, "timeout", timeout_negative_);
  }
  void set_maxwait(double seconds) {
    maxwait_ = CheckedSeconds(seconds, "maxwait", "maxwait must be >= 0");
  }
  void set_target(std::int32_t value) { target_ = value; }
  void set_C(double value) { C_ = CheckedFloat(value, "C"); }
  void set_dt(double value) { dt_ = CheckedFloat(value, "dt"); }
  void set_maxout(std::int32_t value) { maxout_ = value; }

 protected:
  // `timeout_negative`: the message for a negative timeout.
  explicit MachineParameters(const char* timeout_negative)
      : timeout_negative_(timeout_negative) {}

  // Adds the set parameters among these to `query`.
  void AddTo(Query& query) const {
    const auto add = [&query](const char* key, const auto& value) {
      if (value) query.emplace(key, NumberToText(*value));
    };
    add("C", C_);
    add("dt", dt_);
    add("loops", loops_);
    add("maxout", maxout_);
    add("maxwait", maxwait_);
    add("steps", steps_);
    add("target", target_);
    add("timeout", timeout_);
  }

 private:
  const char* timeout_negative_;
  std::optional<std::int32_t> steps_, loops_;
  std::optional<double> timeout_, maxwait_;
  std::optional<std::int32_t> target_;
  std::optional<float> C_, dt_;
  std::optional<std::int32_t> maxout_;
};

// Endpoint, token, proxy and dump files. Without a url, a token of the
// client's relay length that begins with the relay prefix reaches the relay
// (its URL replaceable through the client's environment variable).
class Connection {
 public:
  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  const std::optional<std::string>& proxy() const { return proxy_; }
  const std::optional<std::string>& write_request_data() const { return write_request_data_; }
  const std::optional<std::string>& write_response_data() const { return write_response_data_; }
  // Not empty; a final "/" is added.
  void set_url(const std::string& url) { url_ = CheckedUrl(CheckedHeaderText(url, "url")); }
  void set_token(const std::string& token) { token_ = CheckedHeaderText(token, "token"); }
  // An empty proxy is stored and means none.
  void set_proxy(const std::string& proxy) { proxy_ = CheckedHeaderText(proxy, "proxy"); }
  // An empty path is stored and means that nothing is written.
  void set_write_request_data(const std::string& path) {
    write_request_data_ = CheckedPathText(path, "write_request_data");
  }
  void set_write_response_data(const std::string& path) {
    write_response_data_ = CheckedPathText(path, "write_response_data");
  }

 protected:
  Connection(std::size_t relay_token_length, const char* relay_variable)
      : relay_token_length_(relay_token_length), relay_variable_(relay_variable) {}

  std::string Endpoint() const {
    return ResolveEndpoint(url_, token_, relay_token_length_, relay_variable_, kRelayDefaultUrl);
  }
  std::string Proxy() const { return proxy_.value_or(std::string()); }
  // The settings one request sequence reads; the token only when `send_token`.
  PostTarget MakeExchange(bool send_token) const {
    return {Endpoint(), Proxy(), send_token ? token_ : std::string(),
            write_request_data_.value_or(std::string()),
            write_response_data_.value_or(std::string())};
  }

 private:
  std::size_t relay_token_length_;
  const char* relay_variable_;
  std::string token_;
  std::string url_;
  std::optional<std::string> proxy_;
  std::optional<std::string> write_request_data_;
  std::optional<std::string> write_response_data_;
};

}  // namespace libsorn::client::toshiba
