#pragma once
// The machine's solutions of an embedded solve as logical solutions: each
// chain voted to one value (minor_embedding::ChainValue) and the model
// polynomial's value as the energy.

#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "client/client.hpp"
#include "core/poly.hpp"
#include "embedding/embedded_model.hpp"
#include "solver/result.hpp"

namespace libsorn::minor_embedding {

// One machine solution as a logical solution: voted values, P's value as the
// energy (the machine's energy includes the chain terms and is not used),
// the machine's frequency.
template <class K, class C>
client::LogicalSolution<double> DecodeEmbeddedSolution(
    const Poly<K, C>& p, const std::vector<std::vector<std::uint32_t>>& chains,
    const client::ClientSolution<double>& s) {
  client::LogicalSolution<double> out;
  out.values.reserve(chains.size());
  for (const auto& chain : chains) out.values.push_back(ChainValue<K>(chain, s.values));
  if (chains.empty()) {
    out.energy = std::is_same_v<C, double> ? std::numeric_limits<double>::quiet_NaN()
                                           : 2147483647.0;
  } else {
    out.energy = static_cast<double>(p.Evaluate(std::span<const std::int32_t>(out.values)));
  }
  out.frequency = s.frequency;
  return out;
}

// The machine's solutions (its result's `solutions`) decoded in order.
template <class K, class C>
client::LogicalResult<double> MakeEmbeddedLogicalResult(
    const std::vector<client::ClientSolution<double>>& solutions, const Poly<K, C>& p,
    const std::vector<std::vector<std::uint32_t>>& chains) {
  client::LogicalResult<double> logical;
  logical.solutions.reserve(solutions.size());
  for (const auto& s : solutions) {
    logical.solutions.push_back(DecodeEmbeddedSolution(p, chains, s));
  }
  return logical;
}

// Compiled once, in solver/pipeline.cpp.
#define LIBSORN_EMBEDDED_RESULT(X, K, C)                                                 \
  X template client::LogicalResult<double> MakeEmbeddedLogicalResult(                    \
      const std::vector<client::ClientSolution<double>>&, const Poly<K, C>&,             \
      const std::vector<std::vector<std::uint32_t>>&);
LIBSORN_EMBEDDED_RESULT(extern, Binary, double)
LIBSORN_EMBEDDED_RESULT(extern, Binary, std::int32_t)
LIBSORN_EMBEDDED_RESULT(extern, Ising, double)
LIBSORN_EMBEDDED_RESULT(extern, Ising, std::int32_t)

}  // namespace libsorn::minor_embedding
