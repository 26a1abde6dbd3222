"""Fractional knapsacks against the same knapsacks with integer weights.

A knapsack of N items with weights of one or two decimals (capacity of the
same resolution), built as a model (objective minus values, less_equal on the
weights, default formulation) up to its logical polynomial, against the same
knapsack with every weight and the capacity multiplied by 10 or 100: the
integer knapsack that has exactly the same feasible sets. Both slacks step
by one unit of the data's resolution, so the ancillary counts should agree
and the build times be close. Prints ancillary variables, terms, times and
the ratio fractional / integer (1 means the fractional data cost nothing
extra); asserts nothing.
"""

import random
import time

import tessary as ts
from tessary import constraint as cn


def knapsack(n, decimals, seed=1):
    rng = random.Random(seed)
    scale = 10 ** decimals
    weights = [rng.randint(scale, 20 * scale) for _ in range(n)]  # in units of 1/scale
    values = [rng.randint(1, 50) for _ in range(n)]
    capacity = sum(weights) // 3
    return values, weights, capacity, scale


def build(values, weights, capacity, divide):
    gen = ts.BinarySymbolGenerator()
    x = gen.array(len(values))
    objective = ts.BinaryPoly()
    load = ts.BinaryPoly()
    for i, (v, w) in enumerate(zip(values, weights)):
        objective -= v * x[i]
        load += (w / divide) * x[i]
    model = ts.BinaryQuadraticModel(objective, cn.less_equal(load, capacity / divide) * 10.0)
    poly = model.logical_model_poly
    return len(model.logical_mapping), poly.max_index() + 1, poly.count()


def timed(f, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = f()
        best = min(best, time.perf_counter() - t0)
    return best, out


if __name__ == "__main__":
    print(f"{'items':>5} {'decimals':>8} {'ancillary frac/int':>19} {'terms frac/int':>17} "
          f"{'frac ms':>9} {'int ms':>9} {'ratio':>6}")
    for n in (20, 50, 100, 200):
        for decimals in (1, 2):
            values, weights, capacity, scale = knapsack(n, decimals)
            tf, (inputs, used_f, terms_f) = timed(lambda: build(values, weights, capacity, scale))
            ti, (_, used_i, terms_i) = timed(lambda: build(values, weights, capacity, 1))
            print(f"{n:5d} {decimals:8d} {used_f - inputs:9d}/{used_i - inputs:<9d} "
                  f"{terms_f:8d}/{terms_i:<8d} {tf * 1e3:9.2f} {ti * 1e3:9.2f} {tf / ti:6.2f}")
