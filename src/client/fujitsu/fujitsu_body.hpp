#pragma once
// The pieces of the Digital Annealer request bodies that every generation
// shares: term objects, the problem's large array rendered in parallel
// straight into the body, and parameter objects from the field tables.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "client/fujitsu/fujitsu_params.hpp"
#include "client/utility/json.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libsorn::client::fujitsu {

namespace json = utility::json;

// The member names of a term object: {"coefficient":..,"polynomials":[..]}
// for the DA and DA2 kinds, {"c":..,"p":[..]} for later generations.
struct TermKeys {
  const char* coefficient;  // "{\"coefficient\":"
  const char* indices;      // ",\"polynomials\":["
};
inline constexpr TermKeys kLongTermKeys{"{\"coefficient\":", ",\"polynomials\":["};
inline constexpr TermKeys kShortTermKeys{"{\"c\":", ",\"p\":["};

template <class Term>
std::string TermText(const Term& term, const TermKeys& keys) {
  const auto& [key, coefficient] = term;
  if (key.size() > 2) throw std::out_of_range("Poly must be quadratic");
  std::string out = keys.coefficient;
  json::AppendNumberText(out, coefficient);
  if (!key.empty()) {
    out += keys.indices;
    bool first = true;
    for (const Index index : key) {
      if (!first) out += ',';
      first = false;
      json::AppendIntegerText(out, index);
    }
    out += ']';
  }
  out += '}';
  return out;
}

// The problem's large array, rendered in parallel straight into the body.
template <class C>
void AppendProblem(std::string& out, const Poly<Binary, C>& poly,
                   const TermKeys& keys = kLongTermKeys) {
  out += "{\"terms\":";
  json::Serialize(out, poly, [&keys](const auto& term) { return TermText(term, keys); }, true);
  out += '}';
}

template <class C>
void AppendProblem(std::string& out, const QuboMatrix<C>& matrix) {
  const std::size_t n = matrix.size();
  std::string zero;
  json::AppendNumberText(zero, C{});
  out += "{\"qubo\":";
  json::Serialize(
      out, json::Indices(n),
      [&matrix, &zero, n](std::size_t r) {
        std::string row = "{\"qubo_row\":[";
        row.reserve(row.size() + r * (zero.size() + 1) + (n - r) * 20 + 2);
        for (std::size_t c = 0; c < n; ++c) {
          if (c != 0) row += ',';
          if (c < r) {
            row += zero;
          } else {
            json::AppendNumberText(row, matrix(r, c));
          }
        }
        row += "]}";
        return row;
      },
      true);
  out += '}';
}

template <class T>
void AppendSetting(json::Object& object, const char* name, const T& value) {
  if constexpr (std::is_same_v<T, GuidanceConfig>) {
    object.Append(name, [&value] {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, flag] : value) {
        if (!first) out += ',';
        first = false;
        json::AppendStringText(out, key);  // keys are the user's text
        out += flag ? ":true" : ":false";
      }
      out += '}';
      return out;
    });
  } else if constexpr (std::is_enum_v<T>) {
    object.Append(name, EnumText(value));
  } else {
    object.Append(name, value);
  }
}

template <class Params>
json::Object ParametersObject(const Params& parameters) {
  json::Object object;
  if constexpr (Params::kExpertMode != ExpertMode::kNone) {
    object.Append("expert_mode", Params::kExpertMode == ExpertMode::kTrue);
  }
  ForEachField<Params>([&](const auto& field) {
    const auto& slot = parameters.*(field.slot);
    if (slot) AppendSetting(object, field.name, *slot);
  });
  return object;
}

}  // namespace libsorn::client::fujitsu
