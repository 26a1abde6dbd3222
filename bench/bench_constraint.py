"""Constraint building against PyQUBO and dimod, built in the same run.

one_hot over N variables: tessary's penalty polynomial (one_hot(...).penalty)
against PyQUBO's compiled (sum - 1)^2 and dimod's
add_linear_equality_constraint. less_equal with the default formulation over
N weighted variables against dimod's add_linear_inequality_constraint (which
adds its slack at once; tessary builds the slack when a model takes the
constraint in, so until models exist only the build is timed on this side).
Prints times and ratios; asserts nothing about speed.
"""

import time

import dimod
import pyqubo
import tessary as ts
from tessary import constraint as cn

N = 1000


def best_of(f, repeat=3):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return min(times)


def tessary_one_hot():
    p = ts.BinaryPoly()
    for i in range(N):
        p += ts.BinaryPoly((i, 1.0))
    return cn.one_hot(p).penalty


def pyqubo_one_hot():
    xs = pyqubo.Array.create("x", shape=N, vartype="BINARY")
    return (sum(xs) - 1) ** 2


def pyqubo_one_hot_compiled():
    return pyqubo_one_hot().compile().to_qubo()


def dimod_one_hot():
    bqm = dimod.BinaryQuadraticModel("BINARY")
    bqm.add_linear_equality_constraint([(i, 1.0) for i in range(N)], 1.0, -1.0)
    return bqm


WEIGHTS = [(i % 7) + 1 for i in range(N)]
BOUND = sum(WEIGHTS) // 2


def tessary_less_equal():
    p = ts.BinaryPoly()
    for i, w in enumerate(WEIGHTS):
        p += ts.BinaryPoly((i, float(w)))
    return cn.less_equal(p, float(BOUND))


def dimod_less_equal():
    bqm = dimod.BinaryQuadraticModel("BINARY")
    bqm.add_linear_inequality_constraint(
        [(i, float(w)) for i, w in enumerate(WEIGHTS)], 1.0, "s", ub=BOUND)
    return bqm


def report(name, ours, theirs):
    print(f"{name:48s} tessary {ours * 1e3:9.2f} ms  peer {theirs * 1e3:9.2f} ms  "
          f"ratio {ours / theirs:6.2f}")


if __name__ == "__main__":
    t = best_of(tessary_one_hot)
    report(f"one_hot({N}) vs PyQUBO compile+to_qubo", t, best_of(pyqubo_one_hot_compiled, 1))
    report(f"one_hot({N}) vs dimod equality constraint", t, best_of(dimod_one_hot))
    report(f"less_equal({N}) build vs dimod inequality", best_of(tessary_less_equal),
           best_of(dimod_less_equal))
