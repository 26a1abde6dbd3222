"""Model building end to end against PyQUBO and dimod, built in one run.

From the first line of Python to the logical QUBO that a machine receives:
tessary's `logical_model_poly` (objective plus weighted penalties, in logical
indices), PyQUBO's `compile().to_qubo()` and dimod's BinaryQuadraticModel.

  tsp     travelling salesman over n cities: one-hot constraints on every row
          and column, the distance objective (n = 20, 50, 100, 200). dimod
          builds it in two forms: from Python generators of terms ("dimod")
          and from NumPy vectors of all the biases ("dimod-numpy", the
          penalties expanded in NumPy). PyQUBO is left out above n = 100
          (--pyqubo-max): at 200 it would need about 16 GiB. tessary builds
          it twice: as a user of its polynomial arrays would ("tessary":
          objective by einsum over the distance table, q and q rolled by one
          column, one-hot on rows and columns of q) and term by term
          in Python ("tessary-terms": one product per objective term, summed
          with sum_poly).
  ineq    one linear inequality over 800 binary variables with mixed integer
          weights, default formulation (dimod: add_linear_inequality_constraint;
          PyQUBO has no inequality builder: a log-encoded slack integer).
  repeat  the 50-city model built and dropped again and again (both tessary
          builds); the peak after the first builds and after the last must be
          the same.

Every case runs in a child process of its own that imports only its library
and NumPy (in every child, so that the peaks compare like with like), so
that one case cannot hide another's memory; the peak is the child's maximum
resident set (resource.getrusage), the time the best of a few builds. Each
figure of the tsp and ineq cases is the median of three such children
(--runs). Ratios are peer / tessary: above 1 means tessary is faster or
smaller. Nothing is asserted.

    PYTHONPATH=<dir of the built module> python3 bench/bench_e2e.py [--quick]
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time

from peak import best, status_kib

LIBS = ("tessary", "pyqubo", "dimod")
VARIANTS = ("tessary-terms",)  # further tessary builds, reported against the peers too
TSP_PEERS = ("dimod-numpy",)  # further peer builds of the tsp
MODULES = {"tessary": "tessary.constraint", "tessary-terms": "tessary.constraint", "dimod-numpy": "dimod"}


# ---- the problems, identical data for every library ----------------------------------------


def distances(n):
    rng = random.Random(n)
    d = [[0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i + 1, n):
            d[i][j] = d[j][i] = rng.randint(1, 100)
    return d


def inequality(n_vars):
    rng = random.Random(800)
    weights = [rng.choice([-1, 1]) * rng.randint(1, 50) for _ in range(n_vars)]
    bound = sum(w for w in weights if w > 0) // 4
    return weights, bound


# ---- tessary ---------------------------------------------------------------------------------


def tsp_tessary(n, d, a):
    import tessary as ts
    import tessary.constraint as cn

    gen = ts.BinarySymbolGenerator()
    x = [[gen.scalar() for _ in range(n)] for _ in range(n)]
    objective = ts.sum_poly(n, lambda t: ts.sum_poly(n, lambda i: x[i][t] * ts.sum_poly(
        n, lambda j: d[i][j] * x[j][(t + 1) % n])))
    constraints = ts.BinaryConstraints()
    for i in range(n):
        constraints += cn.one_hot(ts.sum_poly(n, lambda t: x[i][t])) * a
    for t in range(n):
        constraints += cn.one_hot(ts.sum_poly(n, lambda i: x[i][t])) * a
    model = ts.BinaryQuadraticModel(objective, constraints)
    qubo = model.logical_model_poly
    return qubo.count()


def tsp_array_tessary(n, d, a):
    import tessary as ts
    import tessary.constraint as cn

    q = ts.gen_symbols(ts.BinaryPoly, n, n)
    objective = ts.einsum("ij,it,jt->", d, q, q.roll(-1, 1))
    constraints = ts.BinaryConstraints()
    for i in range(n):
        constraints += cn.one_hot(q[i, :]) * a
    for t in range(n):
        constraints += cn.one_hot(q[:, t]) * a
    model = ts.BinaryQuadraticModel(objective, constraints)
    qubo = model.logical_model_poly
    return qubo.count()


def ineq_tessary(weights, bound):
    import tessary as ts
    import tessary.constraint as cn

    gen = ts.BinarySymbolGenerator()
    x = [gen.scalar() for _ in weights]
    p = ts.sum_poly(len(weights), lambda i: weights[i] * x[i])
    model = ts.BinaryQuadraticModel(cn.less_equal(p, bound))
    qubo = model.logical_model_poly
    return qubo.count()


# ---- PyQUBO ------------------------------------------------------------------------------------


def tsp_pyqubo(n, d, a):
    import pyqubo

    x = pyqubo.Array.create("x", shape=(n, n), vartype="BINARY")
    objective = sum(d[i][j] * x[i, t] * x[j, (t + 1) % n]
                    for t in range(n) for i in range(n) for j in range(n) if i != j)
    rows = sum((sum(x[i, t] for t in range(n)) - 1) ** 2 for i in range(n))
    cols = sum((sum(x[i, t] for i in range(n)) - 1) ** 2 for t in range(n))
    qubo, _ = (objective + a * (rows + cols)).compile().to_qubo()
    return len(qubo)


def ineq_pyqubo(weights, bound):
    import pyqubo

    x = pyqubo.Array.create("x", shape=len(weights), vartype="BINARY")
    p = sum(w * x[i] for i, w in enumerate(weights))
    lowest = sum(w for w in weights if w < 0)
    slack = pyqubo.LogEncInteger("s", (0, bound - lowest))
    qubo, _ = ((p + slack - bound) ** 2).compile().to_qubo()
    return len(qubo)


# ---- dimod -------------------------------------------------------------------------------------


def tsp_dimod(n, d, a):
    import dimod

    bqm = dimod.BinaryQuadraticModel("BINARY")
    bqm.add_quadratic_from((i * n + t, j * n + (t + 1) % n, d[i][j])
                           for t in range(n) for i in range(n) for j in range(n) if i != j)
    for i in range(n):
        bqm.add_linear_equality_constraint([(i * n + t, 1.0) for t in range(n)], a, -1.0)
    for t in range(n):
        bqm.add_linear_equality_constraint([(i * n + t, 1.0) for i in range(n)], a, -1.0)
    return bqm.num_variables + bqm.num_interactions


def tsp_dimod_numpy(n, d, a):
    import dimod
    import numpy as np

    dist = np.asarray(d, dtype=np.float64)
    step = np.arange(n, dtype=np.int32)[:, None]
    i, j = (k.astype(np.int32) for k in np.nonzero(~np.eye(n, dtype=bool)))
    # d[i][j] x[i, t] x[j, t + 1] for i != j, one block of pairs per t
    first = [(i * n + step).ravel()]
    second = [(j * n + (step + 1) % n).ravel()]
    biases = [np.tile(dist[i, j], n)]
    # a (sum of a line - 1)^2 on every row and column: -a on each variable
    # of the line, 2a on each pair in it, a as offset.
    k, m = (v.astype(np.int32) for v in np.triu_indices(n, 1))
    first += [(step * n + k).ravel(), (k * n + step).ravel()]
    second += [(step * n + m).ravel(), (m * n + step).ravel()]
    biases.append(np.full(n * len(k) * 2, 2.0 * a))
    linear = np.full(n * n, -2.0 * a)
    quadratic = (np.concatenate(first), np.concatenate(second), np.concatenate(biases))
    bqm = dimod.BQM.from_numpy_vectors(linear, quadratic, 2.0 * n * a, "BINARY")
    return bqm.num_variables + bqm.num_interactions


def ineq_dimod(weights, bound):
    import dimod

    bqm = dimod.BinaryQuadraticModel("BINARY")
    bqm.add_linear_inequality_constraint(list(enumerate(weights)), 1.0, "s", ub=bound)
    return bqm.num_variables + bqm.num_interactions


BUILDERS = {
    ("tsp", "tessary"): tsp_array_tessary, ("tsp", "tessary-terms"): tsp_tessary,
    ("tsp", "pyqubo"): tsp_pyqubo, ("tsp", "dimod"): tsp_dimod, ("tsp", "dimod-numpy"): tsp_dimod_numpy,
    ("ineq", "tessary"): ineq_tessary, ("ineq", "pyqubo"): ineq_pyqubo,
    ("ineq", "dimod"): ineq_dimod,
}


# ---- child side ----------------------------------------------------------------------------------


def child(case, lib, size, count):
    import numpy  # noqa: F401
    __import__(MODULES.get(lib, lib))
    base = status_kib("VmRSS") / 1024  # the interpreter with its imports, before any build
    out = {"base": base}
    if case in ("tsp", "repeat"):
        d = distances(size)
        a = float(size * 100)
        build = lambda: BUILDERS["tsp", lib](size, d, a)  # noqa: E731
    else:
        weights, bound = inequality(size)
        build = lambda: BUILDERS["ineq", lib](weights, bound)  # noqa: E731
    if case == "repeat":
        warm = min(10, count)
        t0 = time.perf_counter()
        for k in range(count):
            build()
            if k + 1 == warm:
                out["peak_warm"] = status_kib("VmHWM") / 1024
        out["seconds"] = (time.perf_counter() - t0) / count
        out["count"] = count
    else:
        def run():
            out["terms"] = build()
        out["seconds"] = best(run, count)
    print(json.dumps(out))


# ---- parent side ---------------------------------------------------------------------------------


def run_child(case, lib, size, count):
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child", case, lib,
                             str(size), str(count)], stdout=subprocess.PIPE)
    text = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        return None
    result = json.loads(text)
    result["peak"] = usage.ru_maxrss / 1024  # KiB on Linux
    return result


def run_median(case, lib, size, count, runs):
    """The median of `runs` children, figure by figure; None when one failed."""
    results = [run_child(case, lib, size, count) for _ in range(runs)]
    if any(r is None for r in results):
        return None
    return {key: statistics.median(r[key] for r in results) if key != "terms" else results[0][key]
            for key in results[0]}


SKIPPED = {"skipped": True}


def report(title, rows):
    """One line per library; the peers' ratios against each tessary variant present."""
    print(title)
    print(f"  {'library':<13} {'time s':>9} {'peak MiB':>9} {'import MiB':>10} {'terms':>9}"
          f" {'time ratio':>10} {'mem ratio':>9}")
    ours = rows.get("tessary")
    peers = [lib for lib in rows if lib not in VARIANTS]
    for lib in peers:
        r = rows[lib]
        if r is None or r is SKIPPED:
            print(f"  {lib:<13} {'failed' if r is None else 'skipped'}")
            continue
        t_ratio = m_ratio = ""
        if ours and lib != "tessary":
            t_ratio = f"{r['seconds'] / ours['seconds']:.2f}"
            m_ratio = f"{r['peak'] / ours['peak']:.2f}"
        print(f"  {lib:<13} {r['seconds']:9.3f} {r['peak']:9.1f} {r['base']:10.1f} "
              f"{r.get('terms', ''):>9} {t_ratio:>10} {m_ratio:>9}")
    for variant in VARIANTS:
        r = rows.get(variant)
        if r is None or r is SKIPPED:
            continue
        print(f"  {variant:<13} {r['seconds']:9.3f} {r['peak']:9.1f} {r['base']:10.1f} {r.get('terms', ''):>9}")
        for lib in peers[1:]:
            peer = rows.get(lib)
            if peer is SKIPPED:
                continue
            if peer is not None:
                print(f"    {lib} / {variant}: time {peer['seconds'] / r['seconds']:.2f},"
                      f" mem {peer['peak'] / r['peak']:.2f}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="small sizes and counts")
    parser.add_argument("--sizes", default=None, help="city counts, default 20,50,100,200")
    parser.add_argument("--runs", type=int, default=None,
                        help="children per tsp and ineq figure, whose median is shown (default 3, 1 with --quick)")
    parser.add_argument("--pyqubo-max", type=int, default=100, help="largest tsp size given to PyQUBO")
    parser.add_argument("--count", type=int, default=None,
                        help="builds in the repetition case for tessary (default 1000)")
    parser.add_argument("--peer-count", type=int, default=None,
                        help="builds in the repetition case for the peers (default 20)")
    parser.add_argument("--child", nargs=4, metavar=("CASE", "LIB", "SIZE", "COUNT"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        case, lib, size, count = args.child
        child(case, lib, int(size), int(count))
        return
    sizes = [int(s) for s in (args.sizes or ("10,20" if args.quick else "20,50,100,200")).split(",")]
    runs = args.runs or (1 if args.quick else 3)
    count = args.count or (20 if args.quick else 1000)
    peer_count = args.peer_count or (5 if args.quick else 20)
    print(f"python {sys.version.split()[0]}, {os.cpu_count()} cpus, "
          f"{time.strftime('%Y-%m-%d %H:%M')}")
    for n in sizes:
        repeat = 10 if n <= 20 else 3 if n <= 50 else 1
        report(f"tsp n = {n} ({n * n} variables), best of {repeat}, median of {runs} runs",
               {lib: SKIPPED if lib == "pyqubo" and n > args.pyqubo_max else run_median("tsp", lib, n, repeat, runs)
                for lib in LIBS + TSP_PEERS + VARIANTS})
    n_vars = 100 if args.quick else 800
    report(f"linear inequality over {n_vars} variables, default formulation, best of 3, median of {runs} runs",
           {lib: run_median("ineq", lib, n_vars, 3, runs) for lib in LIBS})
    n = 10 if args.quick else 50
    print(f"repeat: tsp n = {n} built and dropped (tessary {count} times, peers {peer_count})")
    rows = {lib: run_child("repeat", lib, n, count if lib.startswith("tessary") else peer_count)
            for lib in LIBS + VARIANTS}
    print(f"  {'library':<13} {'builds':>7} {'s/build':>9} {'peak after 10':>13} "
          f"{'peak at end':>11} {'growth':>8} {'time ratio':>10}")
    ours = rows.get("tessary")
    for lib in LIBS + VARIANTS:
        r = rows.get(lib)
        if r is None:
            print(f"  {lib:<13} failed")
            continue
        ratio = f"{r['seconds'] / ours['seconds']:.2f}" if ours and lib in LIBS[1:] else ""
        print(f"  {lib:<13} {r['count']:7d} {r['seconds']:9.3f} {r['peak_warm']:13.1f} "
              f"{r['peak']:11.1f} {r['peak'] - r['peak_warm']:8.1f} {ratio:>10}")


if __name__ == "__main__":
    main()
