#include "client/utility/reply.hpp"

#include <cstdint>
#include <cstring>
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

// Hands the events of a parse on to the document, except those of the array
// of one member of the top-level object (the first of that name), which
// become rows; the document gets an empty array there. Only what a row check
// asks is kept: whether an element is an array, its length, and whether its
// elements are all the integers 0 and 1 (as the document's IsInt and GetInt
// would see them).
class RowsCapture {
 public:
  using Ch = char;
  RowsCapture(rapidjson::Document& document, std::string_view member, BinaryRows& rows)
      : document_(document), member_(member), rows_(rows) {}
  bool captured() const { return captured_; }

  bool Null() { return Scalar(-1, [&] { return document_.Null(); }); }
  bool Bool(bool b) { return Scalar(-1, [&] { return document_.Bool(b); }); }
  bool Int(int i) { return Scalar(i == 0 || i == 1 ? i : -1, [&] { return document_.Int(i); }); }
  bool Uint(unsigned u) {
    return Scalar(u <= 1 ? static_cast<int>(u) : -1, [&] { return document_.Uint(u); });
  }
  // Called only for numbers beyond 32 bits, which are never 0 or 1.
  bool Int64(std::int64_t i) { return Scalar(-1, [&] { return document_.Int64(i); }); }
  bool Uint64(std::uint64_t u) { return Scalar(-1, [&] { return document_.Uint64(u); }); }
  bool Double(double d) { return Scalar(-1, [&] { return document_.Double(d); }); }
  bool RawNumber(const Ch* s, rapidjson::SizeType n, bool copy) {
    return Scalar(-1, [&] { return document_.RawNumber(s, n, copy); });
  }
  bool String(const Ch* s, rapidjson::SizeType n, bool copy) {
    return Scalar(-1, [&] { return document_.String(s, n, copy); });
  }
  bool Key(const Ch* s, rapidjson::SizeType n, bool copy) {
    if (state_ == kInside) return true;
    if (state_ == kBefore && depth_ == 1 && std::string_view(s, n) == member_) state_ = kNext;
    return document_.Key(s, n, copy);
  }
  bool StartObject() { return Start(false); }
  bool StartArray() { return Start(true); }
  bool EndObject(rapidjson::SizeType n) { return End([&] { return document_.EndObject(n); }); }
  bool EndArray(rapidjson::SizeType n) { return End([&] { return document_.EndArray(n); }); }

 private:
  enum State { kBefore, kNext, kInside, kAfter };

  template <class Forward>
  bool Scalar(int bit, Forward forward) {
    if (state_ == kNext) state_ = kAfter;  // the member is no array: nothing to capture
    if (state_ != kInside) return forward();
    if (inner_ == 0) {
      rows_.AddNonArray();
    } else if (inner_ == 1 && in_row_) {
      rows_.AddValue(bit);
    }
    return true;
  }
  bool Start(bool array) {
    if (state_ == kNext) {
      if (array) {
        state_ = kInside;
        captured_ = true;
        return document_.StartArray();
      }
      state_ = kAfter;
    }
    if (state_ != kInside) {
      ++depth_;
      return array ? document_.StartArray() : document_.StartObject();
    }
    if (inner_ == 0) {
      if (array) {
        rows_.BeginRow();
        in_row_ = true;
      } else {
        rows_.AddNonArray();
      }
    } else if (inner_ == 1 && in_row_) {
      rows_.AddValue(-1);
    }
    ++inner_;
    return true;
  }
  template <class Forward>
  bool End(Forward forward) {
    if (state_ != kInside) {
      --depth_;
      return forward();
    }
    if (inner_ == 0) {  // the end of the captured array
      state_ = kAfter;
      return document_.EndArray(0);
    }
    if (--inner_ == 0) in_row_ = false;
    return true;
  }

  rapidjson::Document& document_;
  std::string_view member_;
  BinaryRows& rows_;
  State state_ = kBefore;
  std::size_t depth_ = 0;  // containers open outside the captured array
  std::size_t inner_ = 0;  // containers open inside it
  bool in_row_ = false;    // the element being read is an array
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
                       std::string_view rows_member) {
  // Checked first: parsing in place writes NULs after the strings.
  const bool has_nul = HasNul(body);
  reply.text_ = std::make_unique<std::string>(std::move(body));
  reply.rows_ = BinaryRows();
  reply.has_rows_ = false;
  if (rows_member.empty()) {
    reply.document_.ParseInsitu<kIterative>(reply.text_->data());
    return Verdict(has_nul, reply.document_.GetParseError(), reply.document_, error);
  }
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  auto parse = [&](rapidjson::Document& document) {
    RowsCapture capture(document, rows_member, reply.rows_);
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
