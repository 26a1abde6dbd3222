#pragma once
// A piece of reply text as an error message quotes it: a number of
// thousands of digits, or a key of any length, is named by its beginning and
// its length, so that the message stays readable.

#include <cstddef>
#include <string>
#include <string_view>

namespace libsorn::client {

// `text` itself up to `limit` bytes; otherwise its first `limit` bytes (cut
// before a UTF-8 continuation byte, so that a character stays whole), "..."
// and its length: "12345678901234567890...(400 bytes)".
inline std::string ReplyExcerpt(std::string_view text, std::size_t limit = 24) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...(" + std::to_string(text.size()) + " bytes)";
}

}  // namespace libsorn::client
