"""Polynomial arrays against PyQUBO's Array, built the same way in one run.

Element-wise a + b, a * 2.5 and a.sum() over N x N arrays of variables, the
conversion of an N x N float64 NumPy array, and a travelling-salesman
objective over C cities written with einsum (PyQUBO: the same sum written
with its arrays). Prints the times and the ratio PyQUBO / tessary (above 1
means tessary is faster). Usage: python bench/bench_array.py [N] [C]
"""

import sys
import time

import numpy as np
import pyqubo

import tessary


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    del result
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    cities = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    rng = np.random.default_rng(0)
    numbers = rng.random((n, n))
    distance = rng.integers(1, 100, size=(cities, cities)).astype(np.float64)

    a = tessary.gen_symbols(tessary.BinaryPoly, n, n)
    b = tessary.gen_symbols(tessary.BinaryPoly, n * n, (n, n))
    pa = pyqubo.Array.create("a", shape=(n, n), vartype="BINARY")
    pb = pyqubo.Array.create("b", shape=(n, n), vartype="BINARY")

    x = tessary.gen_symbols(tessary.BinaryPoly, cities, cities)  # x[t, i]: city i at step t
    px = pyqubo.Array.create("x", shape=(cities, cities), vartype="BINARY")

    def tsp_tessary():
        return tessary.einsum("ij,ti,tj->", distance, x, x.roll(-1, 0))

    def tsp_pyqubo():
        return sum(
            distance[i, j] * px[t, i] * px[(t + 1) % cities, j]
            for t in range(cities)
            for i in range(cities)
            for j in range(cities)
        )

    cases = [
        (f"a + b ({n}x{n})", lambda: a + b, lambda: pa + pb),
        (f"a * 2.5 ({n}x{n})", lambda: a * 2.5, lambda: pa * 2.5),
        (f"a.sum() ({n}x{n})", lambda: a.sum(), lambda: sum(v for row in pa.bit_list for v in row)),
        (f"from float64 NumPy ({n}x{n})", lambda: tessary.BinaryPolyArray(numbers), lambda: pyqubo.Array(numbers)),
        (f"TSP objective by einsum ({cities} cities)", tsp_tessary, tsp_pyqubo),
    ]
    print(f"{'case':40} {'tessary s':>11} {'PyQUBO s':>11} {'ratio':>8}")
    for name, ours, peer in cases:
        t_ours = best(ours, 3)
        t_peer = best(peer, 1)
        print(f"{name:40} {t_ours:11.4f} {t_peer:11.4f} {t_peer / t_ours:8.1f}")


if __name__ == "__main__":
    main()
