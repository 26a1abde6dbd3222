"""Digital Annealer request bodies and answers against Python's json module.

Bodies: the DA2 matrix body of an n x n BinaryMatrix (n = 2048, 4096, 8192:
n^2 numbers, zeros below the diagonal included) and the body of a
10^6-term BinaryPoly, rendered by a real solve on one core and on all cores.
The timed solves go to a refused port, so they end right after the body is
rendered (the health check fails at once); one more solve against the local
stand-in (tests/standin.py) dumps the body to measure its size, its peak
memory (resident set added by the solve: the goal is the body plus one copy)
and to check that one core and all cores write the same text. json.dumps of
the same rows (compact separators) is timed beside it up to n = 4096.

Answers: 1024 solutions of 8192 variables, answered by the stand-in to a DA
solve, against json.loads of the same text plus decoding the configurations
into value lists in Python. The exchange itself, measured with a one-solution
answer, is subtracted.

Every measurement runs in a fresh process, so that its peak is its own.

    python3 bench/bench_da.py [--sizes 2048,4096,8192] [--terms 1000000]
        [--json-max 4096] [--solutions 1024] [--variables 8192] [--repeat 3]
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from standin import Reply, StandIn  # noqa: E402

# The children find peak.py beside this script.
COMMON = r'''
import json, os, sys, time
sys.path.insert(0, os.environ["BENCH_DIR"])
from peak import best, extra_peak_mib, rendered_body, reset_peak
'''

BODY_CHILD = COMMON + r'''
case, mode, url, size, repeat, dump = sys.argv[1:7]
size, repeat = int(size), int(repeat)
if mode == "one-core":
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import numpy as np
rng = np.random.default_rng(7)
if case == "matrix":
    cells = np.triu(rng.uniform(-10, 10, (size, size)))
else:
    n = int((2 * size) ** 0.5) + 1
    rows, cols = np.triu_indices(n, 1)
    keys = list(zip(rows[: size - n].tolist(), cols[: size - n].tolist())) + [(i,) for i in range(n)]
    values = rng.uniform(-10, 10, len(keys)).tolist()

if mode == "json":
    if case == "matrix":
        data = {"qubo_matrix": {"qubo": [{"qubo_row": [0.0] * i + cells[i, i:].tolist()}
                                         for i in range(size)]}, "fujitsuDA2": {}}
    else:
        data = {"binary_polynomial": {"terms": [{"coefficient": v, "polynomials": list(k)}
                                                for k, v in zip(keys, values)]}, "fujitsuDA2": {}}
    start = reset_peak()
    text = json.dumps(data, separators=(",", ":"))
    peak = extra_peak_mib(start)
    seconds = best(lambda: json.dumps(data, separators=(",", ":")), repeat)
    print(json.dumps({"bytes": len(text), "seconds": seconds, "peak_mib": peak}))
    sys.exit(0)

import tessary as ts
from tessary.client import FujitsuDA2SolverClient
problem = ts.BinaryMatrix(cells) if case == "matrix" else ts.BinaryPoly(dict(zip(keys, values)))
if case == "matrix":
    del cells
else:
    del keys, values

print(json.dumps(rendered_body(lambda u: FujitsuDA2SolverClient(url=u), (problem,), url, dump,
                                repeat)))
'''

ANSWER_CHILD = COMMON + r'''
mode, url, solutions, variables, repeat, path = sys.argv[1:7]
solutions, variables, repeat = int(solutions), int(variables), int(repeat)
with open(path) as f:
    text = f.read()
if mode == "json":
    def decode():
        document = json.loads(text)
        out = []
        for s in document["qubo_solution"]["solutions"]:
            values = [0] * variables
            for name, flag in s["configuration"].items():
                values[int(name)] = int(flag)
            out.append((values, s["energy"], s["frequency"]))
        return out
    start = reset_peak()
    decode()
    peak = extra_peak_mib(start)
    print(json.dumps({"seconds": best(decode, repeat), "peak_mib": peak}))
    sys.exit(0)
import tessary as ts
from tessary.client import FujitsuDASolverClient
problem = ts.BinaryPoly({(i,): 1.0 for i in range(variables)})
big = FujitsuDASolverClient(url=url + "/big")
small = FujitsuDASolverClient(url=url + "/small")
start = reset_peak()
assert len(big.solve(problem)) == solutions
peak = extra_peak_mib(start)
overhead = best(lambda: small.solve(problem), repeat)
seconds = max(best(lambda: big.solve(problem), repeat) - overhead, 1e-9)
print(json.dumps({"seconds": seconds, "peak_mib": peak}))
'''


def run(child, *args):
    done = subprocess.run([sys.executable, "-c", child, *map(str, args)],
                          capture_output=True, text=True, env={**os.environ, "BENCH_DIR": HERE})
    if done.returncode != 0:
        raise SystemExit(f"{args[:2]} failed:\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def body_rows(server, case, size, json_max, repeat):
    rows = []
    if case != "matrix" or size <= json_max:
        rows.append(("json.dumps", run(BODY_CHILD, case, "json", server.url, size, repeat, "-"), None))
    for mode, name in (("one-core", "tessary, one core"), ("all-cores", "tessary, all cores")):
        with tempfile.NamedTemporaryFile(suffix=".json") as dump:
            result = run(BODY_CHILD, case, mode, server.url, size, repeat, dump.name)
            with open(dump.name, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
        rows.append((name, result, digest))
    digests = {d for _, _, d in rows if d}
    return rows, len(digests) == 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="2048,4096,8192")
    parser.add_argument("--terms", type=int, default=1_000_000)
    parser.add_argument("--json-max", type=int, default=4096)
    parser.add_argument("--solutions", type=int, default=1024)
    parser.add_argument("--variables", type=int, default=8192)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    with StandIn() as server:
        server.script("GET", "/v1/healthcheck", Reply(200, b"{}"))
        server.script("POST", "/v2/async/qubo/solve", Reply(action="drop_after_body"))
        print(f"{'body':28} {'renderer':20} {'MB':>8} {'s':>8} {'MB/s':>8} {'peak MiB':>9} "
              f"{'ratio':>6} same text")
        cases = [("matrix", int(n), f"DA2 matrix {int(n):,}^2") for n in args.sizes.split(",")]
        cases.append(("poly", args.terms, f"DA2 poly {args.terms:,} terms"))
        for case, size, label in cases:
            rows, same = body_rows(server, case, size, args.json_max, args.repeat)
            reference = rows[0][1] if rows[0][0] == "json.dumps" else None
            for name, r, _ in rows:
                mb = r["bytes"] / 1e6
                ratio = f"{reference['seconds'] / r['seconds']:6.2f}" if reference else "     -"
                print(f"{label:28} {name:20} {mb:8.1f} {r['seconds']:8.3f} "
                      f"{mb / r['seconds']:8.1f} {r['peak_mib']:9.1f} {ratio} "
                      f"{'yes' if same else 'NO'}")

        configuration = {str(i): bool(i % 3 == 0) for i in range(args.variables)}
        solution = {"energy": -1.5, "frequency": 1, "configuration": configuration}
        big = {"status": "Done", "qubo_solution": {"result_status": True,
                                                   "solutions": [solution] * args.solutions}}
        small = {"status": "Done", "qubo_solution": {"result_status": True,
                                                     "solutions": [solution]}}
        text = json.dumps(big, separators=(",", ":"))
        for prefix, document in (("/big", text), ("/small", json.dumps(small))):
            server.script("GET", prefix + "/v1/healthcheck", Reply(200, b"{}"))
            server.script("POST", prefix + "/v1/qubo/solve", Reply(200, document))
        with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
            f.write(text)
            f.flush()
            reference = run(ANSWER_CHILD, "json", server.url, args.solutions, args.variables,
                            args.repeat, f.name)
            ours = run(ANSWER_CHILD, "tessary", server.url, args.solutions, args.variables,
                       args.repeat, f.name)
        label = f"answer {args.solutions} x {args.variables:,} ({len(text) / 1e6:.0f} MB)"
        print()
        print(f"{'answer':36} {'reader':28} {'s':>8} {'peak MiB':>9} {'ratio':>6}")
        for name, r in (("json.loads + decode", reference), ("tessary ParseResponse", ours)):
            print(f"{label:36} {name:28} {r['seconds']:8.3f} {r['peak_mib']:9.1f} "
                  f"{reference['seconds'] / r['seconds']:6.2f}")


if __name__ == "__main__":
    main()
