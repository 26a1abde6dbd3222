#include "client/utility/reply.hpp"

#include <vector>

#include <rapidjson/error/en.h>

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

bool HasNul(std::string_view body) { return body.find('\0') != std::string_view::npos; }

// The verdict on a finished parse. A NUL byte ends the parser's view of the
// text early, but a JSON text can hold none outside escapes.
bool Verdict(bool has_nul, rapidjson::Document& document, std::string& error) {
  if (document.HasParseError()) {
    error = rapidjson::GetParseError_En(document.GetParseError());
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

bool ParseReplyJson(std::string_view body, rapidjson::Document& document, std::string& error) {
  document.Parse<kIterative>(body.data(), body.size());
  return Verdict(HasNul(body), document, error);
}

bool ParseReplyInPlace(std::string body, ParsedReply& reply, std::string& error) {
  // Checked first: parsing in place writes NULs after the strings.
  const bool has_nul = HasNul(body);
  reply.text_ = std::make_unique<std::string>(std::move(body));
  reply.document_.ParseInsitu<kIterative>(reply.text_->data());
  return Verdict(has_nul, reply.document_, error);
}

}  // namespace libsorn::client
