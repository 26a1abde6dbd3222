#pragma once
// The process-wide generator of the minor-embedding search.

#include <cstdint>
#include <functional>

#include <pcg_random.hpp>

namespace libsorn::minor_embedding {

// Shared without a lock: its users run with the interpreter lock held.
pcg32_fast& EmbeddingRng();

// Seeds `rng` from two 32-bit draws: state = first + second * 2^32, with the
// two low bits set. `draw` is the random device; if it fails (no device, or
// the device throws), a seed is made from the clock, the process id and an
// address instead, so a missing device never aborts the host process.
void SeedEmbeddingRng(pcg32_fast& rng, const std::function<std::uint32_t()>& draw);

}  // namespace libsorn::minor_embedding
