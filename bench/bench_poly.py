"""`p += x_i` over many variables: tessary against PyQUBO, in one run.

For n variables x_0 .. x_{n-1}, the sum x_0 + ... + x_{n-1} is built by a loop
of in-place additions, once with `tessary.BinaryPoly` and once with PyQUBO's
`Binary`. Two figures per library:

- build: the loop of `+=` alone (variables made beforehand);
- build+terms: the loop plus reading the result back as a term dictionary
  (`asdict()` for tessary; `compile().to_qubo()` for PyQUBO, which only
  expands its expression tree when compiled).

The time per addition is printed for several n: it stays flat when `+=`
changes the polynomial in place (amortised constant time, no copy of p).
Ratios are peer / tessary, so above 1 means tessary is faster. Nothing here
asserts anything about time.

Usage: python bench/bench_poly.py [n ...]   (default: 10000 100000)
"""

import importlib.metadata
import sys
import time

import tessary

try:
    import pyqubo
except ImportError:  # pragma: no cover - the peer is optional
    pyqubo = None

REPEATS = 3


def best_of(func):
    best = float("inf")
    result = None
    for _ in range(REPEATS):
        start = time.perf_counter()
        result = func()
        best = min(best, time.perf_counter() - start)
    return best, result


def tessary_sum(n):
    xs = [tessary.BinaryPoly((i, 1.0)) for i in range(n)]

    def build():
        p = tessary.BinaryPoly()
        first = p
        for x in xs:
            p += x
        if p is not first:
            raise AssertionError("+= of a BinaryPoly must change p in place")
        return p

    def build_terms():
        return build().asdict()

    t_build, p = best_of(build)
    if p.count() != n:
        raise AssertionError("wrong number of terms")
    t_terms, _ = best_of(build_terms)
    return t_build, t_terms


def pyqubo_sum(n):
    xs = [pyqubo.Binary(f"x{i}") for i in range(n)]

    def build():
        h = 0
        for x in xs:
            h += x
        return h

    def build_terms():
        return build().compile().to_qubo()

    t_build, _ = best_of(build)
    t_terms, (qubo, _) = best_of(build_terms)
    if len(qubo) != n:
        raise AssertionError("wrong number of terms")
    return t_build, t_terms


def main(argv):
    sizes = [int(a) for a in argv] or [10_000, 100_000]
    peer = f"PyQUBO {importlib.metadata.version('pyqubo')}" if pyqubo else "PyQUBO (not installed)"
    print(f"p += x_i, best of {REPEATS}; peer: {peer}")
    header = f"{'n':>8} {'library':>8} {'build s':>10} {'ns/add':>8} {'build+terms s':>14}"
    print(header)
    for n in sizes:
        tb, tt = tessary_sum(n)
        print(f"{n:>8} {'tessary':>8} {tb:>10.4f} {tb / n * 1e9:>8.0f} {tt:>14.4f}")
        if pyqubo is None:
            continue
        pb, pt = pyqubo_sum(n)
        print(f"{n:>8} {'pyqubo':>8} {pb:>10.4f} {pb / n * 1e9:>8.0f} {pt:>14.4f}")
        print(f"{n:>8} {'ratio':>8} {pb / tb:>10.2f} {'':>8} {pt / tt:>14.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])
