"""The QAOA runner's engine against the previous one, in the same run.

The previous engine is read from git (``--before``, the last commit before
the kernel) and loaded as a module of its own; "now" is the installed
``tessary_qaoa``. Cases:

- ``expectation``: one expectation (all layers and the sum) at 20 qubits and
  10 layers, the optimiser's unit of work; the cost vector and the mixer's
  set-up are done once before and not counted. "now" is the module's kernel
  (what the runners use) and, for information, the NumPy reference layers.
- ``expectation-one-hot``: the same with four one-hot groups of five
  (XY ring mixers, no free qubit).
- ``solve``: a whole default solve of a 20-variable binary problem through
  ``tessary.Solver(QulacsClient())`` (10 layers, COBYLA, 10^6 shots), the
  previous engine put in place of the package's for "before".
- ``solve-one-hot``: a 20-variable model with four one-hot constraints, so
  that the runner gets four groups.
- ``optimum``: how often the installed runner's QAOA finds the minimum of
  seeded random Ising problems (``--sizes`` variables; the minimum by brute
  force over the cost vector). Per size: the median probability of the
  optimum in the state the tuning starts from, in the tuned state, and in
  the state tuned from the previous start (the ramp gamma 0.1 .. 0.8, beta
  0.8 .. 0.1, which leads to the maximum), and the share of problems in
  which a default ``QiskitClient`` (1,024 shots) and a default
  ``QulacsClient`` (10^6 shots) through ``tessary.Solver`` return the
  optimum among their solutions. Runs in this process.

Every figure comes from a child process of its own (one case, one engine);
its peak is that child's maximum resident set. Times are medians over
``--repeat`` runs (expectations) or single solves; the ratio is
before / now (above 1: now is faster). Nothing is asserted.

    python3 bench/bench_qaoa.py                         # every case, over an hour
    python3 bench/bench_qaoa.py --cases expectation     # seconds
    python3 bench/bench_qaoa.py --cases optimum --sizes 8 12    # a minute
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = ["expectation", "expectation-one-hot", "solve", "solve-one-hot", "optimum"]
# problems per size in the optimum case (``--problems`` sets one count for all)
PROBLEMS = {8: 20, 12: 20, 16: 10, 20: 5}
GROUPS = [[5 * g + k for k in range(5)] for g in range(4)]


def load_before(revision):
    import types
    path = f"{revision}:python/tessary_qaoa/engine.py"
    source = subprocess.run(["git", "-C", ROOT, "show", path], check=True, capture_output=True,
                            text=True).stdout
    module = types.ModuleType("tessary_qaoa_engine_before")
    exec(compile(source, f"engine.py@{revision}", "exec"), module.__dict__)
    return module


def ising_problem(n, seed=7):
    rng = np.random.default_rng(seed)
    problem = {(i,): float(rng.normal()) for i in range(n)}
    for i in range(n):
        for j in range(i + 1, n):
            if rng.random() < 0.5:
                problem[(i, j)] = float(rng.normal())
    return problem


def binary_problem(n, one_hot, seed=3):
    import tessary
    from tessary.constraint import one_hot as one_hot_constraint
    rng = np.random.default_rng(seed)
    gen = tessary.BinarySymbolGenerator()
    q = [gen.scalar() for _ in range(n)]
    objective = tessary.BinaryPoly()
    for i in range(n):
        objective += int(rng.integers(-5, 6)) * q[i]
        for j in range(i + 1, n):
            if rng.random() < 0.5:
                objective += int(rng.integers(-5, 6)) * q[i] * q[j]
    if not one_hot:
        return objective
    constraints = [one_hot_constraint(sum((q[k] for k in group), tessary.BinaryPoly()))
                   for group in GROUPS if max(group) < n]
    return tessary.BinaryQuadraticModel(objective, tessary.BinaryConstraints([c * 1.0 for c in constraints]))


def child_expectation(engine_name, revision, n, reps, repeat, groups):
    from tessary_qaoa import engine as now
    problem = ising_problem(n)
    angles = np.concatenate([np.linspace(0.1, 0.8, reps), np.linspace(0.8, 0.1, reps)])
    if engine_name == "before":
        old = load_before(revision)
        cost = old.cost_vector(problem, n)
        start = old._initial_state(n, groups)
        mixer = old._Mixer(n, groups)

        def one():
            state = old._evolve(angles, start, cost, mixer, reps)
            return float(np.dot(np.abs(state) ** 2, cost))
    else:
        cost = now.cost_vector(problem, n)
        start = now._initial_state(n, groups)
        kind = now._Native if engine_name == "now" else now._Reference
        simulator = kind(n, groups, cost, start)
        one = lambda: simulator.expectation(angles)  # noqa: E731
    times, value = [], None
    for _ in range(repeat):
        t = time.perf_counter()
        value = one()
        times.append(time.perf_counter() - t)
    return {"time": statistics.median(times), "value": value}


def child_solve(engine_name, revision, n, one_hot):
    import tessary
    import tessary_qaoa.runners
    from tessary.client import QulacsClient
    if engine_name == "before":
        tessary_qaoa.runners.engine = load_before(revision)
    problem = binary_problem(n, one_hot)
    solver = tessary.Solver(QulacsClient())
    t = time.perf_counter()
    result = solver.solve(problem)
    elapsed = time.perf_counter() - t
    timing = solver.client_result.timing
    return {"time": elapsed, "value": result[0].energy, "solutions": len(result),
            "simulator": timing.qulacs_running_time}


def optimum_case(n, count):
    """One row of the optimum case: ``count`` problems of ``n`` variables."""
    import tessary
    from scipy.optimize import minimize
    from tessary.client import QiskitClient, QulacsClient
    from tessary_qaoa import engine
    reps = QulacsClient().parameters.reps
    at_start, tuned, old_tuned, found = [], [], [], {"qiskit": 0, "qulacs": 0}
    started = time.perf_counter()
    for k in range(count):
        problem = ising_problem(n, seed=1000 * n + k)
        cost = engine.cost_vector(problem, n)
        best = float(cost.min())
        tolerance = 1e-9 * max(1.0, abs(best))
        optimal = cost <= best + tolerance
        start = engine._initial_state(n, [])
        simulator = engine._simulator(n, [], cost, start)

        def share(angles):
            state = simulator.evolve(np.asarray(angles, dtype=np.float64))
            return float(np.sum(np.abs(state[optimal]) ** 2))

        scale = engine.cost_scale(cost, start, n)
        at_start.append(share(engine.initial_angles(reps, scale)))
        tuned.append(share(engine.tune(simulator.expectation, cost, start, n, reps=reps,
                                       optimizer="COBYLA")))
        previous = np.concatenate([np.linspace(0.1, 0.8, reps), np.linspace(0.8, 0.1, reps)])
        old = minimize(simulator.expectation, previous, method="COBYLA",
                       options={"maxiter": 200})
        old_tuned.append(share(old.x))
        for name, client in (("qiskit", QiskitClient), ("qulacs", QulacsClient)):
            result = tessary.Solver(client()).solve(tessary.IsingPoly(problem))
            if min(solution.energy for solution in result) <= best + tolerance:
                found[name] += 1
    return {"n": n, "count": count, "start": statistics.median(at_start),
            "tuned": statistics.median(tuned), "tuned_min": min(tuned),
            "old": statistics.median(old_tuned),
            "old_below_uniform": sum(p < 2.0 ** -n for p in old_tuned),
            "below_uniform": sum(p < 2.0 ** -n for p in tuned),
            "qiskit": found["qiskit"], "qulacs": found["qulacs"],
            "time": time.perf_counter() - started}


def print_optimum(args):
    print(f"optimum: the clients' defaults, seeded random Ising problems (fields and half the "
          f"couplings N(0, 1)), load average {os.getloadavg()[0]:.1f}", flush=True)
    print("| variables | problems | P(optimum) start | tuned (median) | tuned (min) | "
          "tuned from the previous start | QiskitClient finds it | QulacsClient finds it | "
          "time |")
    print("|---|---|---|---|---|---|---|---|---|", flush=True)
    for n in args.sizes:
        count = args.problems or PROBLEMS.get(n, 10)
        row = optimum_case(n, count)
        print(f"| {n} | {count} | {row['start']:.3g} | {row['tuned']:.3g} | "
              f"{row['tuned_min']:.3g} ({row['below_uniform']} below 2^-{n}) | "
              f"{row['old']:.3g} ({row['old_below_uniform']} below 2^-{n}) | "
              f"{row['qiskit']} / {count} | {row['qulacs']} / {count} | {row['time']:.0f} s |",
              flush=True)


def child(args):
    if args.case.startswith("expectation"):
        groups = GROUPS if args.case.endswith("one-hot") else []
        out = child_expectation(args.engine, args.before, args.n, args.reps, args.repeat, groups)
    else:
        out = child_solve(args.engine, args.before, args.n, args.case.endswith("one-hot"))
    out["peak_mib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps(out))


def run_child(args, case, engine):
    command = [sys.executable, os.path.abspath(__file__), "--child", "--case", case, "--engine",
               engine, "--before", args.before, "--n", str(args.n), "--reps", str(args.reps),
               "--repeat", str(args.repeat)]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{case} with the engine {engine} failed:\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", nargs="*", default=CASES, choices=CASES)
    parser.add_argument("--before", default="cbe8720", help="git revision of the previous engine")
    parser.add_argument("--n", type=int, default=20)
    parser.add_argument("--reps", type=int, default=10)
    parser.add_argument("--repeat", type=int, default=5, help="expectations per child")
    parser.add_argument("--sizes", nargs="*", type=int, default=sorted(PROBLEMS),
                        help="variable counts of the optimum case")
    parser.add_argument("--problems", type=int, help="problems per size in the optimum case")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--case", help=argparse.SUPPRESS)
    parser.add_argument("--engine", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args)
        return
    engine_cases = [case for case in args.cases if case != "optimum"]
    if engine_cases:
        print_engines(args, engine_cases)
    if "optimum" in args.cases:
        print_optimum(args)


def print_engines(args, cases):
    print(f"n = {args.n}, reps = {args.reps}, before = {args.before}, "
          f"load average {os.getloadavg()[0]:.1f}, {os.cpu_count()} cpus", flush=True)
    print("| case | before | now | before / now | peak before | peak now | note |")
    print("|---|---|---|---|---|---|---|", flush=True)
    for case in cases:
        engines = ["before", "now"] + (["reference"] if case.startswith("expectation") else [])
        figures = {engine: run_child(args, case, engine) for engine in engines}
        before, now = figures["before"], figures["now"]
        note = f"values {before['value']:.6g} / {now['value']:.6g}"
        if "reference" in figures:
            ref = figures["reference"]
            note += f"; NumPy reference {ref['time']:.3f} s ({before['time'] / ref['time']:.1f}x)"
        if "solutions" in now:
            note += (f"; solutions {before['solutions']} / {now['solutions']}; simulator "
                     f"{before['simulator']:.1f} s / {now['simulator']:.1f} s")
        print(f"| {case} | {before['time']:.3f} s | {now['time']:.3f} s | "
              f"{before['time'] / now['time']:.1f} | {before['peak_mib']:.0f} MiB | "
              f"{now['peak_mib']:.0f} MiB | {note} |", flush=True)


if __name__ == "__main__":
    main()
