#pragma once
// The requests of the SBM and SQBM+ clients, written once over the client's
// error type: the version query, and the upload as the shared request cycle
// behind a health check (GET "/healthcheck", 404 passes). Every wait runs
// through utility::Polling and can be interrupted with Ctrl-C.

#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "client/http_client.hpp"
#include "client/utility/post_exchange.hpp"
#include "client/utility/reply.hpp"
#include "client/utility/request.hpp"
#include "core/blocking.hpp"

namespace libsorn::client::toshiba {

// The errors take (message, code): the HTTP status, or -1.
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
std::string Get(HttpClient& client, const char* path, const std::string& token) {
  return client.GetRequest(path, ThrowNoResponse<Error>, ThrowStatusButNotFound<Error>, token,
                           false);
}

template <class Error>
rapidjson::Document ParseAnswer(std::string text) {
  return ParseReplyOrThrow<Error>(std::move(text), "Response json parse failed: ", -1);
}

// The "version" text of GET "/version" (no token); "" when the answer holds
// none, "unknown" when there is no usable answer. Only an unusable endpoint
// or proxy raises (std::invalid_argument "Invalid URL: ...").
template <class Error>
std::string GetVersion(const std::string& endpoint, const std::string& proxy) {
  auto http = std::make_shared<HttpClient>(endpoint, proxy);
  rapidjson::Document answer;
  try {
    answer = ParseAnswer<Error>(::libsorn::utility::RunBlocking([&] {
      return RunRequest(http, [](HttpClient& client) {
        return Get<Error>(client, "/version", std::string());
      });
    }));
  } catch (const Error&) {
    return "unknown";
  }
  if (!answer.IsObject()) return {};
  const auto version = answer.FindMember("version");
  if (version == answer.MemberEnd() || !version->value.IsString()) return {};
  return version->value.GetString();
}

// The upload's traits for the shared request cycle: `refused` raises for a
// status outside 200..299.
template <class E, void (*refused)(int, const std::string&, const std::string&) = ThrowStatus<E>>
struct Upload {
  using Error = E;
  static std::string Probe(HttpClient& client, const std::string&, const std::string& token) {
    return Get<E>(client, "/healthcheck", token);
  }
  static void Refused(int status, const std::string& reason, const std::string& body) {
    refused(status, reason, body);
  }
};

}  // namespace libsorn::client::toshiba
