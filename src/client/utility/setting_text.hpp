#pragma once
// Checks of the client settings that end up in a request. Endpoint and proxy
// URLs, tokens, API keys, user names and passwords go into the request line
// or a header: a CR or LF there would end the header early and let whatever
// follows pass as headers (or a body) of its own, and a NUL cuts the text
// short. A dump path goes to the operating system, which stops reading it at
// a NUL and so would write another file than the one named.

#include <stdexcept>
#include <string>
#include <string_view>

namespace libsorn::client {

inline bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// `value`, or std::invalid_argument "<name> must not contain CR, LF or NUL".
inline const std::string& CheckedHeaderText(const std::string& value, const char* name) {
  if (HasLineBreakOrNul(value)) {
    throw std::invalid_argument(std::string(name) + " must not contain CR, LF or NUL");
  }
  return value;
}

// `path`, or std::invalid_argument "<name> must not contain NUL".
inline const std::string& CheckedPathText(const std::string& path, const char* name) {
  if (path.find('\0') != std::string::npos) {
    throw std::invalid_argument(std::string(name) + " must not contain NUL");
  }
  return path;
}

}  // namespace libsorn::client
