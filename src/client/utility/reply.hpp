#pragma once
// The one reader of service replies that every client uses. Parsing never
// recurses, so no reply, however deeply nested, can exhaust the stack; a
// reply that is not JSON becomes the calling client's own error.

#include <string>
#include <string_view>
#include <utility>

#include <rapidjson/document.h>

namespace libsorn::client {

// Parses `body`; on failure returns false and sets `error` to RapidJSON's
// English description of the fault.
bool ParseReplyJson(std::string_view body, rapidjson::Document& document, std::string& error);

// Parses `body` or throws `Error(prefix + description, args...)`.
template <class Error, class... Args>
rapidjson::Document ParseReplyOrThrow(std::string_view body, const std::string& prefix,
                                      Args&&... args) {
  rapidjson::Document document;
  std::string error;
  if (!ParseReplyJson(body, document, error)) {
    throw Error(prefix + error, std::forward<Args>(args)...);
  }
  return document;
}

}  // namespace libsorn::client
