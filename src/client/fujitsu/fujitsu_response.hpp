#pragma once
// Reading the answers of the Digital Annealer services, shared by every
// generation: solutions (their values sized by the variables sent), time
// values, leading numbers as the standard conversions read them. `Error` is
// the calling family's own error class (message, code). A text where a
// number belongs that holds none raises std::invalid_argument, and one whose
// number no variable or time can be, the family's error; both messages
// begin "Invalid response: " and quote the text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "client/client.hpp"
#include "client/utility/reply_excerpt.hpp"
#include "client/utility/solution_check.hpp"

namespace libsorn::client::fujitsu {

inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The leading number of a text as the standard conversions read it: blanks,
// one sign, the longest run of digits; the rest is ignored.
struct LeadingNumber {
  bool digits = false;
  bool negative = false;
  bool overflow = false;  // beyond the unsigned 64-bit range
  std::uint64_t magnitude = 0;
};

inline LeadingNumber ReadLeadingNumber(std::string_view text) {
  LeadingNumber number;
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.negative = text[i++] == '-';
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    number.digits = true;
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      number.overflow = true;
    } else {
      number.magnitude = number.magnitude * 10 + digit;
    }
  }
  return number;
}

// A time member in milliseconds: a 32-bit integer, or a text whose leading
// number is one; 0 when absent or of another kind.
template <class Error>
std::int64_t TimeValue(const rapidjson::Value& object, const char* name) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd()) return 0;
  const rapidjson::Value& value = member->value;
  if (value.IsInt()) return value.GetInt();
  if (!value.IsString()) return 0;
  const std::string_view text(value.GetString(), value.GetStringLength());
  const LeadingNumber number = ReadLeadingNumber(text);
  const std::string quoted =
      std::string("the time \"") + name + "\" \"" + ReplyExcerpt(text) + "\"";
  if (!number.digits) {
    throw std::invalid_argument("Invalid response: " + quoted + " is not a number");
  }
  const std::uint64_t limit = number.negative ? 2147483648ULL : 2147483647ULL;
  if (number.overflow || number.magnitude > limit) {
    ThrowInvalidResponse<Error>(quoted + " is beyond the 32-bit range of milliseconds");
  }
  const auto magnitude = static_cast<std::int64_t>(number.magnitude);
  return number.negative ? -magnitude : magnitude;
}

inline const rapidjson::Value* ObjectMember(const rapidjson::Value& object,
                                            const char* name) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsObject()) return nullptr;
  return &member->value;
}

template <class Error>
void CheckObject(const rapidjson::Value& response) {
  if (!response.IsObject()) throw Error("response json is not in the object form.", 0);
}

template <class Error>
std::vector<int> ConfigurationValues(const rapidjson::Value& configuration,
                                     std::size_t num_variables) {
  std::vector<int> values(num_variables, 0);
  // From the last member to the first: of two members naming one variable,
  // the first in the document decides.
  for (auto member = configuration.MemberEnd(); member != configuration.MemberBegin();) {
    --member;
    if (!member->value.IsBool()) continue;
    const std::string_view name(member->name.GetString(), member->name.GetStringLength());
    const LeadingNumber number = ReadLeadingNumber(name);
    if (!number.digits) {
      throw std::invalid_argument(
          "Invalid response: QuboResponse[\"configuration\"] has the key \"" +
          ReplyExcerpt(name) + "\", which is not a variable number.");
    }
    // A number beyond 64 bits, like a negative one, names no variable sent.
    const bool beyond = number.overflow || (number.negative && number.magnitude != 0) ||
                        number.magnitude >= num_variables;
    if (beyond) {
      ThrowInvalidResponse<Error>("QuboResponse[\"configuration\"] names the variable " +
                                  ReplyExcerpt(name) + " of a problem of " +
                                  std::to_string(num_variables) + " variables.");
    }
    values[number.magnitude] = member->value.GetBool() ? 1 : 0;
  }
  return values;
}

template <class Error>
std::size_t Frequency(const rapidjson::Value& value) {
  const double frequency = std::trunc(value.GetDouble());
  if (!(value.GetDouble() >= 0.0) || !(frequency <= 2147483647.0)) {
    throw Error("QuboResponse[\"frequency\"] is not a count from 0 to 2147483647.", 0);
  }
  return static_cast<std::size_t>(frequency);
}

template <class Error>
void ReadSolutions(const rapidjson::Value& response, double offset, std::size_t num_variables,
                   std::vector<ClientSolution<double>>& solutions) {
  const rapidjson::Value* qubo_solution = ObjectMember(response, "qubo_solution");
  if (qubo_solution == nullptr) return;
  const auto gate = qubo_solution->FindMember("result_status");
  if (gate == qubo_solution->MemberEnd() || !gate->value.IsTrue()) return;
  const auto list = qubo_solution->FindMember("solutions");
  if (list == qubo_solution->MemberEnd()) {
    throw std::invalid_argument(
        "QuboResponse[\"qubo_solution\"] does not have \"solutions\" key.");
  }
  if (!list->value.IsArray()) {
    throw std::invalid_argument(
        "QuboResponse[\"qubo_solution\"][\"solutions\"] is not in the array form.");
  }
  solutions.reserve(list->value.Size());
  for (const rapidjson::Value& element : list->value.GetArray()) {
    if (!element.IsObject()) {
      throw Error("QuboResponse[\"qubo_solution\"][\"solutions\"] holds an element "
                           "that is not an object.",
                           0);
    }
    const auto energy = element.FindMember("energy");
    if (energy == element.MemberEnd() || !energy->value.IsNumber()) {
      throw std::invalid_argument("QuboResponse[\"energy\"] is missing");
    }
    const auto frequency = element.FindMember("frequency");
    if (frequency == element.MemberEnd() || !frequency->value.IsNumber()) {
      throw std::invalid_argument("QuboResponse[\"frequency\"] is missing");
    }
    const rapidjson::Value* configuration = ObjectMember(element, "configuration");
    if (configuration == nullptr) {
      throw std::invalid_argument("QuboResponse[\"configuration\"] is missing");
    }
    ClientSolution<double> solution;
    solution.values = ConfigurationValues<Error>(*configuration, num_variables);
    solution.energy = energy->value.GetDouble() + offset;
    solution.frequency = Frequency<Error>(frequency->value);
    solutions.push_back(std::move(solution));
  }
  CheckSolutions<Error>(solutions, num_variables, ValueDomain::kBinary);
}

}  // namespace libsorn::client::fujitsu
