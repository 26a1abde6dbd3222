#include "embedding/rng.hpp"

#include <unistd.h>

#include <chrono>
#include <random>

namespace libsorn::minor_embedding {
namespace {

std::uint64_t FallbackSeed() {
  // splitmix64 over a few sources that differ between processes and runs.
  std::uint64_t x = static_cast<std::uint64_t>(
                        std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
                    (static_cast<std::uint64_t>(::getpid()) << 32) ^
                    reinterpret_cast<std::uintptr_t>(&x);
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

pcg32_fast MakeSeeded() {
  pcg32_fast rng;
  SeedEmbeddingRng(rng, [] {
    thread_local std::random_device device("default");
    return static_cast<std::uint32_t>(device());
  });
  return rng;
}

}  // namespace

void SeedEmbeddingRng(pcg32_fast& rng, const std::function<std::uint32_t()>& draw) {
  std::uint64_t state;
  try {
    const std::uint64_t first = draw();
    const std::uint64_t second = draw();
    state = first + (second << 32);
  } catch (...) {
    state = FallbackSeed();
  }
  rng.seed(state | 3U);
}

pcg32_fast& EmbeddingRng() {
  static pcg32_fast rng = MakeSeeded();
  return rng;
}

namespace {
// Seed at load, as the rest of the process-wide state is.
[[maybe_unused]] const bool seeded_at_load = (EmbeddingRng(), true);
}  // namespace

}  // namespace libsorn::minor_embedding
