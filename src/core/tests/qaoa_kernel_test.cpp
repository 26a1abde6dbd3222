/*
 * Compares the QAOA kernel with a slow reference that applies the same layers one rotation at a
 * time. Random normalised states and random costs go through both, and amplitudes and expected
 * cost must agree; runs of the kernel with different thread counts or in place must match exactly.
 * The sine and cosine routine is held against the standard library, and arguments that do not fit
 * the state must be refused with the state left as it was.
 */
#include "core/qaoa_kernel.hpp"

#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace libsorn::qaoa {
namespace {

// The layers the plain way: every rotation over the whole state, pair by
// pair, from a copy.
std::vector<Amplitude> Layers(unsigned n, std::vector<Amplitude> state,
                              const std::vector<double>& cost, const std::vector<double>& gammas,
                              const std::vector<double>& betas,
                              const std::vector<Rotation>& mixer) {
  const std::size_t size = std::size_t{1} << n;
  for (std::size_t l = 0; l < gammas.size(); ++l) {
    // The cost phase exp(-i gamma cost[x]) is diagonal, so it needs no copy of the state.
    for (std::size_t x = 0; x < size; ++x) state[x] *= std::polar(1.0, -gammas[l] * cost[x]);
    // Factors of exp(-i beta X): cos beta keeps the amplitude, -i sin beta brings in the
    // partner's.
    const Amplitude c = std::cos(betas[l]), s{0.0, -std::sin(betas[l])};
    for (const Rotation& r : mixer) {
      // The two members of a pair read each other's value; without the copy the second would read
      // the first one's update. Rotations follow the mixer's order, each acting on the result of
      // the one before.
      const std::vector<Amplitude> old = state;
      for (std::size_t x = 0; x < size; ++x) {
        const bool a = (x >> r.a) & 1u, b = (x >> r.b) & 1u;
        // With a == b the rotation is an X on that qubit and mixes every amplitude. With two
        // qubits only states whose two bits differ mix: for a = 0, b = 2, x = 001 pairs with 100,
        // while 000 and 101 stay.
        if (r.a != r.b && a == b) continue;
        const std::size_t partner =
            x ^ (std::size_t{1} << r.a) ^ (r.a == r.b ? 0 : std::size_t{1} << r.b);
        state[x] = c * old[x] + s * old[partner];
      }
    }
  }
  return state;
}

struct Case {
  unsigned n;
  std::vector<Rotation> mixer;
};

// Below, within and across the tiles of 2^13 amplitudes: X on every qubit,
// and XY rings whose pairs straddle the tile's rows.
std::vector<Case> Cases() {
  // The last two are a state of a single amplitude and one that gets cost phases but no mixing.
  std::vector<Case> cases = {{1, {{0, 0}}}, {3, {{0, 0}, {1, 2}, {2, 1}}}, {0, {}}, {5, {}}};
  // 13 qubits fill exactly one tile, 16 span eight.
  for (unsigned n : {13u, 16u}) {
    Case all{n, {}};
    for (unsigned q = 0; q < n; ++q) all.mixer.push_back({q, q});
    cases.push_back(all);
    // a ring over bits far apart, the free qubits between them
    Case ring{n, {{0, 9}, {9, 14 % n}, {14 % n, 3}, {3, 0}, {1, 1}, {5, 5}, {n - 1, n - 1}}};
    // 14 % n is 1 for 13 qubits and 14 for 16, which keeps the ring's qubits below n.
    cases.push_back(ring);
  }
  return cases;
}

TEST(QaoaKernelTest, EvolveAgreesWithThePlainLayersOnAnyThreadCount) {
  std::mt19937_64 random(5);
  std::normal_distribution<double> normal;
  for (const Case& c : Cases()) {
    const std::size_t size = std::size_t{1} << c.n;
    std::vector<double> cost(size);
    for (double& v : cost) v = 3.0 * normal(random);
    std::vector<Amplitude> start(size);
    double norm = 0.0;
    for (Amplitude& a : start) {
      a = {normal(random), normal(random)};
      norm += std::norm(a);
    }
    for (Amplitude& a : start) a /= std::sqrt(norm);
    const std::vector<double> gammas = {0.3, -1.1, 0.7}, betas = {0.9, 0.2, -0.4};
    const std::vector<Amplitude> expected = Layers(c.n, start, cost, gammas, betas, c.mixer);
    double expectation = 0.0;
    for (std::size_t x = 0; x < size; ++x) expectation += std::norm(expected[x]) * cost[x];

    std::vector<Amplitude> one(size), four(size);
    const double e1 = Evolve(c.n, start.data(), one.data(), cost.data(), gammas, betas, c.mixer, 1);
    const double e4 =
        Evolve(c.n, start.data(), four.data(), cost.data(), gammas, betas, c.mixer, 4);
    for (std::size_t x = 0; x < size; ++x) {
      // The reference rounds differently, so it is met within 1e-13, whereas thread counts must
      // agree exactly.
      ASSERT_NEAR(std::abs(one[x] - expected[x]), 0.0, 1e-13) << "n " << c.n << " x " << x;
      ASSERT_EQ(one[x], four[x]) << "n " << c.n << " x " << x;
    }
    EXPECT_NEAR(e1, expectation, 1e-12) << c.n;
    EXPECT_EQ(e1, e4);

    // in place, and with no layer at all
    std::vector<Amplitude> same = start;
    // Input and output share one buffer here, so no amplitude may be needed again in its old form
    // once it is overwritten.
    EXPECT_EQ(Evolve(c.n, same.data(), same.data(), cost.data(), gammas, betas, c.mixer, 2), e1);
    EXPECT_EQ(same, one);
    std::vector<Amplitude> none(size);
    double before = 0.0;
    for (std::size_t x = 0; x < size; ++x) before += std::norm(start[x]) * cost[x];
    // Without layers the value is the plain expectation of the start state, which is copied
    // through.
    EXPECT_NEAR(Evolve(c.n, start.data(), none.data(), cost.data(), {}, {}, c.mixer), before,
                1e-12);
    EXPECT_EQ(none, start);
  }
}

TEST(QaoaKernelTest, SinCosMatchesTheLibraryEverywhere) {
  std::mt19937_64 random(11);
  std::vector<double> x = {0.0, -0.0, 1e-300, 0.7853981633974483, 1.5707963267948966,
                           -3.141592653589793, 99999.9, 100000.1, -2.5e7, 1e300,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  std::uniform_real_distribution<double> wide(-1.2e5, 1.2e5), narrow(-4.0, 4.0);
  for (int i = 0; i < 200000; ++i) x.push_back(i % 2 ? wide(random) : narrow(random));
  std::vector<double> s(x.size()), c(x.size());
  SinCos(x.data(), s.data(), c.data(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::isfinite(x[i])) {
      ASSERT_NEAR(s[i], std::sin(x[i]), 4e-16) << x[i];
      ASSERT_NEAR(c[i], std::cos(x[i]), 4e-16) << x[i];
    } else {
      // Infinities and NaN have no sine or cosine, so both outputs must be NaN.
      EXPECT_TRUE(std::isnan(s[i]) && std::isnan(c[i])) << x[i];
    }
  }
}

TEST(QaoaKernelTest, RefusesWhatDoesNotFitTheState) {
  std::vector<Amplitude> state(4, 0.5);
  std::vector<double> cost(4, 1.0);
  const std::vector<double> one = {0.1}, two = {0.1, 0.2};
  const std::vector<Rotation> outside = {{0, 2}};
  EXPECT_THROW(Evolve(2, state.data(), state.data(), cost.data(), one, one, outside),
               std::invalid_argument);
  EXPECT_THROW(Evolve(2, state.data(), state.data(), cost.data(), one, two, {}),
               std::invalid_argument);
  // The buffers hold only four amplitudes, so the qubit count has to be refused before they are
  // indexed.
  EXPECT_THROW(Evolve(kMaxQubits + 1, state.data(), state.data(), cost.data(), one, one, {}),
               std::invalid_argument);
  EXPECT_EQ(state, std::vector<Amplitude>(4, 0.5));
}

}  // namespace
}  // namespace libsorn::qaoa
