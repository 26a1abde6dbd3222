#include "client/utility/reply.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

namespace libsorn::client {

namespace {

constexpr unsigned kIterative = rapidjson::kParseIterativeFlag;

// The length of the well-formed UTF-8 sequence that `s` (n > 0 bytes) begins
// with, or 0 when it is ill-formed; `span` then receives the length of its
// maximal invalid subpart, at least 1.
std::size_t SequenceLength(const unsigned char* s, std::size_t n, std::size_t& span) {
  const unsigned lead = s[0];
  span = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= n || s[k] < low || s[k] > high) return 0;
    low = 0x80;
    high = 0xBF;
    span = k + 1;
  }
  return need + 1;
}

bool ValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t span = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = SequenceLength(s + i, text.size() - i, span);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Replaces the invalid text of every string and member name, walking the
// document with a stack of its own rather than by recursion.
void RepairStrings(rapidjson::Document& document) {
  auto repair = [&document](rapidjson::Value& value) {
    const std::string_view text(value.GetString(), value.GetStringLength());
    if (ValidUtf8(text)) return;
    const std::string repaired = ReplaceInvalidUtf8(text);
    value.SetString(repaired.data(), static_cast<rapidjson::SizeType>(repaired.size()),
                    document.GetAllocator());
  };
  std::vector<rapidjson::Value*> pending{&document};
  while (!pending.empty()) {
    rapidjson::Value& value = *pending.back();
    pending.pop_back();
    if (value.IsString()) {
      repair(value);
    } else if (value.IsArray()) {
      for (auto& element : value.GetArray()) pending.push_back(&element);
    } else if (value.IsObject()) {
      for (auto& member : value.GetObject()) {
        repair(member.name);
        pending.push_back(&member.value);
      }
    }
  }
}

// Hands the events of a parse on to the document, except those of the rows
// that `RowsAt` places (see ParsedReply), which go to BinaryRows; the
// document gets an empty array or object in their place. Only what a row
// check asks is kept: whether a row is an array or an object, its length,
// and its values as the document's IsInt and GetInt would see them.
class RowsCapture {
 public:
  using Ch = char;
  using Value = BinaryRows::Value;
  RowsCapture(rapidjson::Document& document, const RowsAt& at, BinaryRows& rows)
      : document_(document), at_(at), rows_(rows) {}
  bool captured() const { return captured_; }

  bool Null() { return Scalar(BinaryRows::kNoInteger, [&] { return document_.Null(); }); }
  bool Bool(bool b) { return Scalar(BinaryRows::kNoInteger, [&] { return document_.Bool(b); }); }
  bool Int(int i) {
    const Value v = i == 0 || i == 1 ? static_cast<Value>(i) : BinaryRows::kOtherInteger;
    return Scalar(v, [&] { return document_.Int(i); });
  }
  bool Uint(unsigned u) {
    const Value v = u <= 1 ? static_cast<Value>(u)
                    : u <= static_cast<unsigned>(std::numeric_limits<int>::max())
                        ? BinaryRows::kOtherInteger
                        : BinaryRows::kNoInteger;
    return Scalar(v, [&] { return document_.Uint(u); });
  }
  // Called only for numbers beyond 32 bits, which are no int.
  bool Int64(std::int64_t i) {
    return Scalar(BinaryRows::kNoInteger, [&] { return document_.Int64(i); });
  }
  bool Uint64(std::uint64_t u) {
    return Scalar(BinaryRows::kNoInteger, [&] { return document_.Uint64(u); });
  }
  bool Double(double d) {
    return Scalar(BinaryRows::kNoInteger, [&] { return document_.Double(d); });
  }
  bool RawNumber(const Ch* s, rapidjson::SizeType n, bool copy) {
    return Scalar(BinaryRows::kNoInteger, [&] { return document_.RawNumber(s, n, copy); });
  }
  bool String(const Ch* s, rapidjson::SizeType n, bool copy) {
    return Scalar(BinaryRows::kNoInteger, [&] { return document_.String(s, n, copy); });
  }
  bool Key(const Ch* s, rapidjson::SizeType n, bool copy) {
    if (row_depth_ > 0) {
      if (row_depth_ == 1) rows_.AddName(std::string_view(s, n), at_.names_below);
      return true;
    }
    const std::string_view name(s, n);
    if (state_ == kBefore && depth_ == 1 && name == at_.member) state_ = kNext;
    if (state_ == kList && depth_ == element_depth_ && !element_has_row_ && name == at_.inner) {
      row_next_ = true;
    }
    return document_.Key(s, n, copy);
  }
  bool StartObject() { return Start(false); }
  bool StartArray() { return Start(true); }
  bool EndObject(rapidjson::SizeType n) { return End([&] { return document_.EndObject(n); }); }
  bool EndArray(rapidjson::SizeType n) { return End([&] { return document_.EndArray(n); }); }

 private:
  // kRows: inside the member's array, whose elements are the rows; kList:
  // inside the member's array, whose elements hold the rows.
  enum State { kBefore, kNext, kRows, kList, kAfter };

  // A value where a row could begin: no row there.
  void NoRow() {
    if (state_ == kList && depth_ == list_depth_) rows_.AddNonArray();
    if (row_next_) {
      row_next_ = false;
      element_has_row_ = true;
      rows_.AddNonArray();
    }
  }
  bool RowBegins() const {
    return (state_ == kRows && depth_ == list_depth_) || row_next_;
  }

  template <class Forward>
  bool Scalar(Value value, Forward forward) {
    if (row_depth_ > 0) {
      if (row_depth_ == 1) Add(value);
      return true;
    }
    if (state_ == kNext) state_ = kAfter;  // the member is no array: nothing to capture
    if (state_ == kRows && depth_ == list_depth_) {
      rows_.AddNonArray();
      return true;
    }
    NoRow();
    return forward();
  }
  void Add(Value value) {
    if (row_object_) {
      rows_.AddNamedValue(value);
    } else {
      rows_.AddValue(value);
    }
  }
  bool Start(bool array) {
    if (row_depth_ > 0) {
      if (row_depth_ == 1) Add(BinaryRows::kNoInteger);
      ++row_depth_;
      return true;
    }
    if (state_ == kNext) {
      if (!array) {
        state_ = kAfter;
      } else {
        captured_ = true;
        state_ = at_.inner.empty() ? kRows : kList;
        list_depth_ = ++depth_;
        return document_.StartArray();  // a placeholder, without inner rows
      }
    }
    if (RowBegins()) {
      row_next_ = false;
      element_has_row_ = true;
      rows_.BeginRow(!array);
      row_object_ = !array;
      row_depth_ = 1;
      if (state_ == kRows) return true;  // the list itself is the placeholder
      return array ? document_.StartArray() : document_.StartObject();
    }
    if (state_ == kList && !array && depth_ == list_depth_) {
      // An element that may hold a row; it has none when it ends without.
      element_depth_ = ++depth_;
      element_has_row_ = false;
      return document_.StartObject();
    }
    NoRow();
    ++depth_;
    return array ? document_.StartArray() : document_.StartObject();
  }
  template <class Forward>
  bool End(Forward forward) {
    if (row_depth_ > 0) {
      if (--row_depth_ > 0) return true;
      if (state_ == kRows) return true;
      return row_object_ ? document_.EndObject(0) : document_.EndArray(0);
    }
    if (state_ == kList && depth_ == element_depth_ && depth_ == list_depth_ + 1) {
      if (!element_has_row_) rows_.AddNonArray();
      element_has_row_ = true;
      element_depth_ = 0;
    }
    if ((state_ == kRows || state_ == kList) && depth_ == list_depth_) {
      const bool placeholder = state_ == kRows;
      state_ = kAfter;
      --depth_;
      return placeholder ? document_.EndArray(0) : forward();
    }
    --depth_;
    return forward();
  }

  rapidjson::Document& document_;
  const RowsAt& at_;
  BinaryRows& rows_;
  State state_ = kBefore;
  std::size_t depth_ = 0;          // containers open in the document
  std::size_t list_depth_ = 0;     // the depth inside the member's array
  std::size_t element_depth_ = 0;  // the depth inside an element of it (kList)
  bool element_has_row_ = false;   // the element's row member was seen
  bool row_next_ = false;          // the next value is a row member's
  std::size_t row_depth_ = 0;      // containers open inside a row
  bool row_object_ = false;
  bool captured_ = false;
};

bool HasNul(std::string_view body) { return body.find('\0') != std::string_view::npos; }

// The verdict on a finished parse. A NUL byte ends the parser's view of the
// text early, but a JSON text can hold none outside escapes.
bool Verdict(bool has_nul, rapidjson::ParseErrorCode code, rapidjson::Document& document,
             std::string& error) {
  if (code != rapidjson::kParseErrorNone) {
    error = rapidjson::GetParseError_En(code);
    return false;
  }
  if (has_nul) {
    error = rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular);
    return false;
  }
  RepairStrings(document);
  return true;
}

}  // namespace

void BinaryRows::SetFault(Fault::Kind kind, std::string_view name) {
  name_fault_ = Fault{kind, ReplaceInvalidUtf8(name)};
}

void BinaryRows::AddName(std::string_view name, std::size_t bound) {
  name_fault_.reset();
  name_ = name;
  if (rows_.back().fault != kNoFault) return;  // nothing after a fault is kept
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
  if (name.empty() || error != std::errc() || end != name.data() + name.size()) {
    SetFault(Fault::kNotIndex, name);
  } else if (index >= bound || index > std::numeric_limits<std::uint32_t>::max()) {
    SetFault(Fault::kBeyond, name);
  } else {
    name_index_ = static_cast<std::uint32_t>(index);
  }
}

void BinaryRows::AddNamedValue(Value value) {
  Entry& e = rows_.back();
  if (e.fault != kNoFault) return;
  if (!name_fault_ && value == kNoInteger) SetFault(Fault::kNotInteger, name_);
  if (name_fault_) {
    e.fault = faults_.size();
    faults_.push_back(std::move(*name_fault_));
    name_fault_.reset();
    return;
  }
  values_.push_back(value);
  indices_.push_back(name_index_);
  ++e.size;
}

std::string ReplaceInvalidUtf8(std::string_view text) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size());
  std::size_t span = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceLength(s + i, text.size() - i, span);
    if (length == 0) {
      out += kReplacement;
      i += span;
    } else {
      out.append(text.data() + i, length);
      i += length;
    }
  }
  return out;
}

namespace {

// A copy of `body`, NUL-terminated, in the document's own memory, where it is
// parsed in place: the document's strings then point into it instead of
// being copied once more.
char* CopyIntoDocument(std::string_view body, rapidjson::Document& document) {
  auto* text = static_cast<char*>(document.GetAllocator().Malloc(body.size() + 1));
  if (text == nullptr) throw std::bad_alloc();
  std::memcpy(text, body.data(), body.size());
  text[body.size()] = '\0';
  return text;
}

bool ParseCopy(char* text, bool has_nul, rapidjson::Document& document, std::string& error) {
  document.ParseInsitu<kIterative>(text);
  return Verdict(has_nul, document.GetParseError(), document, error);
}

}  // namespace

bool ParseReplyJson(std::string_view body, rapidjson::Document& document, std::string& error) {
  return ParseCopy(CopyIntoDocument(body, document), HasNul(body), document, error);
}

bool ParseReplyJson(std::string&& body, rapidjson::Document& document, std::string& error) {
  const bool has_nul = HasNul(body);
  char* text = CopyIntoDocument(body, document);
  std::string().swap(body);  // let go of the caller's text before the parse
  return ParseCopy(text, has_nul, document, error);
}

bool ParseReplyInPlace(std::string body, ParsedReply& reply, std::string& error,
                       RowsAt rows_at) {
  // Checked first: parsing in place writes NULs after the strings.
  const bool has_nul = HasNul(body);
  reply.text_ = std::make_unique<std::string>(std::move(body));
  reply.rows_ = BinaryRows();
  reply.has_rows_ = false;
  if (rows_at.member.empty()) {
    reply.document_.ParseInsitu<kIterative>(reply.text_->data());
    return Verdict(has_nul, reply.document_.GetParseError(), reply.document_, error);
  }
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  auto parse = [&](rapidjson::Document& document) {
    RowsCapture capture(document, rows_at, reply.rows_);
    rapidjson::Reader reader;
    rapidjson::InsituStringStream text(reply.text_->data());
    code = reader.Parse<kIterative | rapidjson::kParseInsituFlag>(text, capture).Code();
    reply.has_rows_ = capture.captured();
    return code == rapidjson::kParseErrorNone;
  };
  reply.document_.Populate(parse);
  return Verdict(has_nul, code, reply.document_, error);
}

}  // namespace libsorn::client
