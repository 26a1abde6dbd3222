// Prints the cost per term of the main polynomial operations.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "core/poly.hpp"
#include "core/tests/counting_new.hpp"

namespace {

// A reference to the live counter, so each load sees the current total and two loads give the
// allocations between them.
const auto& g_allocations = counting_new::allocations;

using namespace libsorn;
using Clock = std::chrono::steady_clock;

template <class F>
double Seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Here `units` must not be zero. For example, 0.05 s over 1e6 units prints as 50 ns.
void Report(const char* what, double seconds, double units, const char* unit, long allocations) {
  std::printf("%-44s %10.1f ns/%s  (%.3f s, %.0f %ss, %ld allocations)\n", what, seconds * 1e9 / units, unit,
              seconds, units, unit, allocations);
}

// Two equal draws give a linear key, so a few terms may have degree one. The fixed seed repeats
// the same draws on each run.
BinaryPoly RandomQuadratic(std::size_t terms, Index vars, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<Index> var(0, vars - 1);
  std::uniform_real_distribution<double> coef(-1.0, 1.0);
  BinaryPoly p;
  while (p.size() < terms) p.AddTerm(Binary{var(rng), var(rng)}, coef(rng));
  return p;
}

}  // namespace

int main() {
  // Set before the first counter is read, since every reported allocation count is a difference of
  // two reads.
  counting_new::on = true;
  constexpr Index kLinear = 1'000'000;
  {
    BinaryPoly p;
    const long before = g_allocations.load();
    const double t = Seconds([&] {
      // The coefficients run from 1 to 7 and never reach zero, so all the terms stay.
      for (Index i = 0; i < kLinear; ++i) p.AddTerm(Binary{i}, 1.0 + i % 7);
    });
    Report("sum of 1e6 linear terms (AddTerm)", t, kLinear, "term", g_allocations.load() - before);
    BinaryPoly r;
    const long before2 = g_allocations.load();
    const double t2 = Seconds([&] {
      for (Index i = 0; i < kLinear; ++i) r += Binary{i, i + 1};
    });
    Report("sum of 1e6 quadratic keys (+= monomial)", t2, kLinear, "term", g_allocations.load() - before2);
  }
  {
    // Tiny polynomials: a variable, a scaled and shifted variable, a product
    // of two variables, each made and dropped again.
    double sum = 0;
    const long before = g_allocations.load();
    const double t = Seconds([&] {
      for (Index i = 0; i < kLinear; ++i) {
        BinaryPoly x;
        x.AddTerm(Binary{i}, 1.0);
        // This has two terms and x * z has one, so each round adds 3 and the printed total is
        // 3e+06.
        const BinaryPoly y = x * 2.0 + 1.0;
        BinaryPoly z;
        z.AddTerm(Binary{i + 1}, 1.0);
        sum += static_cast<double>((y.size() + (x * z).size()));
      }
    });
    Report("1e6 x, 2x + 1 and x y made and dropped", t, kLinear, "round", g_allocations.load() - before);
    std::printf("%-44s %g terms\n", "  total", sum);
  }
  {
    BinaryPoly s;
    for (Index i = 0; i < 2000; ++i) s += Binary{i};
    BinaryPoly sq;
    const long before = g_allocations.load();
    const double t = Seconds([&] { sq = s * s; });
    // The cost is per ordered pair, 4 million in all. Since x * x is x and mirrored pairs merge,
    // the result has 2000 + 2000 * 1999 / 2 = 2001000 terms.
    Report("square of a sum of 2000 variables", t, 2000.0 * 2000.0, "pair", g_allocations.load() - before);
    std::printf("%-44s %zu terms\n", "  result", sq.size());
  }
  {
    const BinaryPoly a = RandomQuadratic(1000, 3000, 1);
    // A different seed gives a second operand unlike the first, so the product is not a square.
    const BinaryPoly b = RandomQuadratic(1000, 3000, 2);
    BinaryPoly ab;
    const long before = g_allocations.load();
    const double t = Seconds([&] { ab = a * b; });
    Report("product of two 1000-term quadratics", t, 1e6, "pair", g_allocations.load() - before);
    std::printf("%-44s %zu terms\n", "  result", ab.size());
  }
  {
    const BinaryPoly p = RandomQuadratic(1'000'000, 5000, 3);
    // Indexed by variable, so the length must cover every index RandomQuadratic can draw, here 0
    // to 4999.
    std::vector<std::int32_t> values(5000);
    // Odd variables are 1, so a term counts only when all its indices are odd.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i % 2);
    double v = 0;
    const long before = g_allocations.load();
    const double t = Seconds([&] { v = p.Evaluate(values); });
    Report("evaluate a 1e6-term quadratic (list)", t, static_cast<double>(p.size()), "term",
           g_allocations.load() - before);
    std::printf("%-44s %g\n", "  value", v);
  }
  return 0;
}
