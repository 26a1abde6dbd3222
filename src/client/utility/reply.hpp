#pragma once
// The one reader of service replies that every client uses. Parsing never
// recurses, so no reply, however deeply nested, can exhaust the stack; a
// reply that is not JSON becomes the calling client's own error. Text that
// is not valid UTF-8 (raw bytes or lone surrogate escapes) is decoded with
// U+FFFD replacement characters, one per maximal invalid sequence, so that
// every string of a parsed reply can be handed to Python as it is.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <rapidjson/document.h>

namespace libsorn::client {

// Parses `body`; on failure returns false and sets `error` to RapidJSON's
// English description of the fault. The document's strings are copies.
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

// A reply parsed in place: the document's strings point into the reply text,
// which it owns, so that a large reply costs its text and the document's
// values but no second copy of its strings. Movable; the text never moves.
class ParsedReply {
 public:
  ParsedReply() = default;
  const rapidjson::Document& operator*() const { return document_; }
  const rapidjson::Document* operator->() const { return &document_; }

 private:
  friend bool ParseReplyInPlace(std::string body, ParsedReply& reply, std::string& error);
  // Declared first, destroyed last: the document refers into it.
  std::unique_ptr<std::string> text_;
  rapidjson::Document document_;
};

// As ParseReplyJson, parsing `body` in place into `reply`.
bool ParseReplyInPlace(std::string body, ParsedReply& reply, std::string& error);

// Parses `body` in place or throws `Error(prefix + description, args...)`.
template <class Error, class... Args>
ParsedReply ParseReplyInPlaceOrThrow(std::string body, const std::string& prefix,
                                     Args&&... args) {
  ParsedReply reply;
  std::string error;
  if (!ParseReplyInPlace(std::move(body), reply, error)) {
    throw Error(prefix + error, std::forward<Args>(args)...);
  }
  return reply;
}

// `text` with every maximal invalid UTF-8 sequence replaced by U+FFFD; the
// same bytes when it is valid.
std::string ReplaceInvalidUtf8(std::string_view text);

}  // namespace libsorn::client
