#include "client/utility/reply.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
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
    if (state_ == kBefore && depth_ == 1 && !at_.member.empty() && name == at_.member) {
      state_ = kNext;
    }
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

// Where the members that ReplyMembers marks are read apart from the
// document; a mark without its place reads as a plain member.
struct Apart {
  std::vector<double>* numbers = nullptr;
  SpinRecords* records = nullptr;
};

// Passes the events of a parse on to `Next`, except those of the members
// that ReplyMembers leaves out, and those of the members it marks, which go
// to their places in Apart instead (the document gets an empty array). Member
// counts of the objects it filters are those of the members kept. Passing
// over a value only counts the containers open in it.
template <class Next>
class MemberFilter {
 public:
  using Ch = char;
  using Integer = std::optional<std::int64_t>;
  MemberFilter(Next& next, const ReplyMembers& members, Apart apart)
      : next_(next), members_(members), apart_(apart) {}
  // Whether each marked array was read apart.
  bool read_numbers() const { return numbers_.state == kRead; }
  bool read_records() const { return records_.state == kRead; }

  bool Null() { return Scalar(kNoNumber, {}, [&] { return next_.Null(); }); }
  bool Bool(bool b) { return Scalar(kNoNumber, {}, [&] { return next_.Bool(b); }); }
  bool Int(int i) { return Scalar(i, i, [&] { return next_.Int(i); }); }
  bool Uint(unsigned u) { return Scalar(u, u, [&] { return next_.Uint(u); }); }
  bool Int64(std::int64_t i) {
    return Scalar(static_cast<double>(i), i, [&] { return next_.Int64(i); });
  }
  bool Uint64(std::uint64_t u) {
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const Integer integer = u <= kLargest ? Integer(static_cast<std::int64_t>(u)) : Integer();
    return Scalar(static_cast<double>(u), integer, [&] { return next_.Uint64(u); });
  }
  bool Double(double d) { return Scalar(d, {}, [&] { return next_.Double(d); }); }
  bool RawNumber(const Ch* s, rapidjson::SizeType n, bool copy) {
    return Scalar(kNoNumber, {}, [&] { return next_.RawNumber(s, n, copy); });
  }
  bool String(const Ch* s, rapidjson::SizeType n, bool copy) {
    return Scalar(kNoNumber, {}, [&] { return next_.String(s, n, copy); });
  }
  bool Key(const Ch* s, rapidjson::SizeType n, bool copy) {
    if (skip_depth_ > 0) return true;
    Frame& frame = frames_.back();
    if (frame.list == ReplyMembers::kWhole) {
      value_ = ReplyMembers::kWhole;
    } else {
      value_ = members_.Find(frame.list, std::string_view(s, n));
      if (value_ == ReplyMembers::kWhole) {
        skip_value_ = true;
        return true;
      }
    }
    ++frame.kept;
    return next_.Key(s, n, copy);
  }
  bool StartObject() { return Start(false); }
  bool StartArray() { return Start(true); }
  bool EndObject(rapidjson::SizeType) {
    // No object is open in a marked array: those there are passed over.
    if (skip_depth_ > 0) return --skip_depth_, true;
    const rapidjson::SizeType kept = frames_.back().kept;
    frames_.pop_back();
    return next_.EndObject(kept);
  }
  bool EndArray(rapidjson::SizeType n) {
    if (skip_depth_ > 0) return --skip_depth_, true;
    if (numbers_.state == kReading) {
      numbers_.state = kRead;
      return next_.EndArray(0);  // in the document, an empty array
    }
    if (records_.state == kReading) return EndInRecords();
    frames_.pop_back();
    return next_.EndArray(n);
  }

 private:
  static constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();
  enum State { kNotYet, kReading, kRead, kDone };
  // A marked member: only the first of its name, in the first place the
  // list allows it, is read apart, and only when it is an array.
  struct Mark {
    bool (ReplyMembers::*is)(int) const;
    bool given;
    State state = kNotYet;
  };

  // The containers open in the document: which list selects the members of
  // an object, or of the object elements of an array.
  struct Frame {
    int list;
    rapidjson::SizeType kept = 0;
    bool object = false;
  };

  template <class Forward>
  bool Scalar(double number, Integer integer, Forward forward) {
    if (skip_depth_ > 0) return true;
    if (skip_value_) return skip_value_ = false, true;
    if (numbers_.state == kReading) return apart_.numbers->push_back(number), true;
    if (records_.state == kReading) {
      if (records_level_ == 1) apart_.records->AddNonArray();
      if (records_level_ == 3) apart_.records->AddItem(integer);
      return true;  // at level 2, an element that is no record
    }
    for (Mark* mark : {&numbers_, &records_}) {
      if (Marked(*mark)) mark->state = kDone;  // the first of that name is no array
    }
    return forward();
  }
  // The value that begins is that of the member `mark` marks, and the first.
  bool Marked(const Mark& mark) const {
    return mark.given && mark.state == kNotYet && value_ >= 0 && !frames_.empty() &&
           frames_.back().object && (members_.*mark.is)(value_);
  }
  bool Start(bool array) {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    if (skip_value_) {
      skip_value_ = false;
      skip_depth_ = 1;
      return true;
    }
    if (numbers_.state == kReading) {
      apart_.numbers->push_back(kNoNumber);
      skip_depth_ = 1;
      return true;
    }
    if (records_.state == kReading) return StartInRecords(array);
    for (Mark* mark : {&numbers_, &records_}) {
      if (!Marked(*mark)) continue;
      mark->state = array ? kReading : kDone;
      if (!array) break;
      if (mark == &records_) records_level_ = 1;
      return next_.StartArray();
    }
    int list = ReplyMembers::kWhole;
    if (frames_.empty()) {
      list = array || members_.all() ? ReplyMembers::kWhole : ReplyMembers::kTop;
    } else if (frames_.back().object) {
      // The value of a member: its own list, for itself or its elements.
      list = value_ >= 0 ? members_.ListOf(value_) : ReplyMembers::kWhole;
    } else if (!array) {
      list = frames_.back().list;  // an object element of an array
    }
    value_ = ReplyMembers::kWhole;
    frames_.push_back({list, 0, !array});
    return array ? next_.StartArray() : next_.StartObject();
  }

  // Inside the rows of spin records: level 1 in the list of solutions, 2 in
  // a solution, 3 in a record. What is no solution or record there, and the
  // items of a record that are containers, are passed over.
  bool StartInRecords(bool array) {
    SpinRecords& records = *apart_.records;
    if (records_level_ == 1 && array) {
      records.BeginSolution();
    } else if (records_level_ == 2 && array) {
      records.BeginRecord();
    } else {
      if (records_level_ == 1) records.AddNonArray();
      if (records_level_ == 3) records.AddItem({});
      skip_depth_ = 1;
      return true;
    }
    ++records_level_;
    return true;
  }
  bool EndInRecords() {
    if (--records_level_ > 0) return true;
    records_.state = kRead;
    return next_.EndArray(0);  // in the document, an empty array
  }

  Next& next_;
  const ReplyMembers& members_;
  Apart apart_;
  Mark numbers_{&ReplyMembers::Numbers, apart_.numbers != nullptr};
  Mark records_{&ReplyMembers::Records, apart_.records != nullptr};
  std::size_t records_level_ = 0;
  std::vector<Frame> frames_;
  int value_ = ReplyMembers::kWhole;  // the member whose value comes next
  bool skip_value_ = false;           // the next value is passed over
  std::size_t skip_depth_ = 0;        // containers open in a value passed over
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
    if (faults_.size() >= kNoFault) throw std::length_error("reply row too long");
    e.fault = static_cast<std::uint32_t>(faults_.size());
    faults_.push_back(std::move(*name_fault_));
    name_fault_.reset();
    return;
  }
  Count(e.size);
  named_values_.push_back(value);
  indices_.push_back(name_index_);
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

ReplyMembers::ReplyMembers(std::string_view list) {
  // The lists open around the next name: the top-level one, then the
  // member whose list follows its name.
  std::vector<int> open{kTop};
  const auto bad = [list] {
    throw std::logic_error("ReplyMembers: bad member list \"" + std::string(list) + "\"");
  };
  std::size_t i = 0;
  while (i < list.size()) {
    const std::size_t end = list.find_first_of(",#@()", i);
    const std::string_view name = list.substr(i, end - i);
    if (name.empty()) bad();
    nodes_.push_back({name, open.back()});
    i = end == std::string_view::npos ? list.size() : end;
    if (i < list.size() && (list[i] == '#' || list[i] == '@')) {
      (list[i] == '#' ? nodes_.back().numbers : nodes_.back().records) = true;
      ++i;
    }
    if (i < list.size() && list[i] == '(') {
      nodes_.back().listed = true;
      open.push_back(static_cast<int>(nodes_.size()) - 1);
      // A name follows, unless the list is empty.
      if (++i == list.size() || list[i] != ')') continue;
    }
    while (i < list.size() && list[i] == ')') {
      if (open.size() == 1) bad();
      open.pop_back();
      ++i;
    }
    if (i < list.size()) {
      if (list[i] != ',') bad();
      if (++i == list.size()) bad();
    }
  }
  if (open.size() != 1) bad();
}

int ReplyMembers::Find(int list, std::string_view name) const {
  for (std::size_t k = 0; k < nodes_.size(); ++k) {
    if (nodes_[k].parent == list && nodes_[k].name == name) return static_cast<int>(k);
  }
  return kWhole;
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

// Parses `text` in place into `document`, through `Handler` (built on the
// document) when given, so that only what the handler passes on is built.
template <class Handler = void, class... Args>
rapidjson::ParseErrorCode ParseInto(char* text, rapidjson::Document& document, Args&... args) {
  if constexpr (std::is_void_v<Handler>) {
    document.ParseInsitu<kIterative>(text);
    return document.GetParseError();
  } else {
    rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
    auto parse = [&](rapidjson::Document& built) {
      Handler handler(built, args...);
      rapidjson::Reader reader;
      rapidjson::InsituStringStream stream(text);
      code = reader.Parse<kIterative | rapidjson::kParseInsituFlag>(stream, handler).Code();
      return code == rapidjson::kParseErrorNone;
    };
    document.Populate(parse);
    return code;
  }
}

bool ParseCopy(char* text, bool has_nul, rapidjson::Document& document, std::string& error,
               const ReplyMembers& members) {
  rapidjson::ParseErrorCode code;
  if (members.all()) {
    code = ParseInto(text, document);
  } else {
    Apart nowhere;
    code = ParseInto<MemberFilter<rapidjson::Document>>(text, document, members, nowhere);
  }
  return Verdict(has_nul, code, document, error);
}

}  // namespace

bool ParseReplyJson(std::string_view body, rapidjson::Document& document, std::string& error,
                    const ReplyMembers& members) {
  return ParseCopy(CopyIntoDocument(body, document), HasNul(body), document, error, members);
}

bool ParseReplyJson(std::string&& body, rapidjson::Document& document, std::string& error,
                    const ReplyMembers& members) {
  const bool has_nul = HasNul(body);
  char* text = CopyIntoDocument(body, document);
  std::string().swap(body);  // let go of the caller's text before the parse
  return ParseCopy(text, has_nul, document, error, members);
}

bool ParseReplyInPlace(std::string body, ParsedReply& reply, std::string& error,
                       RowsAt rows_at, const ReplyMembers& members) {
  // Checked first: parsing in place writes NULs after the strings.
  const bool has_nul = HasNul(body);
  reply.text_ = std::make_unique<std::string>(std::move(body));
  reply.rows_ = BinaryRows();
  reply.has_rows_ = false;
  reply.numbers_.clear();
  reply.has_numbers_ = false;
  reply.records_ = SpinRecords();
  reply.has_records_ = false;
  char* text = reply.text_->data();
  rapidjson::Document& document = reply.document_;
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  if (rows_at.member.empty() && members.all()) {
    code = ParseInto(text, document);
  } else {
    auto parse = [&](rapidjson::Document& built) {
      RowsCapture capture(built, rows_at, reply.rows_);
      MemberFilter<RowsCapture> filter(capture, members, Apart{&reply.numbers_, &reply.records_});
      rapidjson::Reader reader;
      rapidjson::InsituStringStream stream(text);
      code = reader.Parse<kIterative | rapidjson::kParseInsituFlag>(stream, filter).Code();
      reply.has_rows_ = !rows_at.member.empty() && capture.captured();
      reply.has_numbers_ = filter.read_numbers();
      reply.has_records_ = filter.read_records();
      return code == rapidjson::kParseErrorNone;
    };
    document.Populate(parse);
  }
  return Verdict(has_nul, code, document, error);
}

}  // namespace libsorn::client
