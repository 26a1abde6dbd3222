#pragma once
// What a machine's answer must be before its solutions are believed: one
// value per variable of the problem that was sent, every value one that its
// variable can take, energies that are numbers, counts that are counts.
// Every client runs its solutions through CheckSolutions where it turns a
// reply into them, so that nothing impossible reaches a user or the Solver;
// a fault is the client's own error "Invalid response: ...".

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "client/client.hpp"

namespace libsorn::client {

// The values a variable of the problem can take.
enum class ValueDomain { kBinary, kSpin };

inline ValueDomain DomainOf(bool spins) { return spins ? ValueDomain::kSpin : ValueDomain::kBinary; }

// Error("Invalid response: " + what), with the code -1 where the client's
// error carries one.
template <class Error>
[[noreturn]] void ThrowInvalidResponse(const std::string& what) {
  if constexpr (std::is_constructible_v<Error, std::string, int>) {
    throw Error("Invalid response: " + what, -1);
  } else {
    throw Error("Invalid response: " + what);
  }
}

inline std::string SolutionName(std::size_t position) {
  return "solution " + std::to_string(position);
}

template <class Error>
[[noreturn]] void ThrowValueOutsideDomain(std::size_t position, ValueDomain domain) {
  ThrowInvalidResponse<Error>(SolutionName(position) + " holds a value other than " +
                              (domain == ValueDomain::kSpin ? "-1 and 1" : "0 and 1"));
}

inline bool InDomain(std::int64_t value, ValueDomain domain) {
  return domain == ValueDomain::kSpin ? value == -1 || value == 1 : value == 0 || value == 1;
}

// An energy the machine reported: a finite number.
template <class Error>
double CheckReportedEnergy(double energy, std::size_t position) {
  if (!std::isfinite(energy)) {
    ThrowInvalidResponse<Error>(SolutionName(position) + " has the energy " +
                                (std::isnan(energy) ? std::string("nan")
                                                    : energy > 0 ? "inf" : "-inf"));
  }
  return energy;
}

// An occurrence count the machine reported: not negative.
template <class Error>
std::size_t CheckOccurrences(std::int64_t count, std::size_t position) {
  if (count < 0) {
    ThrowInvalidResponse<Error>(SolutionName(position) + " occurs " + std::to_string(count) +
                                " times");
  }
  return static_cast<std::size_t>(count);
}

// How an energy of NaN is read: as one the machine did not report (the Solver
// recomputes it), or as an impossible one.
enum class MissingEnergy { kAllowed, kRefused };

// Every solution has exactly `num_variables` values in `domain`, a finite
// energy (or NaN where missing energies are allowed) and is one of the
// solutions of the client's answer.
template <class Error, class Solution>
void CheckSolutions(const std::vector<Solution>& solutions, std::size_t num_variables,
                    ValueDomain domain, MissingEnergy missing = MissingEnergy::kRefused) {
  for (std::size_t k = 0; k < solutions.size(); ++k) {
    const Solution& s = solutions[k];
    if (s.values.size() != num_variables) {
      ThrowInvalidResponse<Error>(SolutionName(k) + " has " + std::to_string(s.values.size()) +
                                  " values for " + std::to_string(num_variables) + " variables");
    }
    for (const auto value : s.values) {
      if (!InDomain(value, domain)) ThrowValueOutsideDomain<Error>(k, domain);
    }
    if (!(missing == MissingEnergy::kAllowed && std::isnan(s.energy))) {
      CheckReportedEnergy<Error>(s.energy, k);
    }
  }
}

}  // namespace libsorn::client

namespace libsorn::client {

// One of the two members of a reply that hold its solutions side by side:
// the solutions' rows and their energies.
struct SolutionList {
  const char* name;  // as the reply names it
  bool present = false;
  bool is_array = false;
  std::size_t size = 0;  // elements of the array
  // The request asked the service to leave this member out.
  bool switched_off = false;
};

// The number of solutions of a reply that holds them as `rows` and
// `energies`: none when it holds neither; otherwise both must be arrays of
// one length, or it is the client's error "Invalid response: ...". A member
// that the request switched off may be missing: the other one alone then
// tells the solutions (whose values, or energies, the caller leaves empty).
template <class Error>
std::size_t PairedSolutionCount(const SolutionList& rows, const SolutionList& energies) {
  const auto quoted = [](const SolutionList& list) { return '"' + std::string(list.name) + '"'; };
  for (const SolutionList* list : {&rows, &energies}) {
    if (list->present && !list->is_array) {
      ThrowInvalidResponse<Error>(quoted(*list) + " is not an array");
    }
  }
  if (rows.present && !energies.present && energies.switched_off) return rows.size;
  if (energies.present && !rows.present && rows.switched_off) return energies.size;
  if (rows.present != energies.present) {
    ThrowInvalidResponse<Error>(rows.present ? quoted(rows) + " without " + quoted(energies)
                                             : quoted(energies) + " without " + quoted(rows));
  }
  if (rows.size != energies.size) {
    ThrowInvalidResponse<Error>(quoted(rows) + " and " + quoted(energies) +
                                " differ in length (" + std::to_string(rows.size) + " and " +
                                std::to_string(energies.size) + ")");
  }
  return rows.size;
}

}  // namespace libsorn::client
