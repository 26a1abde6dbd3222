/*
 * Checks how one machine solution is decoded through its chains into logical values, with the
 * energy recomputed from the model polynomial.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/embedded_result.hpp"

namespace {

using namespace libsorn;
using namespace libsorn::minor_embedding;

TEST(Decode, EnergyIsTheModelValueAndEmptyModelsHaveNoEnergy) {
  const Poly<Binary, std::int32_t> p{{Binary{0, 1}, 2}, {Binary{0}, -1}};
  client::ClientSolution<double> s;
  s.values = {1, 3, 0, 1};
  s.energy = 99.0;
  s.frequency = 7;
  // Both chains agree, so x0 = 1 and x1 = 0, and the energy is 2*1*0 - 1 = -1; the value 3 at
  // position 1 lies in no chain.
  const auto out = DecodeEmbeddedSolution(p, {{0, 3}, {2}}, s);
  EXPECT_EQ(out.values, (std::vector<int>{1, 0}));
  EXPECT_DOUBLE_EQ(out.energy, -1.0);
  EXPECT_EQ(out.frequency, 7u);
  EXPECT_DOUBLE_EQ(DecodeEmbeddedSolution(p, {}, s).energy, 2147483647.0);
  EXPECT_TRUE(std::isnan(DecodeEmbeddedSolution(Poly<Ising, double>{}, {}, s).energy));
}

}  // namespace
