#pragma once
// The request sequence of the SBM and SQBM+ clients, written once over the
// client's error type: health check (GET "/healthcheck", 404 passes), request
// dump, the upload on a Polling worker, response dump (a failure there is
// only a warning: the machine has answered), JSON parse. Every wait runs
// through utility::Polling and can be interrupted with Ctrl-C.

#include <memory>
#include <string>
#include <utility>

#include <rapidjson/document.h>

#include "client/http_client.hpp"
#include "client/utility/blocking.hpp"
#include "client/utility/reply.hpp"
#include "client/utility/request.hpp"

namespace libsorn::client::toshiba {

// What one request sequence takes from the client's settings, copied so that
// nothing of the client is touched while the machine is waited for.
struct Exchange {
  std::string endpoint;
  std::string proxy;
  std::string token;  // "" sends no Authorization
  std::string request_dump;
  std::string response_dump;
};

// The errors take (message, code): the HTTP status, or -1.
template <class Error>
[[noreturn]] void ThrowNoResponse(const char* text) {
  throw Error(text, -1);
}

template <class Error>
[[noreturn]] void ThrowStatus(int status, const std::string& reason, const std::string& body) {
  throw Error(std::to_string(status) + " " + reason + "\n" + body, status);
}

// The GET requests take a 404 as an empty answer.
template <class Error>
void ThrowStatusButNotFound(int status, const std::string& reason, const std::string& body) {
  if (status != 404) ThrowStatus<Error>(status, reason, body);
}

template <class Error>
std::string Get(const std::shared_ptr<HttpClient>& http, const char* path,
                const std::string& token) {
  return ::libsorn::utility::RunBlocking([&] {
    return RunRequest(http, [path, token](HttpClient& client) {
      return client.GetRequest(path, ThrowNoResponse<Error>, ThrowStatusButNotFound<Error>,
                               token, false);
    });
  });
}

template <class Error>
rapidjson::Document ParseAnswer(const std::string& text) {
  return ParseReplyOrThrow<Error>(text, "Response json parse failed: ", -1);
}

// The "version" text of GET "/version" (no token); "" when the answer holds
// none, "unknown" when there is no usable answer. Only an unusable endpoint
// or proxy raises (std::invalid_argument "Invalid URL: ...").
template <class Error>
std::string GetVersion(const std::string& endpoint, const std::string& proxy) {
  auto http = std::make_shared<HttpClient>(endpoint, proxy);
  rapidjson::Document answer;
  try {
    answer = ParseAnswer<Error>(Get<Error>(http, "/version", std::string()));
  } catch (const Error&) {
    return "unknown";
  }
  if (!answer.IsObject()) return {};
  const auto version = answer.FindMember("version");
  if (version == answer.MemberEnd() || !version->value.IsString()) return {};
  return version->value.GetString();
}

// Posts `body` to `path` (behind the endpoint's base path) after the health
// check; `refused(status, reason, body)` raises for a status outside 200..299.
template <class Error, class Refused>
rapidjson::Document PostProblem(const Exchange& exchange, std::string body, std::string path,
                                std::string content_type, Refused refused) {
  auto http = std::make_shared<HttpClient>(exchange.endpoint, exchange.proxy);
  Get<Error>(http, "/healthcheck", exchange.token);
  if (!exchange.request_dump.empty()) WriteFile(exchange.request_dump, body);
  std::string answer = ::libsorn::utility::RunBlocking([&] {
    return RunRequest(http, [path = std::move(path), type = std::move(content_type),
                             token = exchange.token, body = std::move(body),
                             refused](HttpClient& client) {
      return client.PostRequest(path, body, type, ThrowNoResponse<Error>, refused, token, false,
                                false);
    });
  });
  if (!exchange.response_dump.empty()) WriteFileOrWarn(exchange.response_dump, answer);
  return ParseAnswer<Error>(answer);
}

}  // namespace libsorn::client::toshiba
