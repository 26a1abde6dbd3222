/*
 * Renders numbers and strings as JSON text and assembles an object's members into a request body.
 * The Append functions add to the end of the caller's string, and Object::Dump builds on them by
 * quoting each key and calling that member's producer for the value.
 */
#include "client/utility/json.hpp"

#include <cmath>
#include <stdexcept>

#include <unistd.h>

#include <rapidjson/rapidjson.h>
#include <rapidjson/internal/dtoa.h>

namespace libsorn::client::utility::json {

namespace {

[[noreturn]] void RefuseNonFinite(double value) {
  throw std::invalid_argument(
      std::string("JSON has no representation for the number ") +
      (std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf"));
}

}  // namespace

void AppendDoubleText(std::string& out, double value) {
  if (!std::isfinite(value)) RefuseNonFinite(value);
  // Handled before dtoa, which would keep the sign and write "-0.0".
  if (value == 0.0) {  // both signs
    out += "0.0";
    return;
  }
  // Grisu2 digits with the shortest round-trip form, then the layout of
  // RapidJSON's writer; locale-independent.
  char buffer[32];
  // dtoa returns the end of the digits and writes no terminating NUL, hence the append by range. A
  // whole number keeps its fraction here, 3 giving "3.0", unlike in AppendFloatText.
  char* end = rapidjson::internal::dtoa(value, buffer);
  out.append(buffer, end);
}

void AppendFloatText(std::string& out, float value) {
  if (!std::isfinite(value)) RefuseNonFinite(value);
  // The shortest text that reads back to the same float (0.1, 3, 1e+20),
  // independent of the locale.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// Copies unescaped stretches in one piece. For a"b the quote at index 1 flushes "a", writes the
// escape and sets run to 2; the append after the loop adds "b". Bytes from 0x80 up pass unchanged,
// so the text should already be UTF-8.
void AppendStringText(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::size_t ProcessorCount() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which also ends up as 1.
  return count < 2 ? 1 : static_cast<std::size_t>(count);
}

std::string Object::Dump(bool parallel) const {
  auto member_text = [](const Member& member) {
    std::string text;
    AppendStringText(text, member.key);
    text += ':';
    text += member.value();
    return text;
  };
  std::string out = "{";
  if (parallel && members_.size() >= 2) {
    // Producers may run at the same time here, so they must not change shared state without
    // synchronisation. Five members on four processors make chunks of 2, 2 and 1.
    detail::AppendChunked(out, members_, member_text, ProcessorCount());
  } else {
    detail::AppendRun(out, members_.begin(), members_.size(), member_text);
  }
  out += '}';
  return out;
}

}  // namespace libsorn::client::utility::json
