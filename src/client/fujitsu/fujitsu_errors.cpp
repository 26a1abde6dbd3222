/*
 * Reads the service's error bodies, which come in several shapes, and turns them into message
 * texts and yes-or-no answers about the kind of error. The lookups check types before access, so
 * an unexpected shape gives an empty text, false or code 0. ErrorHandlers::Refused parses the body
 * first, then asks the two predicates, and falls back to ErrorMessageFromBody.
 */
#include "client/fujitsu/fujitsu_errors.hpp"

#include "client/utility/json_member.hpp"
#include "client/utility/reply.hpp"

namespace libsorn::client::fujitsu {

namespace {

// The first element's "message" of a message list, when the body is one.
const rapidjson::Value* FirstListEntry(const rapidjson::Value& body) {
  // rapidjson requires an object for FindMember and a non-empty array for [0], so the checks must
  // precede both.
  if (!body.IsObject()) return nullptr;
  const auto member = body.FindMember("message");
  if (member == body.MemberEnd() || !member->value.IsArray() || member->value.Empty()) {
    return nullptr;
  }
  const rapidjson::Value& first = member->value[0];
  return first.IsObject() ? &first : nullptr;
}

}  // namespace

std::string TextMember(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return {};
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsString()) return {};
  return std::string(member->value.GetString(), member->value.GetStringLength());
}

// A reply that is not an object gives an empty message and code 0.
FujitsuDAJobError::FujitsuDAJobError(const rapidjson::Value& reply)
    : ClientError(TextMember(reply, "message")),
      code_(reply.IsObject() ? utility::json::GetMemberOr(reply, "code", 0) : 0) {}

bool IsRequestLimitError(const rapidjson::Value& body) {
  const rapidjson::Value* first = FirstListEntry(body);
  return first != nullptr && TextMember(*first, "message") == kRequestLimitMessage;
}

// Looks for a part of the text, whereas the request limit test needs the whole message to be
// equal.
bool IsInvalidJobIdError(const rapidjson::Value& body) {
  const rapidjson::Value* first = FirstListEntry(body);
  return first != nullptr &&
         TextMember(*first, "message").find("Invalid job ID.") != std::string::npos;
}

std::string ErrorMessageFromBody(const rapidjson::Value& body) {
  if (!body.IsObject()) return {};
  // An "error" object wins over "message": code "E1", title "Bad" and message "no" give "E1 Bad:
  // no". A numeric code reads as "".
  const auto error = body.FindMember("error");
  if (error != body.MemberEnd() && error->value.IsObject()) {
    const rapidjson::Value& e = error->value;
    return TextMember(e, "code") + " " + TextMember(e, "title") + ": " + TextMember(e, "message");
  }
  const auto message = body.FindMember("message");
  if (message == body.MemberEnd()) return "no error message";
  if (message->value.IsString()) {
    return std::string(message->value.GetString(), message->value.GetStringLength());
  }
  if (!message->value.IsArray()) return {};
  std::string out;
  // Each entry becomes one line, with empty texts for absent fields.
  for (const rapidjson::Value& entry : message->value.GetArray()) {
    out += "message: " + TextMember(entry, "message") + ", method: " +
           TextMember(entry, "method") + ", detail: " + TextMember(entry, "detail") +
           ", time: " + TextMember(entry, "time") + "\n";
  }
  return out;
}

// The parser's own error text is dropped; Refused reports the HTTP status and reason instead.
bool ParseErrorBody(const std::string& body, rapidjson::Document& document) {
  std::string error;
  return ParseReplyJson(body, document, error);
}

}  // namespace libsorn::client::fujitsu
