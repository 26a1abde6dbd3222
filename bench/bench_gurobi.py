"""GurobiClient: what a solve costs before the optimiser starts.

A Solver hands dense QUBO matrices (n = 2000 and 10000: 2.0 M and 50 M
quadratic terms) and a polynomial of 10^6 quadratic terms to the Gurobi
client, which runs against the fake library of the tests (tests/fake_gurobi.c,
compiled here; its optimisation returns at once). Measured: the time from the
Solver's solve call to the library's GRBoptimize call, and the peak resident
set above what the process held before the call, up to GRBoptimize and over
the whole solve (the Solver's own result making included). The peer is
NumPy building the same three arrays (first indices, second indices,
coefficients) with numpy.triu_indices from the same input. Every case runs in its own child
process.

    python3 bench/bench_gurobi.py            # full run
    python3 bench/bench_gurobi.py --quick    # n = 300 and 1000, 10^5 terms
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from gurobi_fake import build_fake  # noqa: E402

CHILD = r"""
import ctypes, json, sys, time
import numpy as np

kind, size, library, stamp = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
rng = np.random.default_rng(1)

def status_mib(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1]) / 1024
    raise KeyError(field)

def start_peak():
    # Free memory goes back to the system first, so that what the solve
    # allocates shows in the resident set; then the high-water mark starts
    # again from the resident set now.
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    return status_mib("VmRSS")

def peak_mib():
    return status_mib("VmHWM")

if kind.startswith("matrix"):
    dense = np.triu(rng.random((size, size)))
    n = size
else:
    # The smallest n whose upper triangle holds `size` pairs.
    n = int((1 + (1 + 8 * size) ** 0.5) / 2) + 1
    rows, cols = np.triu_indices(n, 1)
    rows, cols = rows[:size], cols[:size]
    values = rng.random(size)

if kind.endswith("numpy"):
    if kind.startswith("matrix"):
        before = start_peak()
        start = time.monotonic()
        r, c = np.triu_indices(n, 1)
        v = dense[r, c]
        r, c = r.astype(np.int32), c.astype(np.int32)
    else:
        square = np.zeros((n, n))
        square[rows, cols] = values
        before = start_peak()
        start = time.monotonic()
        r, c = np.triu_indices(n, 1)
        keep = square[r, c] != 0
        r, c, v = r[keep].astype(np.int32), c[keep].astype(np.int32), square[r, c][keep]
    seconds = time.monotonic() - start
    terms = len(v)
    at_call = peak_mib()
else:
    import tessary as ts
    from tessary.client import GurobiClient
    client = GurobiClient()
    client.gurobi_path = library
    client.version  # load the library outside the measurement
    if kind.startswith("matrix"):
        problem = (ts.BinaryMatrix(dense),)
        del dense
        terms = n * (n - 1) // 2
    else:
        problem = (ts.BinaryPoly({(int(i), int(j)): float(x)
                                  for i, j, x in zip(rows, cols, values)}),)
        terms = size
    before = start_peak()
    start = time.monotonic()
    ts.Solver(client).solve(*problem)
    called, hwm = open(stamp).read().split()
    seconds = float(called) - start
    at_call = int(hwm) / 1024
print(json.dumps({"seconds": seconds, "peak": at_call - before, "whole": peak_mib() - before,
                  "terms": terms}))
"""


def run(kind, size, library, stamp):
    env = dict(os.environ, FAKE_GUROBI_STAMP=stamp)
    env.pop("FAKE_GUROBI_LOG", None)
    env.pop("FAKE_GUROBI_SCRIPT", None)
    out = subprocess.run([sys.executable, "-c", CHILD, kind, str(size), library, stamp],
                         env=env, capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    cases = ([("matrix", 300), ("matrix", 1000), ("poly", 100_000)] if args.quick
             else [("matrix", 2000), ("matrix", 10000), ("poly", 1_000_000)])
    with tempfile.TemporaryDirectory() as directory:
        library = build_fake(directory)
        stamp = os.path.join(directory, "stamp")
        print("| case | terms | tessary: to GRBoptimize | tessary: peak above input, to "
              "GRBoptimize / whole solve | NumPy: arrays | NumPy: peak above input | "
              "time tessary / NumPy |")
        print("|---|---|---|---|---|---|---|")
        for kind, size in cases:
            ours = run(kind, size, library, stamp)
            peer = run(kind + "-numpy", size, library, stamp)
            label = f"dense matrix n = {size}" if kind == "matrix" else f"polynomial, {size} terms"
            print(f"| {label} | {ours['terms']} | {ours['seconds']:.3f} s "
                  f"| {ours['peak']:.0f} / {ours['whole']:.0f} MiB "
                  f"| {peer['seconds']:.3f} s | {peer['peak']:.0f} MiB "
                  f"| {ours['seconds'] / peer['seconds']:.2f} |", flush=True)


if __name__ == "__main__":
    main()
