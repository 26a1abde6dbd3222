#pragma once
// The frame every solver client shares: the values a solve returns, the
// timing record, the compile-time client base and the client error family.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/input_forms.hpp"

namespace libsorn::client {

// One solution as a machine reported it. NaN in `energy` marks an energy the
// machine did not report; the solver recomputes those.
template <class Values, class Energy>
struct SolutionBase {
  Values values{};
  Energy energy{};
  std::size_t frequency = 0;
};

template <class Energy>
struct ClientSolution;

template <>
struct ClientSolution<double> : SolutionBase<std::vector<int>, double> {};

template <class S>
struct ResultBase {
  std::vector<S> solutions;
};

// The timing record of client X; each client specialises it with its own
// fields and defines `Milliseconds()`, the annealing (execution) time.
template <class X, class = std::nullptr_t>
struct Timing;

// Gives every timing record its call operator: the client's annealing time in
// milliseconds, computed by the record itself.
template <class T>
struct TimingBase {
  double operator()() const {
    return static_cast<const T&>(*this).Milliseconds();
  }
};

template <class X>
struct ClientResultBase : ResultBase<ClientSolution<double>> {
  Timing<X> timing;
};

// What one solve of client X returns. Clients with extras specialise it,
// keeping `ClientResultBase<X>` as the base.
template <class X, class = std::nullptr_t>
struct ClientResult : ClientResultBase<X> {};

// Compile-time base of every client class: no data, no virtual operation.
template <class X>
struct IClient {};

// Base of every error a client throws; each client derives its own errors
// directly from it.
class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The error of client X that carries the HTTP status of a refused request,
// or -1 where there is none; an empty message reads as the code.
template <class X>
class ClientCodeError : public ClientError {
 public:
  ClientCodeError(const std::string& message, int code)
      : ClientError(message.empty() ? std::to_string(code) : message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// Ising problems solved in binary variables (s = 2q - 1): every value 0 of
// the solutions becomes the spin -1.
template <class S>
void BinaryToSpins(std::vector<S>& solutions) {
  for (auto& solution : solutions) {
    for (auto& value : solution.values) {
      if (value == 0) value = -1;
    }
  }
}

// A solve runs on a copy of its client, which Python code run during the
// wait cannot change. What the copy built for the next solve (a vendor
// sampler, a runner) goes back to the client it was copied from, for the
// clients that build such things (TakeCachesOf).
template <class Client>
void TakeCaches(const Client& held, const Client& run) {
  if constexpr (requires { held.TakeCachesOf(run); }) held.TakeCachesOf(run);
}

// Counts client registrations; the first one creates the shared Python
// solution class. Only touched on the importing thread.
inline int client_registration_count = 0;

}  // namespace libsorn::client
