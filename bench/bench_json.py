"""Request-body rendering of VantrellClient against Python's json.dumps.

Renders the JSON body of a 10^6-term BinaryPoly and of a 5,000 x 5,000
BinaryMatrix the way a solve does, on one core and on all cores, and dumps the
same data with json.dumps in the same run. Prints MB/s, the peak memory added
by the rendering (resident set, Linux) and the ratio of the json.dumps time
to this time (above 1: tessary is faster).

The body is rendered by a real solve against the local stand-in service
(tests/standin.py on 127.0.0.1) that answers the health check and then drops
the connection before reading the posted body, so the solve ends right after
rendering and the first bytes sent. The cost of that exchange, measured with a
one-term problem in the same process, is subtracted. Every measurement runs
in a fresh process so that its peak memory is its own.

    PYTHONPATH=<dir of the tessary module> python3 bench/bench_json.py \\
        [--terms 1000000] [--size 5000] [--repeat 3]

The matrix case needs the Python matrix classes and the matrix overloads of
`solve`; without them it is reported as skipped.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from standin import Reply, StandIn  # noqa: E402

CHILD = r'''
import json, os, random, sys, time
case, mode, url, size, repeat = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
if mode == "one-core":
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
rng = random.Random(7)

from peak_memory import extra_peak_mib, reset_peak, status_kib

def best(run):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)

if case == "poly":
    # size terms: linear terms on every variable, the rest quadratic pairs.
    n = 1
    while n * (n + 1) // 2 < size:
        n += 1
    terms = {}
    for i in range(n):
        terms[(i,)] = rng.uniform(-10, 10)
        for j in range(i + 1, n):
            if len(terms) == size:
                break
            terms[(i, j)] = rng.uniform(-10, 10)
        if len(terms) == size:
            break
    plain = [[*k, c] for k, c in terms.items()]
    data = {"polynomial": plain}
else:
    import numpy as np
    cells = np.triu(np.random.default_rng(7).uniform(-10, 10, (size, size)))
    data = {"matrix": [cells[i, i:].tolist() for i in range(size)]}

if mode == "json":
    start = reset_peak()
    text = json.dumps(data, separators=(",", ":"))
    peak_mib = extra_peak_mib(start)
    seconds = best(lambda: json.dumps(data, separators=(",", ":")))
    print(json.dumps({"bytes": len(text), "seconds": seconds, "peak_mib": peak_mib}))
    sys.exit(0)

import tessary as ts
from tessary.client import VantrellClient
if case == "poly":
    problem, tiny = ts.BinaryPoly(terms), ts.BinaryPoly({(0,): 1.0})
    del terms, plain
else:
    if not hasattr(ts, "BinaryMatrix"):
        print(json.dumps({"skipped": "tessary.BinaryMatrix is not registered"}))
        sys.exit(0)
    problem, tiny = ts.BinaryMatrix(cells), ts.BinaryMatrix(np.ones((1, 1)))
    del cells
del data

client = VantrellClient(url=url)
client.compression = False

def solve(p):
    try:
        client.solve(p)
    except TypeError as error:
        print(json.dumps({"skipped": "solve takes no " + type(p).__name__}))
        sys.exit(0)
    except RuntimeError:
        pass  # the stand-in drops the posted body

client.write_request_data = sys.argv[6]
start = reset_peak()
solve(problem)
peak_mib = extra_peak_mib(start)
size_bytes = os.path.getsize(sys.argv[6])
client.write_request_data = ""
overhead = best(lambda: solve(tiny))
seconds = max(best(lambda: solve(problem)) - overhead, 1e-9)
print(json.dumps({"bytes": size_bytes, "seconds": seconds, "peak_mib": peak_mib}))
'''


def measure(case, mode, url, size, repeat):
    with tempfile.NamedTemporaryFile(suffix=".json") as dump:
        run = subprocess.run(
            [sys.executable, "-c", f"import sys; sys.path.insert(0, {HERE!r})\n" + CHILD, case,
             mode, url, str(size), str(repeat), dump.name],
            capture_output=True, text=True,
        )
    if run.returncode != 0:
        raise SystemExit(f"{case} / {mode} failed:\n{run.stderr}")
    return json.loads(run.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--terms", type=int, default=1_000_000)
    parser.add_argument("--size", type=int, default=5000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    with StandIn() as server:
        server.script("GET", "/health", Reply(200, b"{}"))
        server.script("POST", "/solve", Reply(action="drop_before_body"))
        cases = [("poly", args.terms, f"BinaryPoly, {args.terms:,} terms"),
                 ("matrix", args.size, f"BinaryMatrix, {args.size:,} x {args.size:,}")]
        print(f"{'body':32} {'renderer':22} {'MB':>8} {'s':>8} {'MB/s':>8} {'peak MiB':>9} {'ratio':>7}")
        for case, size, label in cases:
            reference = measure(case, "json", server.url, size, args.repeat)
            rows = [("json.dumps", reference)]
            for mode, name in (("one-core", "tessary, one core"), ("all-cores", "tessary, all cores")):
                rows.append((name, measure(case, mode, server.url, size, args.repeat)))
            for name, r in rows:
                if "skipped" in r:
                    print(f"{label:32} {name:22} skipped: {r['skipped']}")
                    continue
                mb = r["bytes"] / 1e6
                ratio = reference["seconds"] / r["seconds"]
                print(f"{label:32} {name:22} {mb:8.1f} {r['seconds']:8.3f} {mb / r['seconds']:8.1f} "
                      f"{r['peak_mib']:9.1f} {ratio:7.2f}")


if __name__ == "__main__":
    main()
