"""Polynomial arrays against their peers, built the same way in one run.

1. PyQUBO's Array (when installed): element-wise a + b, a * 2.5 and a.sum()
   over N x N arrays of variables, the conversion of an N x N float64 NumPy
   array, and a travelling-salesman objective over C cities written with
   einsum (PyQUBO: the same sum written with its arrays). Ratio PyQUBO /
   tessary (above 1 means tessary is faster).
2. The four array families on the same operations (a + b, a * 3, a.sum(),
   the TSP objective, the int32 NumPy conversion): ratio family / BinaryPoly
   (the families share one implementation, so each should lie within 10 %).
3. A max-cut objective over a complete graph of M spins (M(M-1)/2 edges)
   written with einsum on an IsingPolyArray, against dimod building the same
   BQM from a dict. Ratio dimod / tessary.
Usage: python bench/bench_array.py [N] [C] [M]
"""

import sys
import time

import numpy as np

import tessary

FAMILIES = [tessary.BinaryPoly, tessary.BinaryIntPoly, tessary.IsingPoly, tessary.IsingIntPoly]


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    del result
    return min(times)


def against_pyqubo(n, cities):
    try:
        import pyqubo
    except ImportError:
        print("PyQUBO is not installed: its comparison is skipped\n")
        return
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
    print()


def families(n, cities):
    rng = np.random.default_rng(0)
    numbers = rng.integers(-100, 100, size=(n, n)).astype(np.int32)
    distance = rng.integers(1, 100, size=(cities, cities)).astype(np.int32)
    # Several passes over the families, keeping each one's best time: a
    # passing load on the machine then weighs on every family alike.
    times = {kind.__name__: {} for kind in FAMILIES}
    for kind in FAMILIES * 3:
        a = tessary.gen_symbols(kind, n, n)
        b = tessary.gen_symbols(kind, n * n, (n, n))
        x = tessary.gen_symbols(kind, cities, cities)
        array = getattr(tessary, kind.__name__ + "Array")
        cases = {
            "a + b": lambda: a + b,
            "a * 3": lambda: a * 3,
            "a.sum()": lambda: a.sum(),
            "TSP objective by einsum": lambda: tessary.einsum("ij,ti,tj->", distance, x, x.roll(-1, 0)),
            "int32 NumPy round trip": lambda: array(numbers).numpy(),
        }
        for name, fn in cases.items():
            t = best(fn, 2)
            times[kind.__name__][name] = min(t, times[kind.__name__].get(name, t))
        del a, b, cases
    base = times["BinaryPoly"]
    print(f"{'case (' + str(n) + 'x' + str(n) + ', ' + str(cities) + ' cities)':32}"
          + "".join(f"{k.__name__:>15}" for k in FAMILIES))
    for name in base:
        row = "".join(f"{times[k.__name__][name]:9.4f} {times[k.__name__][name] / base[name]:4.2f}" for k in FAMILIES)
        print(f"{name:32}{row}")
    print("(seconds, then the ratio to BinaryPoly)\n")


def max_cut(m):
    rng = np.random.default_rng(1)
    weights = np.triu(rng.integers(1, 10, size=(m, m)), 1).astype(np.float64)
    s = tessary.gen_symbols(tessary.IsingPoly, m)

    def ours():
        # Cut weight w_ij (1 - s_i s_j) / 2 summed over the edges, to be maximised:
        # minimise the sum of w_ij s_i s_j / 2 (the constant dropped).
        return tessary.einsum("ij,i,j->", weights / 2, s, s)

    try:
        import dimod
    except ImportError:
        print(f"max-cut over {m} spins: {best(ours, 3):.4f} s (dimod is not installed)")
        return
    edges = {(i, j): weights[i, j] / 2 for i in range(m) for j in range(i + 1, m)}

    def peer():
        return dimod.BinaryQuadraticModel.from_ising({}, edges)

    t_ours, t_peer = best(ours, 3), best(peer, 3)
    print(f"{'case':40} {'tessary s':>11} {'dimod s':>11} {'ratio':>8}")
    print(f"{f'max-cut, {m} spins, {len(edges)} edges':40} {t_ours:11.4f} {t_peer:11.4f} {t_peer / t_ours:8.1f}")


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    cities = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    spins = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    against_pyqubo(n, cities)
    families(n, cities)
    max_cut(spins)


if __name__ == "__main__":
    main()
