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

template <class K, class C, class ClientResultT>
client::LogicalResult<double> MakeEmbeddedLogicalResult(
    const ClientResultT& result, const Poly<K, C>& p,
    const std::vector<std::vector<std::uint32_t>>& chains) {
  client::LogicalResult<double> logical;
  logical.solutions.reserve(result.solutions.size());
  for (const auto& s : result.solutions) {
    logical.solutions.push_back(DecodeEmbeddedSolution(p, chains, s));
  }
  return logical;
}

}  // namespace libsorn::minor_embedding
