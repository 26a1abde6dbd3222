#include "client/utility/reply.hpp"

#include <rapidjson/error/en.h>

namespace libsorn::client {

bool ParseReplyJson(std::string_view body, rapidjson::Document& document, std::string& error) {
  document.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
  if (!document.HasParseError()) return true;
  error = rapidjson::GetParseError_En(document.GetParseError());
  return false;
}

}  // namespace libsorn::client
