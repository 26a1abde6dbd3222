#pragma once
// Reading single members of parsed JSON responses with a fallback: a member
// that is missing or holds another kind of value yields the caller's default.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <rapidjson/document.h>

namespace libsorn::client::utility::json {

// A 32-bit integer read from any number, truncated toward zero (saturated
// at the limits of int).
struct TruncatedInt {
  int value = 0;
  operator int() const { return value; }
};

// Reads member `name` of `object` (a RapidJSON object view) as the type of `fallback`:
//   double, std::optional<double>, TruncatedInt: any number;
//   int: a number that fits a 32-bit signed integer exactly (not 5.0);
//   bool: true or false; std::string: a string, up to its first NUL;
//   const char*: a string, pointing into the document.
// Anything else, null included, gives `fallback`. The first member of that
// name counts.
template <class Object, class T>
T GetMemberOr(const Object& object, const char* name, T fallback) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd()) return fallback;
  const rapidjson::Value& value = member->value;
  if constexpr (std::is_same_v<T, double> ||
                std::is_same_v<T, std::optional<double>>) {
    if (value.IsNumber()) return T(value.GetDouble());
  } else if constexpr (std::is_same_v<T, TruncatedInt>) {
    if (value.IsNumber()) {
      const double number = std::trunc(value.GetDouble());
      constexpr double low = std::numeric_limits<int>::min();
      constexpr double high = std::numeric_limits<int>::max();
      return TruncatedInt{number <= low    ? std::numeric_limits<int>::min()
                          : number >= high ? std::numeric_limits<int>::max()
                                           : static_cast<int>(number)};
    }
  } else if constexpr (std::is_same_v<T, int>) {
    if (value.IsInt()) return value.GetInt();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.IsBool()) return value.GetBool();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.IsString()) return std::string(value.GetString());
  } else if constexpr (std::is_same_v<T, const char*>) {
    if (value.IsString()) return value.GetString();
  } else {
    static_assert(!sizeof(T*), "GetMemberOr does not read this type");
  }
  return fallback;
}

}  // namespace libsorn::client::utility::json
