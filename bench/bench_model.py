"""Quadratic models and their logical matrix against dimod's BinaryQuadraticModel.

Builds the same problem with both in one run and prints time, peak memory
(traced Python allocations plus the process's resident-set growth) and the
ratios tessary / dimod. No timed assertions.

    PYTHONPATH=<dir of the built module> python3 bench/bench_model.py [--quick]
"""

import argparse
import gc
import random
import resource
import time
import tracemalloc

import dimod
import numpy as np

import tessary as ts
import tessary.constraint as cn


def rss_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def measure(label, build):
    gc.collect()
    tracemalloc.start()
    rss0 = rss_mib()
    t0 = time.perf_counter()
    result = build()
    seconds = time.perf_counter() - t0
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    growth = rss_mib() - rss0
    print(f"  {label:<34} {seconds:9.3f} s  py-peak {peak / 2**20:9.1f} MiB  "
          f"rss-growth {growth:8.1f} MiB")
    # Native allocations are invisible to tracemalloc: count the larger view.
    return result, seconds, max(peak / 2**20, growth)


def quadratic_terms(n_vars, n_terms, seed):
    rng = random.Random(seed)
    terms = {}
    while len(terms) < n_terms:
        i, j = rng.randrange(n_vars), rng.randrange(n_vars)
        key = (i,) if i == j else (min(i, j), max(i, j))
        terms[key] = rng.uniform(-1, 1)
    return terms


def bench_logical_matrix(n):
    print(f"logical_matrix, dense n = {n} ({n * (n + 1) // 2} cells)")
    rng = np.random.default_rng(1)
    dense = np.triu(rng.uniform(-1, 1, size=(n, n)))
    poly = ts.BinaryMatrix(dense).to_Poly()

    def tessary_matrix():
        return ts.BinaryQuadraticModel(poly).logical_matrix

    def dimod_matrix():
        # The dimod counterpart of a model's dense matrix form.
        bqm = dimod.BinaryQuadraticModel.from_qubo(dense)
        return bqm.to_numpy_vectors(sort_indices=True)

    _, t_ts, m_ts = measure("tessary model + logical_matrix", tessary_matrix)
    _, t_dm, m_dm = measure("dimod from_qubo + to_numpy_vectors", dimod_matrix)
    print(f"  ratio time {t_ts / t_dm:.2f}  peak memory {m_ts / max(m_dm, 0.1):.2f}")


def bench_construction(n_terms, n_groups, group_size):
    n_vars = max(2000, n_groups * group_size)
    print(f"construction: {n_terms} objective terms, {n_groups} one-hot constraints of "
          f"{group_size}")
    terms = quadratic_terms(n_vars, n_terms, 7)
    groups = [range(g * group_size, (g + 1) * group_size) for g in range(n_groups)]

    def build_tessary():
        objective = ts.BinaryPoly(terms)
        constraints = ts.BinaryConstraints()
        for g in groups:
            constraints += cn.one_hot(ts.BinaryPoly({(i,): 1 for i in g}))
        model = ts.BinaryQuadraticModel(objective, constraints)
        return model.logical_model_poly

    def build_dimod():
        bqm = dimod.BinaryQuadraticModel(dimod.BINARY)
        linear = {k[0]: v for k, v in terms.items() if len(k) == 1}
        quadratic = {k: v for k, v in terms.items() if len(k) == 2}
        bqm.add_linear_from(linear)
        bqm.add_quadratic_from(quadratic)
        for g in groups:
            bqm.add_linear_equality_constraint([(i, 1.0) for i in g], 1.0, -1.0)
        return bqm

    _, t_ts, m_ts = measure("tessary model + logical_model_poly", build_tessary)
    _, t_dm, m_dm = measure("dimod BQM + equality constraints", build_dimod)
    print(f"  ratio time {t_ts / t_dm:.2f}  peak memory {m_ts / max(m_dm, 0.1):.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="small sizes for a smoke run")
    args = parser.parse_args()
    if args.quick:
        bench_logical_matrix(500)
        bench_construction(10_000, 100, 10)
    else:
        bench_logical_matrix(5_000)
        bench_construction(1_000_000, 1_000, 10)


if __name__ == "__main__":
    main()
