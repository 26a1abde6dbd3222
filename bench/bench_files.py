"""Load and save of an LP file with 10^6 terms: tessary against HiGHS.

Each measurement runs in a fresh interpreter so that its peak memory (the
growth of the resident set over the interpreter's own) is its own. Each
measurement is repeated (three times by default) and its median printed:
times, peak memory and the ratios; asserts nothing.

    python bench/bench_files.py [--terms N] [--vars N] [--runs N]
"""

import argparse
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def build_model(terms, n):
    import tessary

    rng = random.Random(1)
    coefficients = {(i,): rng.uniform(-5, 5) for i in range(n)}
    while len(coefficients) < terms:
        a, b = rng.randrange(n), rng.randrange(n)
        if a != b:
            coefficients[(min(a, b), max(a, b))] = rng.uniform(-5, 5)
    return tessary.BinaryQuadraticModel(tessary.BinaryPoly(coefficients))


def child(op, path, terms, n):
    if op == "tessary_save":
        model = build_model(terms, n)
        base, t0 = rss_mb(), time.perf_counter()
        import tessary
        tessary.save_lp(model, path)
    elif op == "tessary_load":
        import tessary
        base, t0 = rss_mb(), time.perf_counter()
        model, names = tessary.load_lp(path)
    else:
        import highspy
        h = highspy.Highs()
        h.setOptionValue("output_flag", False)
        if op == "highs_load":
            base, t0 = rss_mb(), time.perf_counter()
            h.readModel(path)
        else:
            h.readModel(path)
            base, t0 = rss_mb(), time.perf_counter()
            h.writeModel(path + ".highs.lp")
    elapsed = time.perf_counter() - t0
    print(json.dumps({"seconds": elapsed, "peak_mb": max(peak_mb() - base, 0.0)}))


def run(op, path, terms, n, runs):
    """Medians of `runs` fresh children."""
    results = []
    for _ in range(runs):
        out = subprocess.run([sys.executable, __file__, "--child", op, "--path", path,
                              "--terms", str(terms), "--vars", str(n)],
                             check=True, capture_output=True, text=True)
        results.append(json.loads(out.stdout))
    return {key: statistics.median(r[key] for r in results) for key in results[0]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--terms", type=int, default=10**6)
    parser.add_argument("--vars", type=int, default=3000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--child")
    parser.add_argument("--path")
    args = parser.parse_args()
    if args.child:
        child(args.child, args.path, args.terms, args.vars)
        return
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "model.lp")
        ours_save = run("tessary_save", path, args.terms, args.vars, args.runs)
        size = os.path.getsize(path) / 2**20
        ours_load = run("tessary_load", path, args.terms, args.vars, args.runs)
        try:
            theirs_load = run("highs_load", path, args.terms, args.vars, args.runs)
            theirs_save = run("highs_save", path, args.terms, args.vars, args.runs)
        except (subprocess.CalledProcessError, ModuleNotFoundError) as e:
            print(f"HiGHS not available: {e}")
            theirs_load = theirs_save = None
    print(f"LP file of {args.terms} terms over {args.vars} variables: {size:.1f} MiB"
          f" (medians of {args.runs} runs)")
    print(f"{'':14}{'tessary s':>11}{'HiGHS s':>10}{'ratio':>8}{'tessary MiB':>13}{'HiGHS MiB':>11}")
    for name, ours, theirs in [("load", ours_load, theirs_load), ("save", ours_save, theirs_save)]:
        if theirs is None:
            print(f"{name:14}{ours['seconds']:11.3f}{'-':>10}{'-':>8}{ours['peak_mb']:13.1f}")
            continue
        ratio = ours["seconds"] / theirs["seconds"] if theirs["seconds"] else float("nan")
        print(f"{name:14}{ours['seconds']:11.3f}{theirs['seconds']:10.3f}{ratio:8.2f}"
              f"{ours['peak_mb']:13.1f}{theirs['peak_mb']:11.1f}")


if __name__ == "__main__":
    main()
