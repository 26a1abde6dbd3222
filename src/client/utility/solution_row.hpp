#pragma once
// The check of a solution row in a service's answer: the values go straight
// into per-variable lookups downstream, so a row of another length or with
// other values than 0 and 1 is refused with the client's own error.

#include <cstddef>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "client/utility/reply.hpp"
#include "client/utility/solution_check.hpp"

namespace libsorn::client {

// The two refusals of a row, shared by the checks below.
template <class Error>
[[noreturn]] void ThrowRowLength(bool is_array, std::size_t size, std::size_t num_variables,
                                 std::size_t position) {
  ThrowInvalidResponse<Error>(SolutionName(position) + " has " +
                              (is_array ? std::to_string(size) : "no") + " values for " +
                              std::to_string(num_variables) + " variables");
}
template <class Error>
[[noreturn]] void ThrowRowValue(std::size_t position) {
  ThrowValueOutsideDomain<Error>(position, ValueDomain::kBinary);
}

// The values of `row`, which must be an array of exactly `num_variables`
// integers 0 or 1; otherwise Error("Invalid response: solution ...", -1).
// `position` names the row in the message.
template <class Error>
std::vector<int> ReadBinaryRow(const rapidjson::Value& row, std::size_t num_variables,
                               std::size_t position) {
  if (!row.IsArray() || row.Size() != num_variables) {
    ThrowRowLength<Error>(row.IsArray(), row.IsArray() ? row.Size() : 0, num_variables, position);
  }
  std::vector<int> values;
  values.reserve(num_variables);
  for (const rapidjson::Value& value : row.GetArray()) {
    if (!value.IsInt() || (value.GetInt() != 0 && value.GetInt() != 1)) {
      ThrowRowValue<Error>(position);
    }
    values.push_back(value.GetInt());
  }
  return values;
}

// The same check of a row read into BinaryRows.
template <class Error>
std::vector<int> ReadBinaryRow(const BinaryRows::Row& row, std::size_t num_variables,
                               std::size_t position) {
  if (!row.is_array || row.size != num_variables) {
    ThrowRowLength<Error>(row.is_array, row.size, num_variables, position);
  }
  if (!row.binary) ThrowRowValue<Error>(position);
  return std::vector<int>(row.values.begin(), row.values.end());
}

}  // namespace libsorn::client
