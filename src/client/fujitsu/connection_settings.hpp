#pragma once
// Where and as whom a Digital Annealer client sends its requests: endpoint,
// token, proxy and dump paths, with the setter rules of its generation.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "client/utility/setting_text.hpp"

namespace libsorn::client::fujitsu {

// The default endpoint, a placeholder that resolves nowhere: while the url is
// left at it, each request goes to TESSARY_DA_URL, and with that unset too
// it fails before any connection, so no token leaves before the user or the
// operator names a service.
inline constexpr const char* kDefaultUrl = "https://da.cloud.invalid/da";
inline constexpr const char* kUrlVariable = "TESSARY_DA_URL";
inline constexpr const char* kNoUrlMessage =
    "No url is set: set url, or the environment variable TESSARY_DA_URL.";

// Where a request goes: `url`, or for the default one TESSARY_DA_URL, read
// now; nullopt when neither names a service.
std::optional<std::string> RequestUrl(const std::string& url);

// `Rules` gives kEmptyUrlMessage and kEmptyTokenMessage (nullptr: an empty
// token is taken), kNoUrlMessage and RequestUrl(url, token), which resolves
// the url of a request (nullopt: no service named); with
// kUrlResolvedPerRequest the url starts empty.
template <class Rules>
class ConnectionSettings {
 public:
  ConnectionSettings() {
    if constexpr (!requires { Rules::kUrlResolvedPerRequest; }) url_ = kDefaultUrl;
  }

  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  const std::optional<std::string>& proxy() const { return proxy_; }
  const std::optional<std::string>& write_request_data() const { return write_request_data_; }
  const std::optional<std::string>& write_response_data() const { return write_response_data_; }
  void set_url(const std::string& url) {
    if (url.empty()) throw std::invalid_argument(Rules::kEmptyUrlMessage);
    url_ = CheckedHeaderText(url, "url");
  }
  void set_token(const std::string& token) {
    if constexpr (Rules::kEmptyTokenMessage != nullptr) {
      if (token.empty()) throw std::invalid_argument(Rules::kEmptyTokenMessage);
    }
    token_ = CheckedHeaderText(token, "token");
  }
  // An empty proxy is stored and means none; an empty dump path writes nothing.
  void set_proxy(const std::string& proxy) { proxy_ = CheckedHeaderText(proxy, "proxy"); }
  void set_write_request_data(const std::string& path) {
    write_request_data_ = CheckedPathText(path, "write_request_data");
  }
  void set_write_response_data(const std::string& path) {
    write_response_data_ = CheckedPathText(path, "write_response_data");
  }

  // The url a request goes to, resolved anew for each request; `Error` (code
  // 0) with Rules::kNoUrlMessage, before any connection, when none is named.
  template <class Error>
  std::string RequestUrl() const {
    std::optional<std::string> url = Rules::RequestUrl(url_, token_);
    if (!url) throw Error(Rules::kNoUrlMessage, 0);
    return *std::move(url);
  }

 protected:
  std::string token_;
  std::string url_;
  std::optional<std::string> proxy_;
  std::optional<std::string> write_request_data_;
  std::optional<std::string> write_response_data_;
};

}  // namespace libsorn::client::fujitsu
