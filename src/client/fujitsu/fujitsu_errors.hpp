#pragma once
// The errors of the Digital Annealer clients and the two handlers every
// request of theirs gets: one for a request without an answer, one for an
// answer outside 200 to 299, which reads the service's error body.

#include <string>

#include <rapidjson/document.h>

#include "client/client.hpp"

namespace libsorn::client::fujitsu {

// A failed exchange (code 0, or the HTTP status), a reply that is not JSON
// (-1) or an unusable reply (0). An empty message becomes the code's text.
class FujitsuDAError : public ClientError {
 public:
  FujitsuDAError(const std::string& message, int code);
  FujitsuDAError(const rapidjson::Value& body, int code);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

class FujitsuDARequestLimitError : public ClientError {
 public:
  using ClientError::ClientError;
};

class FujitsuDAInvalidJobIdError : public ClientError {
 public:
  using ClientError::ClientError;
};

// A job that the service finished with an error: the reply's "message" and
// "code" (0 when it is not a 32-bit integer).
class FujitsuDAJobError : public ClientError {
 public:
  explicit FujitsuDAJobError(const rapidjson::Value& reply);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

class FujitsuDAJobMissingError : public ClientError {
 public:
  using ClientError::ClientError;
};

inline constexpr const char* kRequestLimitMessage = "Exceed limit of number of request.";
inline constexpr const char* kInvalidJobIdMessage = "Invalid job ID was used in the request.";
inline constexpr const char* kJobMissingMessage = "Missing the waiting job.";
inline constexpr const char* kParseFailedPrefix = "Response json parse failed: ";

// The text of a member that is a string, "" otherwise.
std::string TextMember(const rapidjson::Value& object, const char* name);

// The message list's first element's "message" (false when the body has none).
bool IsRequestLimitError(const rapidjson::Value& body);
bool IsInvalidJobIdError(const rapidjson::Value& body);
std::string ErrorMessageFromBody(const rapidjson::Value& body);

// The error classes a family of Digital Annealer clients raises; the handlers
// below are written once over them.
template <class Error, class RequestLimit, class InvalidJobId>
struct ErrorHandlers {
  [[noreturn]] static void NoResponse(const char* text) { throw Error(text, 0); }

  // Parses the body of a refused request and raises what it says.
  [[noreturn]] static void Refused(int status, const std::string& reason,
                                   const std::string& body);
};

using DAErrorHandlers =
    ErrorHandlers<FujitsuDAError, FujitsuDARequestLimitError, FujitsuDAInvalidJobIdError>;

// Shared by the handlers: the parsed error body, or nullopt-like failure.
bool ParseErrorBody(const std::string& body, rapidjson::Document& document);

template <class Error, class RequestLimit, class InvalidJobId>
void ErrorHandlers<Error, RequestLimit, InvalidJobId>::Refused(int status,
                                                                const std::string& reason,
                                                                const std::string& body) {
  rapidjson::Document document;
  if (!ParseErrorBody(body, document)) throw Error(std::to_string(status) + ": " + reason, status);
  if (IsRequestLimitError(document)) throw RequestLimit(kRequestLimitMessage);
  if (IsInvalidJobIdError(document)) throw InvalidJobId(kInvalidJobIdMessage);
  throw Error(ErrorMessageFromBody(document), status);
}

}  // namespace libsorn::client::fujitsu

namespace libsorn::client::fujitsu {

// The error classes of the DA and DA2 clients, as the exchanges take them.
struct DAErrors {
  using Error = FujitsuDAError;
  using RequestLimit = FujitsuDARequestLimitError;
  using InvalidJobId = FujitsuDAInvalidJobIdError;
  using JobMissing = FujitsuDAJobMissingError;
  using Handlers = DAErrorHandlers;
  [[noreturn]] static void ThrowFailedJob(const rapidjson::Value& reply) {
    throw FujitsuDAJobError(reply);
  }
};

}  // namespace libsorn::client::fujitsu
