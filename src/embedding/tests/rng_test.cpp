/*
 * Checks how the embedding generator is seeded, from two 32-bit draws or by a fallback when the
 * device throws. The state is read back through the generator's stream output.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "embedding/rng.hpp"

using libsorn::minor_embedding::EmbeddingRng;
using libsorn::minor_embedding::SeedEmbeddingRng;

namespace {

std::uint64_t StateOf(const pcg32_fast& rng) {
  std::ostringstream out;
  out << rng;  // multiplier, increment, state
  std::istringstream in(out.str());
  std::string multiplier, increment;
  std::uint64_t state = 0;
  in >> multiplier >> increment >> state;
  return state;
}

// The top three bits of the state pick a shift between 22 and 29.
std::uint32_t Output(std::uint64_t s) {
  return static_cast<std::uint32_t>(((s >> 22) ^ s) >> ((s >> 61) + 22));
}

}  // namespace

TEST(EmbeddingRng, SeedCombinesTwoDrawsAndSetsLowBits) {
  pcg32_fast rng;
  std::uint32_t draws[] = {0x12345678u, 0x9abcdef0u};
  int next = 0;
  SeedEmbeddingRng(rng, [&] { return draws[next++]; });
  // The first draw is the low half, the second the high half; the low byte 0x78 becomes 0x7b.
  const std::uint64_t expected = (0x12345678ULL + (0x9abcdef0ULL << 32)) | 3U;
  EXPECT_EQ(StateOf(rng), expected);
  // Output is taken from the state before it advances by the fixed multiplier.
  EXPECT_EQ(rng(), Output(expected));
  EXPECT_EQ(StateOf(rng), expected * 6364136223846793005ULL);
}

TEST(EmbeddingRng, FailingDeviceFallsBackInsteadOfThrowing) {
  pcg32_fast rng;
  EXPECT_NO_THROW(SeedEmbeddingRng(rng, []() -> std::uint32_t {
    throw std::runtime_error("random_device could not be read");
  }));
  EXPECT_EQ(StateOf(rng) & 3U, 3U);
}

TEST(EmbeddingRng, ProcessGeneratorIsSeededAtLoad) {
  // The multiplier is 1 modulo 4, so these two bits survive any number of earlier draws.
  EXPECT_EQ(StateOf(EmbeddingRng()) & 3U, 3U);
  EXPECT_EQ(&EmbeddingRng(), &EmbeddingRng());
}
