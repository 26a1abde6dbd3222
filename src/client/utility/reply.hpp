#pragma once
// The one reader of service replies that every client uses. Parsing never
// recurses, so no reply, however deeply nested, can exhaust the stack; a
// reply that is not JSON becomes the calling client's own error. Text that
// is not valid UTF-8 (raw bytes or lone surrogate escapes) is decoded with
// U+FFFD replacement characters, one per maximal invalid sequence, so that
// every string of a parsed reply can be handed to Python as it is.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

namespace libsorn::client {

// Parses `body`; on failure returns false and sets `error` to RapidJSON's
// English description of the fault. The document holds one copy of the text,
// parsed in place, and its strings point into that copy. Given the text as
// an rvalue, the caller's string is released before the parse, so that a
// large reply is not held twice while its document is built.
bool ParseReplyJson(std::string_view body, rapidjson::Document& document, std::string& error);
bool ParseReplyJson(std::string&& body, rapidjson::Document& document, std::string& error);

// Parses `body` or throws `Error(prefix + description, args...)`.
template <class Error, class Body, class... Args>
  requires std::is_convertible_v<Body, std::string_view>
rapidjson::Document ParseReplyOrThrow(Body&& body, const std::string& prefix, Args&&... args) {
  rapidjson::Document document;
  std::string error;
  bool parsed;
  if constexpr (std::is_same_v<Body, std::string>) {
    parsed = ParseReplyJson(std::move(body), document, error);  // an rvalue: ours to release
  } else {
    parsed = ParseReplyJson(std::string_view(body), document, error);
  }
  if (!parsed) throw Error(prefix + error, std::forward<Args>(args)...);
  return document;
}

// The elements of one array of a reply, each summed up as what a check of a
// row of 0/1 values asks of it, with the 0/1 values of the rows that hold
// nothing else one byte each. A reply's solution rows are most of its size;
// as document values they would cost 16 bytes per value.
class BinaryRows {
 public:
  struct Row {
    bool is_array;  // false: the element is no array at all
    bool binary;    // every element of the array is the integer 0 or 1
    std::size_t size;
    std::span<const std::uint8_t> values;  // the values when binary
  };

  std::size_t size() const { return rows_.size(); }
  Row operator[](std::size_t k) const {
    const Entry& e = rows_[k];
    return {e.is_array, e.binary, e.size,
            e.binary ? std::span<const std::uint8_t>(values_.data() + e.offset, e.size)
                     : std::span<const std::uint8_t>()};
  }

  // Building, element by element.
  void AddNonArray() { rows_.push_back({0, 0, false, false}); }
  void BeginRow() { rows_.push_back({values_.size(), 0, true, true}); }
  // A value of the open row: 0 or 1, or -1 for anything else.
  void AddValue(int bit) {
    Entry& e = rows_.back();
    ++e.size;
    if (bit < 0) {
      e.binary = false;
      values_.resize(e.offset);  // kept only for rows that turn out binary
    } else if (e.binary) {
      values_.push_back(static_cast<std::uint8_t>(bit));
    }
  }

 private:
  struct Entry {
    std::size_t offset;
    std::size_t size;
    bool is_array;
    bool binary;
  };
  std::vector<Entry> rows_;
  std::vector<std::uint8_t> values_;
};

// A reply parsed in place: the document's strings point into the reply text,
// which it owns, so that a large reply costs its text and the document's
// values but no second copy of its strings. Movable; the text never moves.
// When asked, the array of one member of the top-level object is read into
// `rows()` instead of the document, where that member holds an empty array.
class ParsedReply {
 public:
  ParsedReply() = default;
  const rapidjson::Document& operator*() const { return document_; }
  const rapidjson::Document* operator->() const { return &document_; }
  // The rows of the member asked for; nullptr when none was asked for or the
  // reply's first member of that name is no array.
  const BinaryRows* rows() const { return has_rows_ ? &rows_ : nullptr; }

 private:
  friend bool ParseReplyInPlace(std::string body, ParsedReply& reply, std::string& error,
                                std::string_view rows_member);
  // Declared first, destroyed last: the document refers into it.
  std::unique_ptr<std::string> text_;
  rapidjson::Document document_;
  BinaryRows rows_;
  bool has_rows_ = false;
};

// As ParseReplyJson, parsing `body` in place into `reply`; a non-empty
// `rows_member` names the member of the top-level object whose array goes to
// `reply.rows()`. Errors are those of the document parse.
bool ParseReplyInPlace(std::string body, ParsedReply& reply, std::string& error,
                       std::string_view rows_member = {});

// Parses `body` in place, the array of `rows_member` into the reply's rows,
// or throws `Error(prefix + description, args...)`.
template <class Error, class... Args>
ParsedReply ParseReplyRowsOrThrow(std::string body, std::string_view rows_member,
                                  const std::string& prefix, Args&&... args) {
  ParsedReply reply;
  std::string error;
  if (!ParseReplyInPlace(std::move(body), reply, error, rows_member)) {
    throw Error(prefix + error, std::forward<Args>(args)...);
  }
  return reply;
}

// The same without rows.
template <class Error, class... Args>
ParsedReply ParseReplyInPlaceOrThrow(std::string body, const std::string& prefix,
                                     Args&&... args) {
  return ParseReplyRowsOrThrow<Error>(std::move(body), {}, prefix, std::forward<Args>(args)...);
}

// `text` with every maximal invalid UTF-8 sequence replaced by U+FFFD; the
// same bytes when it is valid.
std::string ReplaceInvalidUtf8(std::string_view text);

}  // namespace libsorn::client
