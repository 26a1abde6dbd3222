#pragma once
// The check of a solution row in a service's answer: the values go straight
// into per-variable lookups downstream, so a row of another length or with
// other values than 0 and 1 is refused with the client's own error.

#include <cstddef>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace libsorn::client {

// The values of `row`, which must be an array of exactly `num_variables`
// integers 0 or 1; otherwise Error("Invalid response: solution ...", -1).
// `position` names the row in the message.
template <class Error>
std::vector<int> ReadBinaryRow(const rapidjson::Value& row, std::size_t num_variables,
                               std::size_t position) {
  if (!row.IsArray() || row.Size() != num_variables) {
    throw Error("Invalid response: solution " + std::to_string(position) + " has " +
                    (row.IsArray() ? std::to_string(row.Size()) : "no") + " values for " +
                    std::to_string(num_variables) + " variables",
                -1);
  }
  std::vector<int> values;
  values.reserve(num_variables);
  for (const rapidjson::Value& value : row.GetArray()) {
    if (!value.IsInt() || (value.GetInt() != 0 && value.GetInt() != 1)) {
      throw Error("Invalid response: solution " + std::to_string(position) +
                      " holds a value other than 0 and 1",
                  -1);
    }
    values.push_back(value.GetInt());
  }
  return values;
}

}  // namespace libsorn::client
