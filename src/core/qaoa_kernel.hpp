#pragma once
// The state-vector kernel behind the QAOA runner package: the layers
// exp(-i beta B) exp(-i gamma C) applied to 2^n amplitudes in place.
//
// Qubit q is bit q of a basis-state index. The cost layer multiplies every
// amplitude by exp(-i gamma cost[x]); the mixer is a list of rotations, each
// acting on the pairs of basis states it exchanges, so that no amplitude is
// ever gathered through an index table. The rotations are grouped into
// passes whose qubits fit one cache-sized tile of the state, and a layer
// sweeps memory once per pass (twice at 20 qubits), tile by tile, on a few
// threads. The tiling depends only on the qubit count and the mixer, never
// on the number of threads, so a given build gives the same result however
// many threads run it. Builds differ in the last bits, though: the code for
// processors with AVX2 and FMA fuses multiplications and additions where the
// baseline code rounds each (qaoa_kernel.cpp).

#include <complex>
#include <cstddef>
#include <span>

namespace libsorn::qaoa {

using Amplitude = std::complex<double>;

// One rotation exp(-i beta G) of the mixer. a == b: G = X on qubit a, which
// pairs x with x ^ 2^a. a != b: G = (X_a X_b + Y_a Y_b) / 2, which pairs the
// basis states holding bit a but not bit b with their partners holding bit b
// but not bit a, and leaves the others alone. In both cases a pair (u, v)
// becomes (cos(beta) u - i sin(beta) v, cos(beta) v - i sin(beta) u).
struct Rotation {
  unsigned a = 0;
  unsigned b = 0;
};

// The largest qubit count the kernel accepts (2^30 amplitudes are 16 GiB).
inline constexpr unsigned kMaxQubits = 30;

// Runs gammas.size() layers on `start` and leaves the result in `state`
// (both of 2^n amplitudes; they may be the same array). Layer l multiplies
// by exp(-i gammas[l] cost) and then applies the mixer's rotations in their
// order with the angle betas[l]. Returns the expectation of the cost in the
// final state, sum over x of |state[x]|^2 cost[x]. `threads` 0 picks a small
// count by itself (one below 2^16 amplitudes). Fails with an
// invalid-argument error, before touching `state`, when n exceeds
// kMaxQubits, the two angle lists differ in length, or a rotation names a
// qubit not below n.
double Evolve(unsigned n, const Amplitude* start, Amplitude* state, const double* cost,
              std::span<const double> gammas, std::span<const double> betas,
              std::span<const Rotation> mixer, unsigned threads = 0);

// sin and cos of every x[i], within a few units in the last place of the C
// library's values; written so that the compiler can vectorise it (the
// cost layer calls it once per amplitude and layer).
void SinCos(const double* x, double* sin_out, double* cos_out, std::size_t count);

}  // namespace libsorn::qaoa
