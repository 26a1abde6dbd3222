"""The result pipeline of `Solver.solve`: tessary against NumPy, in one run.

A local stand-in service (tests/standin.py, in its own process so that it
does not compete for this interpreter's lock) answers one solve of an objective
over n variables (n linear terms and n - 1 products of neighbours) with m
solutions, either all distinct or all equal. Timed:

- client: `VantrellClient.solve` alone (request, transfer, parse);
- solver: `Solver.solve` with the default settings (the same request, then
  the logical result, the mapping back to the user's variables, the energies,
  the feasibility test, deduplication, filtering and sorting);
- pipeline = solver - client, printed as solutions per second;
- numpy: the same result steps on the client's answer with NumPy (values as
  an m x n array, energies by matrix products, duplicates with np.unique,
  a stable sort), from the client's values already in an array.

All-equal answers show that merging duplicates is not quadratic in the number
of solutions. Ratios are numpy / pipeline (above 1: tessary is faster). Nothing
here asserts anything about time.

Usage: python bench/bench_solver.py [m ...] [--n N]   (default: m = 1000 10000, n = 10000)
"""

import argparse
import gc
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

import tessary as ts
from tessary.client import VantrellClient

STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "standin.py")

try:
    import numpy as np
except ImportError:  # pragma: no cover - the peer is optional
    np = None


def objective(n):
    f = ts.BinaryPoly()
    for i in range(n):
        f += ts.BinaryPoly(((i,), 1.0))
    for i in range(n - 1):
        f += ts.BinaryPoly(((i, i + 1), -2.0))
    return f


def reply_body(m, n, distinct):
    """{"spins": m rows of n values, "energies": m zeros}: row k is all ones
    with a zero at position k (distinct) or all ones (equal)."""
    base = b",".join([b"1"] * n)
    rows = []
    for k in range(m):
        if distinct:
            at = 2 * (k % n)
            rows.append(b"[" + base[:at] + b"0" + base[at + 1:] + b"]")
        else:
            rows.append(b"[" + base + b"]")
    return (b'{"spins":[' + b",".join(rows) + b'],"energies":[' +
            b",".join([b"0"] * m) + b"]}")


REPEATS = 3


def timed(func):
    """Best of REPEATS runs, and the last result."""
    best, result = float("inf"), None
    for _ in range(REPEATS):
        result = None
        gc.collect()
        start = time.perf_counter()
        result = func()
        best = min(best, time.perf_counter() - start)
    return best, result


def numpy_pipeline(values):
    x = np.asarray(values, dtype=np.int8)  # conversion from lists not timed
    gc.collect()
    start = time.perf_counter()
    linear = x.sum(axis=1, dtype=np.int64).astype(np.float64)
    pairs = (x[:, :-1].astype(np.int64) * x[:, 1:]).sum(axis=1)
    energies = linear - 2.0 * pairs
    keyed = np.concatenate([x.astype(np.float64), energies[:, None]], axis=1)
    unique, counts = np.unique(keyed, axis=0, return_counts=True)
    order = np.argsort(unique[:, -1], kind="stable")
    _ = unique[order], counts[order]
    return time.perf_counter() - start


class StandInProcess:
    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        port_file = os.path.join(self.folder.name, "port")
        self.process = subprocess.Popen(
            [sys.executable, STANDIN, "--port-file", port_file, "--watch-stdin",
             "--max-lifetime", "3600"], stdin=subprocess.PIPE)
        for _ in range(300):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        with open(port_file) as f:
            self.url = f"http://127.0.0.1:{int(f.read())}"

    def script(self, method, path, body):
        route = {"method": method, "path": path, "replies": [{"status": 200, "body": body}]}
        request = urllib.request.Request(self.url + "/__standin/script",
                                         data=json.dumps(route).encode(), method="POST")
        urllib.request.urlopen(request).read()

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)
        self.folder.cleanup()


def run(m, n, distinct, server, f):
    server.script("GET", "/health", '{"status":"ok"}')
    server.script("POST", "/solve", reply_body(m, n, distinct).decode())
    client = VantrellClient(url=server.url)
    client.compression = False
    t_client, client_result = timed(lambda: client.solve(f))
    solver = ts.Solver(client)
    t_solver, result = timed(lambda: solver.solve(f))
    assert len(result) == (m if distinct else 1), len(result)
    pipeline = t_solver - t_client
    rate = f"{m / pipeline:12.0f}" if pipeline > 0 else "   below noise"
    line = (f"m={m:>6} n={n:>6} {'distinct' if distinct else 'equal':>8}: "
            f"client {t_client:7.3f} s  solver {t_solver:7.3f} s  "
            f"pipeline {pipeline:7.3f} s = {rate} solutions/s")
    if np is not None:
        values = [sol.values for sol in client_result]
        t_numpy = numpy_pipeline(values)
        ratio = f"{t_numpy / pipeline:6.2f}" if pipeline > 0 else "   n/a"
        line += f"  numpy {t_numpy:7.3f} s  ratio {ratio}"
    print(line, flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("m", nargs="*", type=int, default=[1000, 10000])
    parser.add_argument("--n", type=int, default=10000)
    args = parser.parse_args(argv)
    if any(m > args.n for m in args.m):
        parser.error("distinct answers need m <= n")
    f = objective(args.n)
    server = StandInProcess()
    try:
        for m in args.m:
            for distinct in (True, False):
                run(m, args.n, distinct, server, f)
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
