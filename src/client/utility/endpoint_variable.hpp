#pragma once
// Built-in endpoints that the operator of a machine may replace through an
// environment variable (TESSARY_..._URL). A client reads its variable at each
// request, and only while its url is left at its default, so the requests,
// credentials included, go where the user or the operator chose.
//
// The value must name its scheme. A URL without one is read as plain http,
// so a value such as "relay.example.com/api" would send the token in the
// clear; it is refused instead, and http is used only when the value says
// "http://". Nor may it hold a line break: not every reader of the value
// refuses one (the D-Wave SDK drops it and goes on), so it is refused here,
// naming the variable, before any request.

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "client/utility/setting_text.hpp"

namespace libsorn::client {

// The value of `variable`; nullopt when it is unset or empty. A value that
// begins with neither "https://" nor "http://" raises std::invalid_argument
// "<variable> must begin with https:// or http://"; one with CR, LF or NUL
// "<variable> must not contain CR, LF or NUL".
inline std::optional<std::string> EndpointFromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string text = CheckedHeaderText(value, variable);
  if (!text.starts_with("https://") && !text.starts_with("http://")) {
    throw std::invalid_argument(std::string(variable) + " must begin with https:// or http://");
  }
  return text;
}

// The value of `variable` when it is set and not empty, else `built_in`.
inline std::string EndpointFromEnvironmentOr(const char* variable, const char* built_in) {
  return EndpointFromEnvironment(variable).value_or(built_in);
}

// Where a request goes: a `url` the user set as it is; the client's default
// `built_in` replaced by `variable` when that is set.
inline std::string ReplaceableEndpoint(const std::string& url, const char* built_in,
                                       const char* variable) {
  return url == built_in ? EndpointFromEnvironmentOr(variable, built_in) : url;
}

}  // namespace libsorn::client
