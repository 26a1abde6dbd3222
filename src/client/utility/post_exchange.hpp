#pragma once
// The synchronous request cycle that several clients share: an optional
// probe, the request dump, the POST on a Polling worker, the response dump (a
// failure there is only a warning: the service has answered) and, unless the
// client parses the answer its own way, the JSON parse. Every wait runs
// through RunBlocking and can be interrupted with Ctrl-C.
//
// What differs between clients is told by a traits struct:
//   Error        the client's error, made as Error(message, -1) for a
//                request without an answer and an answer that is not JSON
//   Refused(status, reason, body)
//                raises the client's error for a status outside 200..299
//   Probe(client, path, token)   (optional)
//                a request sent before the dump, through the same client,
//                whose failure ends the cycle

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <rapidjson/document.h>

#include "client/http_client.hpp"
#include "client/utility/reply.hpp"
#include "client/utility/request.hpp"
#include "core/blocking.hpp"

namespace libsorn::client {

// What one cycle takes from the client's settings, copied so that nothing of
// the client is touched while the service is waited for.
struct PostTarget {
  std::string endpoint;
  std::string proxy;          // "" for none
  std::string token;          // "" sends no Authorization
  std::string request_dump;   // "" writes none
  std::string response_dump;  // "" writes none
  bool compress = false;      // gzip the body
  // The longest wait for one read of the answer; the client's default when
  // empty.
  std::optional<std::chrono::milliseconds> read_timeout;
};

template <class Error>
[[noreturn]] void ThrowNoResponse(const char* text) {
  throw Error(text, -1);
}

// Posts `body` to `path` (behind the endpoint's base path) as `content_type`
// and returns the answer's text.
template <class Traits>
std::string PostForAnswer(const PostTarget& target, std::string path, std::string content_type,
                          std::string body) {
  using Error = typename Traits::Error;
  auto http = std::make_shared<HttpClient>(target.endpoint, target.proxy);
  if (target.read_timeout) http->SetReadTimeout(*target.read_timeout);
  if constexpr (requires { &Traits::Probe; }) {
    ::libsorn::utility::RunBlocking([&] {
      return RunRequest(http, [path, token = target.token](HttpClient& client) {
        return Traits::Probe(client, path, token);
      });
    });
  }
  if (!target.request_dump.empty()) WriteFile(target.request_dump, body);
  std::string answer = ::libsorn::utility::RunBlocking([&] {
    return RunRequest(http, [path = std::move(path), type = std::move(content_type),
                             token = target.token, compress = target.compress,
                             body = std::move(body)](HttpClient& client) {
      return client.PostRequest(path, body, type, ThrowNoResponse<Error>, Traits::Refused, token,
                                compress, false);
    });
  });
  if (!target.response_dump.empty()) WriteFileOrWarn(target.response_dump, answer);
  return answer;
}

// The same, with the answer parsed.
template <class Traits>
rapidjson::Document PostAndParse(const PostTarget& target, std::string path,
                                 std::string content_type, std::string body) {
  return ParseReplyOrThrow<typename Traits::Error>(
      PostForAnswer<Traits>(target, std::move(path), std::move(content_type), std::move(body)),
      "Response json parse failed: ", -1);
}

}  // namespace libsorn::client
