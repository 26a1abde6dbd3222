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
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

namespace libsorn::client {

// Which members of a reply its reader reads. The others are passed over
// while the reply is parsed, never built: a member the reader has no use for
// costs nothing but its text, however large it is.
//
// Written as names separated by commas, each name optionally followed by
//   '#'          its value, when an array, is read as numbers into the
//                reply's numbers() (see ParsedReply) instead of the document;
//   '@'          its value, when an array, is read as rows of spin records
//                into the reply's spin_records() (see SpinRecords);
//   '(' list ')' of its value only the members named in the list are read:
//                of the value itself when it is an object, of each object
//                element when it is an array.
// The list names members of the top-level object; a top-level value of
// another kind is read whole, and so is a member named without a list.
// For example "result(energies#,spins),status".
class ReplyMembers {
 public:
  // Every member.
  ReplyMembers() = default;
  // `list` is referred to, not copied: a string literal. Throws
  // std::logic_error when it is not written as above.
  explicit ReplyMembers(std::string_view list);

  bool all() const { return nodes_.empty(); }

  // Where a member's name is looked up: the top-level list, the list of a
  // member (its index), or nowhere, for a value read whole.
  static constexpr int kTop = -1;
  static constexpr int kWhole = -2;
  // The index of member `name` of list `list`, or kWhole when it is not
  // named there (the member is then passed over).
  int Find(int list, std::string_view name) const;
  // The list that selects the members of the value of member `index`.
  int ListOf(int index) const { return nodes_[index].listed ? index : kWhole; }
  bool Numbers(int index) const { return nodes_[index].numbers; }
  bool Records(int index) const { return nodes_[index].records; }

 private:
  struct Node {
    std::string_view name;
    int parent;
    bool numbers = false;
    bool records = false;
    bool listed = false;
  };
  std::vector<Node> nodes_;
};

// Parses `body`; on failure returns false and sets `error` to RapidJSON's
// English description of the fault. The document holds one copy of the text,
// parsed in place, and its strings point into that copy. Given the text as
// an rvalue, the caller's string is released before the parse, so that a
// large reply is not held twice while its document is built.
// Only the members of `members` are read ('#' reads as a plain member here).
bool ParseReplyJson(std::string_view body, rapidjson::Document& document, std::string& error,
                    const ReplyMembers& members = ReplyMembers());
bool ParseReplyJson(std::string&& body, rapidjson::Document& document, std::string& error,
                    const ReplyMembers& members = ReplyMembers());

// Parses `body`, only the members of `members`, or throws
// `Error(prefix + description, args...)`.
template <class Error, class Body, class... Args>
  requires std::is_convertible_v<Body, std::string_view>
rapidjson::Document ParseReplyOrThrow(Body&& body, const ReplyMembers& members,
                                      const std::string& prefix, Args&&... args) {
  rapidjson::Document document;
  std::string error;
  bool parsed;
  if constexpr (std::is_same_v<Body, std::string>) {
    parsed = ParseReplyJson(std::move(body), document, error, members);  // ours to release
  } else {
    parsed = ParseReplyJson(std::string_view(body), document, error, members);
  }
  if (!parsed) throw Error(prefix + error, std::forward<Args>(args)...);
  return document;
}

// The same with every member.
template <class Error, class Body, class... Args>
  requires std::is_convertible_v<Body, std::string_view>
rapidjson::Document ParseReplyOrThrow(Body&& body, const std::string& prefix, Args&&... args) {
  return ParseReplyOrThrow<Error>(std::forward<Body>(body), ReplyMembers(), prefix,
                                  std::forward<Args>(args)...);
}

// The rows of one array of a reply, each summed up as what a check of a row
// of 0/1 values asks of it, one byte per value. A reply's solution rows are
// most of its size; as document values they would cost 16 bytes per value
// (32 per named value). A row is written either as an array of values or as
// an object whose names are decimal variable indices.
class BinaryRows {
 public:
  // What a value of a row is, as the document's IsInt and GetInt see it.
  enum Value : std::uint8_t { kZero = 0, kOne = 1, kOtherInteger = 2, kNoInteger = 3 };

  // The first member of an object row that no check can accept: its name is
  // no decimal index, names an index at or beyond the bound the rows were
  // read with, or its value is no integer. The members after it are not kept.
  struct Fault {
    enum Kind { kNotIndex, kBeyond, kNotInteger } kind;
    std::string name;  // invalid UTF-8 replaced
  };

  struct Row {
    bool is_array;  // false: the element is no array at all
    bool binary;    // every element of the array is the integer 0 or 1
    std::size_t size;                      // elements of an array, else 0
    std::span<const std::uint8_t> values;  // an array's when binary; an object's (Value)
    bool is_object;                        // the row is an object of named values
    std::span<const std::uint32_t> indices;  // the names of an object's values
    const Fault* fault;                      // an object's fault, or nullptr
  };

  std::size_t size() const { return rows_.size(); }
  Row operator[](std::size_t k) const {
    const Entry& e = rows_[k];
    if (e.is_object) {
      return {false, false, 0,
              std::span<const std::uint8_t>(named_values_.data() + e.offset, e.size), true,
              std::span<const std::uint32_t>(indices_.data() + e.offset, e.size),
              e.fault == kNoFault ? nullptr : &faults_[e.fault]};
    }
    return {e.is_array, e.binary, e.size,
            e.binary ? std::span<const std::uint8_t>(values_.data() + e.offset, e.size)
                     : std::span<const std::uint8_t>(),
            false, {}, nullptr};
  }

  // Building, element by element.
  void AddNonArray() { rows_.push_back({}); }
  void BeginRow(bool object = false) {
    Entry e;
    e.offset = object ? indices_.size() : values_.size();
    e.is_array = !object;
    e.is_object = object;
    e.binary = !object;
    rows_.push_back(e);
  }
  // A value of the open array row.
  void AddValue(Value value) {
    Entry& e = rows_.back();
    Count(e.size);
    if (value > kOne) {
      e.binary = false;
      values_.resize(e.offset);  // kept only for rows that turn out binary
    } else if (e.binary) {
      values_.push_back(value);
    }
  }
  // A member of the open object row: its name, then its value. Names must
  // be indices below `bound` (and below 2^32).
  void AddName(std::string_view name, std::size_t bound);
  void AddNamedValue(Value value);

 private:
  // One row in 24 bytes: a large reply holds millions of short rows.
  static constexpr std::uint32_t kNoFault = static_cast<std::uint32_t>(-1);
  struct Entry {
    std::size_t offset = 0;  // of an array's values, or of an object's values and names
    std::uint32_t size = 0;
    std::uint32_t fault = kNoFault;
    bool is_array = false;
    bool is_object = false;
    bool binary = false;
  };
  // Counts one more; a row or fault count beyond 32 bits (a reply of more
  // than 8 GiB) is refused rather than wrapped.
  static void Count(std::uint32_t& count) {
    if (count == kNoFault - 1) throw std::length_error("reply row too long");
    ++count;
  }
  void SetFault(Fault::Kind kind, std::string_view name);

  std::vector<Entry> rows_;
  std::vector<std::uint8_t> values_;        // of binary array rows
  std::vector<std::uint8_t> named_values_;  // of object rows, beside their names
  std::vector<std::uint32_t> indices_;
  std::vector<Fault> faults_;
  // The name of the member being read (in the reply's text, which outlives
  // the parse): its index, or a fault.
  std::string_view name_;
  std::uint32_t name_index_ = 0;
  std::optional<Fault> name_fault_;
};

// Solutions written as arrays of spin records [row, column, spin], each
// record summed up as what a check of it asks, 6 bytes a record instead of
// the 64 of its document values. Elements of a solution that are no array
// are no records and are not kept; items after the third are not read.
class SpinRecords {
 public:
  // A row or column that is no unsigned integer below it.
  static constexpr std::uint16_t kNoCoordinate = 0xFFFF;
  struct Record {
    std::uint16_t row;
    std::uint16_t column;
    std::int8_t spin;    // -1 or 1; 0 for any other value
    std::uint8_t items;  // 3 at most
  };
  struct Solution {
    bool is_array;  // false: the element is no array at all
    std::span<const Record> records;
  };

  std::size_t size() const { return solutions_.size(); }
  Solution operator[](std::size_t k) const {
    const std::size_t end = k + 1 < solutions_.size() ? solutions_[k + 1].offset : records_.size();
    const Entry& e = solutions_[k];
    return {e.is_array, std::span<const Record>(records_.data() + e.offset, end - e.offset)};
  }

  // Building, element by element.
  void AddNonArray() { solutions_.push_back({records_.size(), false}); }
  void BeginSolution() { solutions_.push_back({records_.size(), true}); }
  void BeginRecord() { records_.push_back({kNoCoordinate, kNoCoordinate, 0, 0}); }
  // The next item of the open record: an integer (when it is one) or not.
  void AddItem(std::optional<std::int64_t> integer) {
    Record& r = records_.back();
    const bool coordinate = integer && *integer >= 0 && *integer < kNoCoordinate;
    if (r.items == 0 && coordinate) r.row = static_cast<std::uint16_t>(*integer);
    if (r.items == 1 && coordinate) r.column = static_cast<std::uint16_t>(*integer);
    if (r.items == 2 && integer && (*integer == 1 || *integer == -1)) {
      r.spin = static_cast<std::int8_t>(*integer);
    }
    if (r.items < 3) ++r.items;
  }

 private:
  struct Entry {
    std::size_t offset;
    bool is_array;
  };
  std::vector<Entry> solutions_;
  std::vector<Record> records_;
};

// Where the solution rows of a reply are: the array of one member of the
// top-level object (the first of that name), whose elements are the rows
// or, with `inner`, objects whose member `inner` (the first of that name)
// holds the row. The names of object rows must be indices below
// `names_below`.
struct RowsAt {
  RowsAt() = default;
  RowsAt(const char* member) : member(member) {}
  RowsAt(std::string_view member, std::string_view inner = {},
         std::size_t names_below = static_cast<std::size_t>(-1))
      : member(member), inner(inner), names_below(names_below) {}
  std::string_view member;
  std::string_view inner;
  std::size_t names_below = static_cast<std::size_t>(-1);
};

// A reply parsed in place: the document's strings point into the reply text,
// which it owns, so that a large reply costs its text and the document's
// values but no second copy of its strings. Movable; the text never moves.
// When asked, the rows of one member of the top-level object (see RowsAt)
// are read into `rows()` instead of the document, where each row is an empty
// array or object: the member itself, without `inner`; otherwise the row
// member of each element, the rest of the elements in place. Likewise the
// array of numbers that ReplyMembers marks with '#' is read into `numbers()`,
// and the rows of spin records it marks with '@' into `spin_records()`; each
// is left in the document as an empty array.
class ParsedReply {
 public:
  ParsedReply() = default;
  const rapidjson::Document& operator*() const { return document_; }
  const rapidjson::Document* operator->() const { return &document_; }
  // The rows of the member asked for; nullptr when none was asked for or the
  // reply's first member of that name is no array.
  const BinaryRows* rows() const { return has_rows_ ? &rows_ : nullptr; }
  // The elements of the array read as numbers, each as a double (every JSON
  // number is finite), NaN for an element that is no number; nullptr when
  // none was read: the first member of that name, in the first place the
  // list allows it, is no array, or there is none. When there is one, that
  // member is in the document as an empty array.
  const std::vector<double>* numbers() const { return has_numbers_ ? &numbers_ : nullptr; }
  // The same for the rows of spin records that ReplyMembers marks with '@'.
  const SpinRecords* spin_records() const { return has_records_ ? &records_ : nullptr; }

  // Lets go of the text and the document (which becomes empty), keeping
  // what was read apart: for a reader done with the document.
  void ReleaseDocument() {
    document_ = rapidjson::Document();
    text_.reset();
  }

 private:
  friend bool ParseReplyInPlace(std::string body, ParsedReply& reply, std::string& error,
                                RowsAt rows_at, const ReplyMembers& members);
  // Declared first, destroyed last: the document refers into it.
  std::unique_ptr<std::string> text_;
  rapidjson::Document document_;
  BinaryRows rows_;
  bool has_rows_ = false;
  std::vector<double> numbers_;
  bool has_numbers_ = false;
  SpinRecords records_;
  bool has_records_ = false;
};

// As ParseReplyJson, parsing `body` in place into `reply`; a non-empty
// `rows_at.member` tells where the rows that go to `reply.rows()` are, and
// only the members of `members` are read. Errors are those of the document
// parse.
bool ParseReplyInPlace(std::string body, ParsedReply& reply, std::string& error,
                       RowsAt rows_at = {}, const ReplyMembers& members = ReplyMembers());

// Parses `body` in place, the rows at `rows_at` into the reply's rows and
// only the members of `members`, or throws `Error(prefix + description,
// args...)`.
template <class Error, class... Args>
ParsedReply ParseReplyRowsOrThrow(std::string body, RowsAt rows_at, const ReplyMembers& members,
                                  const std::string& prefix, Args&&... args) {
  ParsedReply reply;
  std::string error;
  if (!ParseReplyInPlace(std::move(body), reply, error, rows_at, members)) {
    throw Error(prefix + error, std::forward<Args>(args)...);
  }
  return reply;
}

// The same with every member.
template <class Error, class... Args>
ParsedReply ParseReplyRowsOrThrow(std::string body, RowsAt rows_at, const std::string& prefix,
                                  Args&&... args) {
  return ParseReplyRowsOrThrow<Error>(std::move(body), rows_at, ReplyMembers(), prefix,
                                      std::forward<Args>(args)...);
}

// The same without rows.
template <class Error, class... Args>
ParsedReply ParseReplyInPlaceOrThrow(std::string body, const std::string& prefix,
                                     Args&&... args) {
  return ParseReplyRowsOrThrow<Error>(std::move(body), RowsAt(), prefix,
                                      std::forward<Args>(args)...);
}

// `text` with every maximal invalid UTF-8 sequence replaced by U+FFFD; the
// same bytes when it is valid.
std::string ReplaceInvalidUtf8(std::string_view text);

}  // namespace libsorn::client
