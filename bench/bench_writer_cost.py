"""Instructions and time of save_lp and save_qplib, for one or more builds of the module.

The model is bench_files.py's build_model(TERMS, VARS) (the objective),
with ROWS less_equal rows of ROW_TERMS integer terms each on top when ROWS
is above 0 (random variables, coefficients +-1..20, the bound strictly
inside the row's range). The first build writes it once as an LP file;
every measurement is a child interpreter that loads that file and then
calls the writer. Its instructions are counted by cachegrind
(--cache-sim=no, PYTHONHASHSEED=0) and the same child without the writer
call is subtracted, so the figure is the call alone. The time is the wall
time of the call in a child without valgrind, the median of --time-runs
runs, the builds taking turns. Each build's files are compared byte for
byte with the first build's. Ratios are build / first build (below 1 means
fewer instructions or less time than the first).

With --clamps N the model is N clamps of three variables each,
clamp(x[3i] + x[3i+1] + x[3i+2], 1, 2, label), built in the child, twice:
every clamp labelled "c" (their rows need made names) and each labelled
"c<i>" (no name clashes); the figures of the first are also given as
ratios to the second's, instructions and file bytes, for every build.

A build is a PYTHONPATH entry: the folder holding the built tessary*.so,
optionally followed by ':' and more folders. Build each checkout as the
package builds (Release), e.g.

    cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -Dpybind11_DIR=$(python -m pybind11 --cmakedir)
    ninja -C build/rel tessary

then, with the reference first:

    python bench/bench_writer_cost.py BUILD [BUILD ...] [--terms N] [--vars N]
                                       [--rows N] [--row-terms N] [--clamps N] [--time-runs N] [-j N]
    python bench/bench_writer_cost.py ../old/build/rel/src/bind build/rel/src/bind
    python bench/bench_writer_cost.py ../old/build/rel/src/bind build/rel/src/bind --terms 100000 --rows 1000
    python bench/bench_writer_cost.py ../old/build/rel/src/bind build/rel/src/bind --clamps 30000

The module is stripped in Release; for cachegrind's per-function figures
(cg_annotate) link a copy without -s or build RelWithDebInfo.
"""

import argparse
import filecmp
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
WRITERS = ["save_lp", "save_qplib"]


def check_origin(module):
    # A tessary installed in site-packages is found when a build folder
    # holds no module: that would measure the installed one.
    want = os.path.realpath(os.environ["PYTHONPATH"].split(os.pathsep)[0])
    got = os.path.realpath(os.path.dirname(module.__file__))
    if got != want:
        sys.exit(f"tessary was imported from {got}, not from the build {want}")


def child_make(path, terms, n, rows, row_terms):
    sys.path.insert(0, HERE)
    from bench_files import build_model

    import tessary
    import tessary.constraint as cn

    check_origin(tessary)
    model = build_model(terms, n)
    if rows == 0:
        tessary.save_lp(model, path)
        return
    constraints = tessary.BinaryConstraints()
    rng = random.Random(3)
    for r in range(rows):
        variables = rng.sample(range(n), row_terms)
        coefficients = [rng.choice([-1, 1]) * rng.randint(1, 20) for _ in variables]
        row = tessary.sum_poly(row_terms, lambda k: coefficients[k] * tessary.BinaryPoly({(variables[k],): 1}))
        low = sum(c for c in coefficients if c < 0)
        high = sum(c for c in coefficients if c > 0)
        constraints += cn.less_equal(row, rng.randint(low + 1, high - 1), f"r{r}")
    tessary.save_lp(tessary.BinaryQuadraticModel(model.input_poly, constraints), path)


def clamp_model(count, labels):
    import tessary
    from tessary.constraint import clamp

    x = [tessary.BinaryPoly({(i,): 1}) for i in range(3 * count)]
    constraints = tessary.BinaryConstraints()
    for i in range(count):
        label = "c" if labels == "shared" else f"c{i}"
        constraints += clamp(x[3 * i] + x[3 * i + 1] + x[3 * i + 2], 1, 2, label)
    return tessary.BinaryQuadraticModel(x[0], constraints)


def child_write(source, writer, out):
    import time

    import tessary

    check_origin(tessary)
    if source.startswith("clamps:"):
        _, count, labels = source.split(":")
        model = clamp_model(int(count), labels)
    else:
        model, _ = tessary.load_lp(source)
    if writer == "none":
        return
    t0 = time.perf_counter()
    getattr(tessary, writer)(model, out)
    print(json.dumps({"seconds": time.perf_counter() - t0}))


def run_child(build, args, valgrind_out=None):
    env = dict(os.environ, PYTHONPATH=build, PYTHONHASHSEED="0")
    command = [sys.executable, os.path.abspath(__file__), "--child", *args]
    if valgrind_out:
        command = ["valgrind", "--tool=cachegrind", "--cache-sim=no",
                   f"--cachegrind-out-file={valgrind_out}"] + command
    out = subprocess.run(command, env=env, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({out.returncode}):\n{out.stderr}")
    return out.stdout


def instructions(out_file):
    with open(out_file) as f:
        for line in f:
            if line.startswith("summary:"):
                return int(line.split()[1])
    raise RuntimeError(f"no summary in {out_file}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="*")
    parser.add_argument("--terms", type=int, default=10**6)
    parser.add_argument("--vars", type=int, default=3000)
    parser.add_argument("--rows", type=int, default=0)
    parser.add_argument("--row-terms", type=int, default=100)
    parser.add_argument("--clamps", type=int, default=0,
                        help="N clamps sharing one label against N with distinct labels")
    parser.add_argument("--time-runs", type=int, default=5)
    parser.add_argument("-j", type=int, default=4, help="valgrind children at once")
    parser.add_argument("--child", nargs="+")
    args = parser.parse_args()
    if args.child:
        if args.child[0] == "make":
            child_make(args.child[1], args.terms, args.vars, args.rows, args.row_terms)
        else:
            child_write(*args.child[1:4])
        return
    builds = [os.pathsep.join(os.path.abspath(p) for p in b.split(os.pathsep)) for b in args.builds]
    if not builds:
        parser.error("name at least one build")
    with tempfile.TemporaryDirectory() as tmp:
        if args.clamps:
            sources = {f"{args.clamps} clamps, one label": f"clamps:{args.clamps}:shared",
                       f"{args.clamps} clamps, distinct labels": f"clamps:{args.clamps}:distinct"}
            title = f"{args.clamps} clamps of three variables"
        else:
            model = os.path.join(tmp, "model.lp")
            run_child(builds[0], ["make", model, "--terms", str(args.terms), "--vars", str(args.vars),
                                  "--rows", str(args.rows), "--row-terms", str(args.row_terms)])
            size = os.path.getsize(model) / 2**20
            sources = {"": model}
            title = (f"build_model({args.terms}, {args.vars}) + {args.rows} rows of {args.row_terms} terms"
                     f" (LP file {size:.1f} MiB)")
        results = {name: measure(builds, source, os.path.join(tmp, str(m)), args)
                   for m, (name, source) in enumerate(sources.items())}

    print(f"{title}; the writer call alone; time: median of {args.time_runs}")
    print(f"{'writer':11}{'build':>6}{'M instr':>11}{'ratio':>8}{'seconds':>10}{'ratio':>8}"
          f"{'bytes':>12}  same bytes  path")
    for name, (cost, seconds, size, same) in results.items():
        if name:
            print(name)
        for w in WRITERS:
            for b, build in enumerate(builds):
                t = statistics.median(seconds[b, w])
                t0 = statistics.median(seconds[0, w])
                print(f"{w:11}{b:>6}{cost[b, w]:11.1f}{cost[b, w] / cost[0, w]:8.3f}{t:10.3f}{t / t0:8.3f}"
                      f"{size[b, w]:12,}  {'yes' if same[b, w] else 'NO':10}  {build}")
    if args.clamps:
        (shared, _, shared_size, _), (distinct, _, distinct_size, _) = results.values()
        print("one label / distinct labels")
        print(f"{'writer':11}{'build':>6}{'instr':>8}{'bytes':>8}")
        for w in WRITERS:
            for b in range(len(builds)):
                print(f"{w:11}{b:>6}{shared[b, w] / distinct[b, w]:8.3f}"
                      f"{shared_size[b, w] / distinct_size[b, w]:8.3f}")


def measure(builds, source, tmp, args):
    """Instructions (M) and seconds of each build's writer calls on `source`
    (an LP file, or "clamps:N:shared|distinct"), the bytes each wrote, and
    whether they are the first build's."""
    os.makedirs(tmp)

    def output(b, writer):
        return os.path.join(tmp, f"out{b}.{writer}")

    jobs = {}
    with ThreadPoolExecutor(args.j) as pool:
        for b, build in enumerate(builds):
            for writer in ["none"] + WRITERS:
                counts = os.path.join(tmp, f"cg{b}.{writer}")
                future = pool.submit(run_child, build, ["write", source, writer, output(b, writer)], counts)
                jobs[b, writer] = (future, counts)
        for future, _ in jobs.values():
            future.result()
    cost = {(b, w): (instructions(jobs[b, w][1]) - instructions(jobs[b, "none"][1])) / 1e6
            for b in range(len(builds)) for w in WRITERS}

    seconds = {(b, w): [] for b in range(len(builds)) for w in WRITERS}
    for _ in range(args.time_runs):
        for w in WRITERS:
            for b, build in enumerate(builds):
                out = run_child(build, ["write", source, w, output(b, w) + ".timed"])
                seconds[b, w].append(json.loads(out)["seconds"])
    same = {(b, w): filecmp.cmp(output(0, w), output(b, w), shallow=False)
            and filecmp.cmp(output(0, w), output(b, w) + ".timed", shallow=False)
            for b in range(len(builds)) for w in WRITERS}
    size = {(b, w): os.path.getsize(output(b, w)) for b in range(len(builds)) for w in WRITERS}
    return cost, seconds, size, same

if __name__ == "__main__":
    main()
