#pragma once
// The errors of the Digital Annealer clients and the two handlers every
// request of theirs gets: one for a request without an answer, one for an
// answer outside 200 to 299, which reads the service's error body.

#include <string>

#include <rapidjson/document.h>

#include "client/client.hpp"

namespace libsorn::client::fujitsu {

inline constexpr const char* kRequestLimitMessage = "Exceed limit of number of request.";
inline constexpr const char* kInvalidJobIdMessage = "Invalid job ID was used in the request.";
inline constexpr const char* kJobMissingMessage = "Missing the waiting job.";
inline constexpr const char* kParseFailedPrefix = "Response json parse failed: ";

// The text of a member that is a string, "" otherwise.
std::string TextMember(const rapidjson::Value& object, const char* name);
std::string ErrorMessageFromBody(const rapidjson::Value& body);

// Every client family (the DA and DA2 kinds, DA3, DA4) has error classes of
// the same shapes, told apart by a tag type.

// A failed exchange (code 0, or the HTTP status), a reply that is not JSON
// (-1) or an unusable reply (0). An empty message becomes the code's text;
// made from an error body, the message is what the body says.
template <class Family>
class ServiceError : public ClientError {
 public:
  ServiceError(const std::string& message, int code)
      : ClientError(message.empty() ? std::to_string(code) : message), code_(code) {}
  ServiceError(const rapidjson::Value& body, int code)
      : ClientError(ErrorMessageFromBody(body)), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

template <class Family>
class RequestLimitError : public ClientError {
 public:
  using ClientError::ClientError;
};

template <class Family>
class InvalidJobIdError : public ClientError {
 public:
  using ClientError::ClientError;
};

template <class Family>
class JobMissingError : public ClientError {
 public:
  using ClientError::ClientError;
};

struct DAFamily {};

using FujitsuDAError = ServiceError<DAFamily>;
using FujitsuDARequestLimitError = RequestLimitError<DAFamily>;
using FujitsuDAInvalidJobIdError = InvalidJobIdError<DAFamily>;
using FujitsuDAJobMissingError = JobMissingError<DAFamily>;

// A DA2 job that the service finished with an error: the reply's "message"
// and "code" (0 when it is not a 32-bit integer).
class FujitsuDAJobError : public ClientError {
 public:
  explicit FujitsuDAJobError(const rapidjson::Value& reply);
  int code() const noexcept { return code_; }

 private:
  int code_;
};


// The message list's first element's "message" (false when the body has none).
bool IsRequestLimitError(const rapidjson::Value& body);
bool IsInvalidJobIdError(const rapidjson::Value& body);

// The error classes a family of Digital Annealer clients raises; the handlers
// below are written once over them.
template <class Family>
struct ErrorHandlers {
  using Error = ServiceError<Family>;
  [[noreturn]] static void NoResponse(const char* text) { throw Error(text, 0); }

  // Parses the body of a refused request and raises what it says.
  [[noreturn]] static void Refused(int status, const std::string& reason,
                                   const std::string& body);
};

// Shared by the handlers: the parsed error body, or nullopt-like failure.
bool ParseErrorBody(const std::string& body, rapidjson::Document& document);

template <class Family>
void ErrorHandlers<Family>::Refused(int status, const std::string& reason,
                                    const std::string& body) {
  rapidjson::Document document;
  if (!ParseErrorBody(body, document)) throw Error(std::to_string(status) + ": " + reason, status);
  if (IsRequestLimitError(document)) throw RequestLimitError<Family>(kRequestLimitMessage);
  if (IsInvalidJobIdError(document)) throw InvalidJobIdError<Family>(kInvalidJobIdMessage);
  throw Error(ErrorMessageFromBody(document), status);
}

// The classes of one family as the exchanges take them; the family adds
// ThrowFailedJob(reply) for a final reply that reports a failed job.
template <class Family>
struct ErrorFamily {
  using Error = ServiceError<Family>;
  using RequestLimit = RequestLimitError<Family>;
  using InvalidJobId = InvalidJobIdError<Family>;
  using JobMissing = JobMissingError<Family>;
  using Handlers = ErrorHandlers<Family>;
};

}  // namespace libsorn::client::fujitsu

namespace libsorn::client::fujitsu {

// The error classes of the DA and DA2 clients.
struct DAErrors : ErrorFamily<DAFamily> {
  [[noreturn]] static void ThrowFailedJob(const rapidjson::Value& reply) {
    throw FujitsuDAJobError(reply);
  }
};

}  // namespace libsorn::client::fujitsu
