"""Matrix-market problem texts and answer parsing of ToshibaClient.

Problem texts: a 10^6-term BinaryPoly and upper triangles of size n at two
densities, written by the client's direct writer (one pass over the stored
triangle or the term map), beside the dense route (dense copy, transpose,
compressed rows, "%f" values; NumPy and SciPy, n up to 10000) and beside
scipy.io.mmwrite of the same triangle. Answers: 1000 solutions of 10^4
variables and 100 of 10^5, read by the client beside json.loads.

The client runs a real solve against the local stand-in (tests/standin.py on
127.0.0.1): for problem texts the stand-in answers the health check and drops
the upload before reading it, so the solve ends right after writing; for
answers it sends the answer at once. The cost of that exchange, measured
with a one-term problem in the same process, is subtracted. Every
measurement runs in a fresh process so that its peak memory (resident set,
Linux) is its own.

    PYTHONPATH=<dir of the tessary module> python3 bench/bench_sbm.py \\
        [--terms 1000000] [--sizes 5000,10000,20000] [--dense-max 10000] [--repeat 3]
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

# The children find peak.py through this.
os.environ["TESSARY_BENCH_DIR"] = HERE

CHILD = r'''
import io, json, os, random, sys, time
case, mode, url, size, density, repeat, dump = sys.argv[1:8]
size, density, repeat = int(size), float(density), int(repeat)

sys.path.insert(0, os.environ["TESSARY_BENCH_DIR"])
from peak import extra_peak_mib, reset_peak, status_kib
from peak import best as best_of
best = lambda run: best_of(run, repeat)

def report(seconds, peak_start, size_bytes):
    print(json.dumps({"seconds": seconds, "peak_mib": extra_peak_mib(peak_start),
                      "bytes": size_bytes}))

import numpy as np
rng = np.random.default_rng(7)

def triangle():
    cells = np.zeros((size, size))
    mask = np.triu(rng.random((size, size)) < density)
    cells[mask] = rng.uniform(-10, 10, int(mask.sum()))
    return cells

if case == "answer":
    rows, variables = size, int(density)
    body = json.dumps({"result": [0] * variables, "value": -1.0,
                       "others": [{"result": rng.integers(0, 2, variables).tolist(), "value": float(k)}
                                  for k in range(rows - 1)]}).encode()
    if mode == "json":
        start = reset_peak()
        json.loads(body)
        peak = extra_peak_mib(start)
        print(json.dumps({"seconds": best(lambda: json.loads(body)), "peak_mib": peak,
                          "bytes": len(body)}))
        sys.exit(0)

if case == "poly":
    n = 1
    while n * (n + 1) // 2 < size:
        n += 1
    r = random.Random(7)
    terms = {}
    for i in range(n):
        terms[(i,)] = r.uniform(-10, 10)
        for j in range(i + 1, n):
            if len(terms) == size:
                break
            terms[(i, j)] = r.uniform(-10, 10)
        if len(terms) == size:
            break
elif case == "matrix":
    cells = triangle()

if mode == "dense":
    import scipy.sparse as sp
    def dense_route():
        dense = np.triu(cells)                 # the dense copy of the triangle
        transposed = np.ascontiguousarray(dense.T)
        csr = sp.csr_matrix(transposed)
        coo = csr.tocoo()
        out = io.StringIO()
        out.write("%%MatrixMarket matrix coordinate real symmetric\n")
        out.write(f"{size} {size} {csr.nnz}")
        for r, c, v in zip(coo.row.tolist(), coo.col.tolist(), coo.data.tolist()):
            out.write(f"\n{r + 1} {c + 1} {v:f}")
        return out.getvalue()
    start = reset_peak()
    text = dense_route()
    peak_start = start
    report(best(dense_route), peak_start, len(text))
    sys.exit(0)

if mode == "mmwrite":
    import scipy.io
    import scipy.sparse as sp
    lower = sp.coo_matrix(np.tril(cells.T))
    def write():
        out = io.BytesIO()
        scipy.io.mmwrite(out, lower, symmetry="symmetric")
        return out.getvalue()
    start = reset_peak()
    text = write()
    report(best(write), start, len(text))
    sys.exit(0)

import tessary as ts
from tessary.client import ToshibaClient, ToshibaClientQapData, ToshibaClientTspData
client = ToshibaClient(url=url)

def solve(p, *args):
    try:
        return client.solve(p, *args)
    except RuntimeError:
        pass  # the stand-in drops the upload

if case == "answer":
    # "tsp" answers the large answer, "qap" an empty one.
    problem, tiny = ToshibaClientTspData("answer"), ToshibaClientQapData("tiny")
elif case == "poly":
    problem, tiny = ts.BinaryPoly(terms), ts.BinaryPoly({(0,): 1.0})
    del terms
else:
    problem, tiny = ts.BinaryMatrix(cells), ts.BinaryMatrix(np.ones((1, 1)))
    del cells

if case != "answer":
    client.write_request_data = dump
start = reset_peak()
solve(problem)
peak_start = start
size_bytes = os.path.getsize(dump) if case != "answer" else len(body)
peak = extra_peak_mib(start)
client.write_request_data = ""
overhead = best(lambda: solve(tiny))
seconds = max(best(lambda: solve(problem)) - overhead, 1e-9)
print(json.dumps({"seconds": seconds, "peak_mib": peak, "bytes": size_bytes}))
'''


def measure(case, mode, url, size, density, repeat, child=CHILD):
    """Runs `child` in a fresh process and returns the JSON it printed last."""
    with tempfile.NamedTemporaryFile(suffix=".dump") as dump:
        run = subprocess.run(
            [sys.executable, "-c", child, case, mode, url, str(size), str(density), str(repeat),
             dump.name],
            capture_output=True, text=True,
        )
    if run.returncode != 0:
        raise SystemExit(f"{case} / {mode} failed:\n{run.stderr}")
    return json.loads(run.stdout.strip().splitlines()[-1])


def answer_body(rows, variables):
    import random
    r = random.Random(7)
    return json.dumps({"result": [0] * variables, "value": -1.0,
                       "others": [{"result": [r.randint(0, 1) for _ in range(variables)],
                                   "value": float(k)} for k in range(rows - 1)]}).encode()


def print_rows(label, rows):
    reference = rows[0][1]["seconds"]
    for name, r in rows:
        print(f"{label:34} {name:26} {r['bytes'] / 1e6:8.1f} {r['seconds']:8.3f} "
              f"{r['peak_mib']:9.1f} {r['seconds'] / reference:7.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--terms", type=int, default=1_000_000)
    parser.add_argument("--sizes", default="5000,10000,20000")
    parser.add_argument("--densities", default="0.001,0.1")
    parser.add_argument("--dense-max", type=int, default=10000)
    parser.add_argument("--answers", default="1000x10000,100x100000")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    print(f"{'input':34} {'writer':26} {'MB':>8} {'s':>8} {'peak MiB':>9} {'t/direct':>7}")
    with StandIn() as server:
        server.script("GET", "/healthcheck", Reply(200, b""))
        server.script("POST", "/solver/ising", Reply(action="drop_before_body"))
        print_rows(f"BinaryPoly, {args.terms:,} terms",
                   [("direct", measure("poly", "tessary", server.url, args.terms, 0, args.repeat))])
        for n in (int(v) for v in args.sizes.split(",")):
            for density in (float(v) for v in args.densities.split(",")):
                rows = [("direct", measure("matrix", "tessary", server.url, n, density, args.repeat))]
                if n <= args.dense_max:
                    rows.append(("dense, transpose, sparse",
                                 measure("matrix", "dense", server.url, n, density, 1)))
                rows.append(("scipy.io.mmwrite", measure("matrix", "mmwrite", server.url, n, density, 1)))
                print_rows(f"triangle n={n:,}, {density:.1%}", rows)

    for answer in args.answers.split(","):
        rows, variables = (int(v) for v in answer.split("x"))
        with StandIn() as server:
            server.script("GET", "/healthcheck", Reply(200, b""))
            server.script("POST", "/solver/tsp", Reply(200, answer_body(rows, variables)))
            server.script("POST", "/solver/qap", Reply(200, b"{}"))
            results = [
                ("ToshibaClient", measure("answer", "tessary", server.url, rows, variables, args.repeat)),
                ("json.loads", measure("answer", "json", server.url, rows, variables, args.repeat))]
        print_rows(f"answer {rows:,} x {variables:,}", results)


if __name__ == "__main__":
    main()
