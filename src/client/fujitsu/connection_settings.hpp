#pragma once
// Where and as whom a Digital Annealer client sends its requests: endpoint,
// token, proxy and dump paths, with the setter rules of its generation.

#include <optional>
#include <stdexcept>
#include <string>

#include "client/utility/setting_text.hpp"

namespace libsorn::client::fujitsu {

// The default endpoint: TESSARY_DA_URL when set, else a placeholder that
// resolves nowhere, so no token leaves before the user names a service.
inline constexpr const char* kDefaultUrl = "https://da.cloud.invalid/da";
std::string DefaultUrl();

// `Rules` gives kEmptyUrlMessage and kEmptyTokenMessage (nullptr: an empty
// token is taken); with kUrlResolvedPerRequest the url starts empty and each
// request picks its endpoint.
template <class Rules>
class ConnectionSettings {
 public:
  ConnectionSettings() {
    if constexpr (!requires { Rules::kUrlResolvedPerRequest; }) url_ = DefaultUrl();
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

 protected:
  std::string token_;
  std::string url_;
  std::optional<std::string> proxy_;
  std::optional<std::string> write_request_data_;
  std::optional<std::string> write_response_data_;
};

}  // namespace libsorn::client::fujitsu
