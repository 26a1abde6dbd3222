#include "core/qaoa_kernel.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

// The hot loops are built twice and picked when the module loads: for
// processors with AVX2 and FMA, and for the baseline. The AVX2 build fuses
// multiplications and additions, so its amplitudes can differ from the
// baseline's in the last bits. A ThreadSanitizer build (the compiler marks
// it) keeps the baseline only: the loader runs the instrumented chooser
// before the sanitizer's runtime has started, which crashes.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && \
    !defined(__SANITIZE_THREAD__)
#define TESSARY_QAOA_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define TESSARY_QAOA_CLONES
#endif

namespace libsorn::qaoa {
namespace {

// A tile of 2^13 amplitudes (128 KiB) and its costs stay in a core's cache
// while every rotation of a pass runs over it.
constexpr unsigned kTileBits = 13;
// Below 2^16 amplitudes a layer takes less than the start of a thread.
constexpr unsigned kThreadedBits = 16;
constexpr unsigned kMaxThreads = 8;
// The number of amplitudes whose phases are computed in one go.
constexpr std::size_t kPhaseChunk = 64;

// A rotation in the coordinates of a tile: the pairs (u, v) of tile-local
// indices are (x + d0, x + d1) for every x whose mask bits are clear; they
// come in contiguous runs of `run` pairs.
struct LocalRotation {
  std::size_t mask = 0, d0 = 0, d1 = 0, run = 0;
};

// One sweep over the state. A tile is the set of amplitudes that agree on
// every bit outside the tile's qubits; it is made of rows of 2^row_bits
// contiguous amplitudes. A tile of several rows is worked on in a
// contiguous buffer: rows a power of two apart in memory would share a
// handful of cache sets and evict each other at every rotation.
struct Pass {
  unsigned width = 0;  // qubits in a tile
  unsigned row_bits = 0;
  std::vector<std::size_t> row_offsets;  // of each row from its tile's base
  std::vector<std::size_t> tile_bases;   // of each tile from the state's start
  std::vector<LocalRotation> rotations;
};

// The bits of `value` placed, from the lowest up, at the listed positions.
std::size_t Deposit(std::size_t value, const std::vector<unsigned>& positions) {
  std::size_t out = 0;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    if ((value >> k) & 1u) out |= std::size_t{1} << positions[k];
  }
  return out;
}

Pass MakePass(unsigned n, std::uint64_t used, const std::vector<Rotation>& rotations) {
  // The tile holds the pass's qubits and, below them, as many of the lowest
  // qubits as fit, so that its rows are long runs of contiguous amplitudes.
  const unsigned width = std::min(n, kTileBits);
  std::uint64_t tile = used;
  for (unsigned q = 0; q < n && static_cast<unsigned>(std::popcount(tile)) < width; ++q) {
    tile |= std::uint64_t{1} << q;
  }
  Pass pass;
  pass.row_bits = static_cast<unsigned>(std::countr_one(tile));
  std::vector<unsigned> high, outside;
  for (unsigned q = pass.row_bits; q < n; ++q) ((tile >> q) & 1u ? high : outside).push_back(q);
  pass.row_offsets.resize(std::size_t{1} << high.size());
  for (std::size_t r = 0; r < pass.row_offsets.size(); ++r) pass.row_offsets[r] = Deposit(r, high);
  pass.tile_bases.resize(std::size_t{1} << outside.size());
  for (std::size_t t = 0; t < pass.tile_bases.size(); ++t) pass.tile_bases[t] = Deposit(t, outside);

  pass.width = static_cast<unsigned>(std::popcount(tile));
  const auto local_bit = [&](unsigned q) -> std::size_t {
    if (q < pass.row_bits) return std::size_t{1} << q;
    const auto at = std::find(high.begin(), high.end(), q) - high.begin();
    return std::size_t{1} << (pass.row_bits + static_cast<unsigned>(at));
  };
  for (const Rotation& rotation : rotations) {
    const std::size_t a = local_bit(rotation.a), b = local_bit(rotation.b);
    LocalRotation local;
    local.mask = a | b;
    local.d0 = rotation.a == rotation.b ? 0 : a;
    local.d1 = b;
    local.run = local.mask & (~local.mask + 1);
    pass.rotations.push_back(local);
  }
  return pass;
}

// The mixer cut into passes, keeping its order: a rotation joins the current
// pass while the pass's qubits still fit one tile.
std::vector<Pass> Plan(unsigned n, std::span<const Rotation> mixer) {
  const unsigned width = std::min(n, kTileBits);
  std::vector<Pass> passes;
  std::vector<Rotation> current;
  std::uint64_t used = 0;
  for (const Rotation& rotation : mixer) {
    const std::uint64_t bits = (std::uint64_t{1} << rotation.a) | (std::uint64_t{1} << rotation.b);
    if (!current.empty() && static_cast<unsigned>(std::popcount(used | bits)) > width) {
      passes.push_back(MakePass(n, used, current));
      current.clear();
      used = 0;
    }
    used |= bits;
    current.push_back(rotation);
  }
  if (!current.empty() || passes.empty()) passes.push_back(MakePass(n, used, current));
  return passes;
}

// (u, v) <- (c u - i s v, c v - i s u) over `count` pairs; the two runs never
// overlap.
inline void Rotate(Amplitude* u, Amplitude* v, std::size_t count, double c, double s) {
  double* __restrict x = reinterpret_cast<double*>(u);
  double* __restrict y = reinterpret_cast<double*>(v);
  for (std::size_t j = 0; j < 2 * count; j += 2) {
    const double ur = x[j], ui = x[j + 1], vr = y[j], vi = y[j + 1];
    x[j] = c * ur + s * vi;
    x[j + 1] = c * ui - s * vr;
    y[j] = c * vr + s * ui;
    y[j + 1] = c * vi - s * ur;
  }
}

// out[i] = in[i] exp(-i gamma cost[i]), the product taken as a complex
// product with the phase (cos, sin), as NumPy takes it.
void ApplyPhase(const Amplitude* in, Amplitude* out, const double* cost, std::size_t count,
                double gamma) {
  double angle[kPhaseChunk], sin_part[kPhaseChunk], cos_part[kPhaseChunk];
  const double minus_gamma = -gamma;
  for (std::size_t done = 0; done < count; done += kPhaseChunk) {
    const std::size_t m = std::min(kPhaseChunk, count - done);
    for (std::size_t i = 0; i < m; ++i) angle[i] = minus_gamma * cost[done + i];
    SinCos(angle, sin_part, cos_part, m);
    const double* x = reinterpret_cast<const double*>(in + done);
    double* y = reinterpret_cast<double*>(out + done);
    for (std::size_t i = 0; i < m; ++i) {
      const double re = x[2 * i], im = x[2 * i + 1];
      y[2 * i] = cos_part[i] * re - sin_part[i] * im;
      y[2 * i + 1] = cos_part[i] * im + sin_part[i] * re;
    }
  }
}

double Expectation(const Amplitude* state, const double* cost, std::size_t count) {
  const double* x = reinterpret_cast<const double*>(state);
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    sum += (x[2 * i] * x[2 * i] + x[2 * i + 1] * x[2 * i + 1]) * cost[i];
  }
  return sum;
}

// What one tile of one pass does: the cost layer first when the pass opens
// a layer (reading from `in`), then the pass's rotations, then its share of
// the expectation when the pass is the last of the run.
struct Step {
  const Pass* pass = nullptr;
  const Amplitude* in = nullptr;
  bool phase = false;
  double gamma = 0.0, c = 1.0, s = 0.0;
  double* partials = nullptr;
};

// One rotation over `size` amplitudes of a tile.
inline void Apply(const LocalRotation& op, Amplitude* tile, std::size_t size, double c, double s) {
  if (op.mask == 1 && op.d1 == 1) {
    // X on the lowest bit: the pairs are neighbours; one loop over them
    // rather than a call per pair.
    double* __restrict x = reinterpret_cast<double*>(tile);
    for (std::size_t j = 0; j < 2 * size; j += 4) {
      const double ur = x[j], ui = x[j + 1], vr = x[j + 2], vi = x[j + 3];
      x[j] = c * ur + s * vi;
      x[j + 1] = c * ui - s * vr;
      x[j + 2] = c * vr + s * ui;
      x[j + 3] = c * vi - s * ur;
    }
    return;
  }
  for (std::size_t y = 0; y < size; y += op.run) {
    if ((y & op.mask) == 0) Rotate(tile + y + op.d0, tile + y + op.d1, op.run, c, s);
  }
}

// The rotations ops[first, last) over `size` amplitudes, in order.
inline void ApplyRange(const std::vector<LocalRotation>& ops, std::size_t first, std::size_t last,
                       Amplitude* tile, std::size_t size, double c, double s) {
  for (std::size_t k = first; k < last; ++k) Apply(ops[k], tile, size, c, s);
}

// A run of rotations that stay within blocks of 2^kBlockBits amplitudes
// (16 KiB) goes block by block, so that it works in the first-level cache;
// the others sweep the whole tile. Either way the order is kept wherever it
// matters: a block sees the run's rotations in order, and no rotation of the
// run pairs amplitudes of two blocks.
constexpr unsigned kBlockBits = 10;

TESSARY_QAOA_CLONES void RotateAll(const Pass& pass, Amplitude* tile, double c, double s) {
  const std::size_t size = std::size_t{1} << pass.width, block = std::size_t{1} << kBlockBits;
  const std::vector<LocalRotation>& ops = pass.rotations;
  for (std::size_t i = 0; i < ops.size();) {
    std::size_t j = i;
    while (j < ops.size() && ops[j].mask < block) ++j;
    if (j == i) {
      while (j < ops.size() && ops[j].mask >= block) ++j;
      ApplyRange(ops, i, j, tile, size, c, s);
    } else {
      for (std::size_t b = 0; b < size; b += block) {
        ApplyRange(ops, i, j, tile + b, std::min(block, size), c, s);
      }
    }
    i = j;
  }
}

// `buffer` holds 2^width amplitudes.
TESSARY_QAOA_CLONES void RunTile(const Step& step, Amplitude* state, const double* cost,
                                 std::size_t tile, Amplitude* buffer) {
  const Pass& pass = *step.pass;
  const std::size_t base = pass.tile_bases[tile];
  const std::size_t row_length = std::size_t{1} << pass.row_bits;
  const std::size_t rows = pass.row_offsets.size();
  const bool in_place = rows == 1;
  Amplitude* work = in_place ? state + base : buffer;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t at = base + pass.row_offsets[r];
    if (step.phase) {
      ApplyPhase(step.in + at, work + r * row_length, cost + at, row_length, step.gamma);
    } else if (!in_place) {
      std::memcpy(work + r * row_length, state + at, row_length * sizeof(Amplitude));
    }
  }
  RotateAll(pass, work, step.c, step.s);
  double sum = 0.0;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t at = base + pass.row_offsets[r];
    if (!in_place) std::memcpy(state + at, work + r * row_length, row_length * sizeof(Amplitude));
    if (step.partials != nullptr) sum += Expectation(work + r * row_length, cost + at, row_length);
  }
  if (step.partials != nullptr) step.partials[tile] = sum;
}

unsigned TeamSize(unsigned n, unsigned requested) {
  if (requested != 0) return requested;
  if (n < kThreadedBits) return 1;
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

// Cody-Waite split of pi/2 (33 + 33 + 53 bits: k times either of the first
// two parts is exact for |k| < 2^20) and the minimax polynomials of sin and
// cos on [-pi/4, pi/4].
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
constexpr double kPio2Part1 = 1.57079632673412561417e+00;
constexpr double kPio2Part2 = 6.07710050630396597660e-11;
constexpr double kPio2Part3 = 2.02226624879595063154e-21;
constexpr double kRoundToInteger = 6755399441055744.0;  // 1.5 * 2^52
constexpr double kReducedRange = 1.0e5;                 // |k| stays below 2^16
constexpr double kS1 = -1.66666666666666324348e-01, kS2 = 8.33333333332248946124e-03,
                 kS3 = -1.98412698298579493134e-04, kS4 = 2.75573137070700676789e-06,
                 kS5 = -2.50507602534068634195e-08, kS6 = 1.58969099521155010221e-10;
constexpr double kC1 = 4.16666666666666019037e-02, kC2 = -1.38888888888741095749e-03,
                 kC3 = 2.48015872894767294178e-05, kC4 = -2.75573143513906633035e-07,
                 kC5 = 2.08757232129817482790e-09, kC6 = -1.13596475577881948265e-11;

}  // namespace

TESSARY_QAOA_CLONES void SinCos(const double* x, double* sin_out, double* cos_out,
                                std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const double v = x[i];
    // k = round(v 2/pi); the low bits of `rounded` hold k modulo 2^51.
    const double rounded = v * kTwoOverPi + kRoundToInteger;
    const double k = rounded - kRoundToInteger;
    const std::uint64_t quadrant = std::bit_cast<std::uint64_t>(rounded);
    const double r = ((v - k * kPio2Part1) - k * kPio2Part2) - k * kPio2Part3;
    const double z = r * r;
    const double sin_r =
        r + (z * r) * (kS1 + z * (kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * kS6)))));
    const double cos_r =
        1.0 - (0.5 * z - (z * z) * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6))))));
    // Odd quadrants swap sin and cos; the sign bits follow the quadrant:
    // sin is negative in quadrants 2 and 3, cos in 1 and 2. Bit operations
    // rather than branches, so that the loop vectorises.
    const std::uint64_t swap = ~((quadrant & 1u) - 1u);
    const std::uint64_t s_bits = std::bit_cast<std::uint64_t>(sin_r);
    const std::uint64_t c_bits = std::bit_cast<std::uint64_t>(cos_r);
    const std::uint64_t sin_q = (s_bits & ~swap) | (c_bits & swap);
    const std::uint64_t cos_q = (c_bits & ~swap) | (s_bits & swap);
    sin_out[i] = std::bit_cast<double>(sin_q ^ ((quadrant & 2u) << 62));
    cos_out[i] = std::bit_cast<double>(cos_q ^ (((quadrant + 1u) & 2u) << 62));
  }
  // Far from zero (or not finite) the reduction above is not exact.
  for (std::size_t i = 0; i < count; ++i) {
    if (!(std::fabs(x[i]) <= kReducedRange)) {
      sin_out[i] = std::sin(x[i]);
      cos_out[i] = std::cos(x[i]);
    }
  }
}

double Evolve(unsigned n, const Amplitude* start, Amplitude* state, const double* cost,
              std::span<const double> gammas, std::span<const double> betas,
              std::span<const Rotation> mixer, unsigned threads) {
  if (n > kMaxQubits) throw std::invalid_argument("the state vector has too many qubits");
  if (gammas.size() != betas.size()) {
    throw std::invalid_argument("gammas and betas must have the same length");
  }
  for (const Rotation& rotation : mixer) {
    if (rotation.a >= n || rotation.b >= n) {
      throw std::invalid_argument("a mixer rotation names a qubit outside the state");
    }
  }
  const std::size_t size = std::size_t{1} << n;
  const std::size_t layers = gammas.size();
  if (layers == 0) {
    if (state != start) std::memmove(state, start, size * sizeof(Amplitude));
    return Expectation(state, cost, size);
  }

  const std::vector<Pass> passes = Plan(n, mixer);
  std::vector<Step> steps;
  steps.reserve(layers * passes.size());
  std::vector<double> partials(passes.back().tile_bases.size(), 0.0);
  for (std::size_t l = 0; l < layers; ++l) {
    const double c = std::cos(betas[l]), s = std::sin(betas[l]);
    for (std::size_t p = 0; p < passes.size(); ++p) {
      Step step{&passes[p], l == 0 ? start : state, p == 0, gammas[l], c, s, nullptr};
      if (l + 1 == layers && p + 1 == passes.size()) step.partials = partials.data();
      steps.push_back(step);
    }
  }

  std::size_t most_tiles = 0;
  for (const Pass& pass : passes) most_tiles = std::max(most_tiles, pass.tile_bases.size());
  const unsigned team = static_cast<unsigned>(
      std::min<std::size_t>(TeamSize(n, threads), most_tiles));
  // Every thread has its own buffer for tiles of several rows.
  std::size_t buffer_size = 0;
  for (const Pass& pass : passes) {
    if (pass.row_offsets.size() > 1) {
      buffer_size = std::max(buffer_size, std::size_t{1} << pass.width);
    }
  }
  std::vector<Amplitude> buffers(buffer_size * team);
  // Each step hands its tiles out one at a time; the barrier between steps
  // makes one step's writes visible to the next.
  std::vector<std::atomic<std::size_t>> next(steps.size());
  std::barrier<> sync(static_cast<std::ptrdiff_t>(team));
  const auto work = [&](unsigned member) noexcept {
    Amplitude* buffer = buffers.data() + buffer_size * member;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const std::size_t tiles = steps[k].pass->tile_bases.size();
      for (std::size_t t; (t = next[k].fetch_add(1, std::memory_order_relaxed)) < tiles;) {
        RunTile(steps[k], state, cost, t, buffer);
      }
      sync.arrive_and_wait();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(team - 1);
  for (unsigned i = 1; i < team; ++i) {
    try {
      helpers.emplace_back(work, i);
    } catch (const std::system_error&) {
      // Fewer threads than planned: the others take over their tiles.
      for (unsigned missing = i; missing < team; ++missing) sync.arrive_and_drop();
      break;
    }
  }
  work(0);
  for (std::thread& helper : helpers) helper.join();

  double sum = 0.0;
  for (const double part : partials) sum += part;
  return sum;
}

}  // namespace libsorn::qaoa
