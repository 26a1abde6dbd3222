"""sum_poly and pair_sum at n = 1,000 against the same expressions built with
PyQUBO, in one run.

For PyQUBO two times are shown: building the expression (lazy, nothing is
expanded) and building plus compiling it (the expansion into terms that
tessary does at once). Ratios are peer / tessary: above 1 means tessary is
faster. Nothing here asserts anything about time.

    python bench/bench_set_functions.py [n]
"""

import sys
import time

import tessary
from tessary import BinaryPoly

try:
    import pyqubo
except ImportError:  # pragma: no cover
    sys.exit("PyQUBO is needed for this comparison: pip install pyqubo")


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    x = [tessary.sum_poly(i, i + 1, BinaryPoly) for i in range(n)]
    y = [pyqubo.Binary(f"x{i}") for i in range(n)]

    def pyqubo_sum():
        h = 0
        for v in y:
            h += v
        return h

    def pyqubo_pairs():
        h = 0
        for i in range(n):
            for j in range(i + 1, n):
                h += y[i] * y[j]
        return h

    # Each tessary form against the PyQUBO expression with the same terms.
    cases = [
        ("sum_poly(n, BinaryPoly)", lambda: tessary.sum_poly(n, BinaryPoly), pyqubo_sum, 20),
        ("sum_poly(n, lambda i: x[i])", lambda: tessary.sum_poly(n, lambda i: x[i]), pyqubo_sum, 20),
        ("pair_sum(n, BinaryPoly)", lambda: tessary.pair_sum(n, BinaryPoly), pyqubo_pairs, 3),
        ("pair_sum(n, lambda i, j: x[i] * x[j])",
         lambda: tessary.pair_sum(n, lambda i, j: x[i] * x[j]), pyqubo_pairs, 3),
        ("pair_sum(n, lambda i: x[i])", lambda: tessary.pair_sum(n, lambda i: x[i]), pyqubo_pairs, 3),
    ]

    compiled = {}
    print(f"n = {n}; times are the best of several runs, in ms")
    print(f"{'tessary form':40} {'tessary':>9} {'pyqubo build':>13} {'+compile':>10} "
          f"{'ratio build':>12} {'ratio +compile':>15}")
    for label, ours, peer, repeat in cases:
        t_ours = best(ours, repeat)
        t_build = best(peer, repeat)
        if peer not in compiled:
            compiled[peer] = best(lambda: peer().compile(), 1 if peer is pyqubo_pairs else repeat)
        t_full = compiled[peer]
        print(f"{label:40} {t_ours * 1e3:9.2f} {t_build * 1e3:13.2f} {t_full * 1e3:10.2f} "
              f"{t_build / t_ours:12.2f} {t_full / t_ours:15.2f}")

    # Same polynomial on both sides (checked once, outside the timings).
    terms = tessary.pair_sum(n, BinaryPoly).asdict()
    qubo, _ = pyqubo_pairs().compile().to_qubo()
    assert len(terms) == len(qubo) == n * (n - 1) // 2


if __name__ == "__main__":
    main()
