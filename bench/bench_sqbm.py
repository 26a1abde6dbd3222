"""HDF5 problem files of ToshibaSQBM2Client beside h5py.

Bodies: dense matrices of size n, a CSR polynomial of 10^6 terms and a
"qplib" file with 10^4 constraint rows. The client builds each file as an
in-memory image (a real solve against the local stand-in, which drops the
upload before reading it; a one-term solve is subtracted). Beside it, h5py
writes the same NumPy arrays once into an in-memory file (core driver) and
once into a temporary file that is read back and removed, the two ways of
producing the bytes. Each measurement runs in a fresh process; the peak is
the resident set added by the step (goal: the body plus one copy).

    PYTHONPATH=<dir of the tessary module> python3 bench/bench_sqbm.py \\
        [--sizes 2000,5000,10000] [--terms 1000000] [--rows 10000] [--repeat 2]
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from bench_sbm import measure, print_rows  # noqa: E402  (also sets TESSARY_BENCH_DIR)
from standin import Reply, StandIn  # noqa: E402

CHILD = r'''
import io, json, os, sys, tempfile, time
case, mode, url, size, _, repeat, dump = sys.argv[1:8]
size, repeat = int(size), int(repeat)
import numpy as np
rng = np.random.default_rng(7)

sys.path.insert(0, os.environ["TESSARY_BENCH_DIR"])
from peak import extra_peak_mib, reset_peak, status_kib
from peak import best as best_of
best = lambda run: best_of(run, repeat)

# The arrays of each file, as the client writes them.
if case == "dense":
    cells = np.triu(rng.uniform(-10, 10, (size, size)))
    arrays = {"qubo/data": cells.astype(np.float32)}
elif case == "csr":
    n = 1
    while n * (n + 1) // 2 < 4 * size:  # density 1/4: CSR
        n += 1
    flat = np.sort(rng.choice(n * (n + 1) // 2, size, replace=False))
    rows = (np.sqrt(2 * flat + 0.25) - 0.5).astype(np.int64)  # triangle numbering
    rows[(rows + 1) * (rows + 2) // 2 <= flat] += 1
    cols = flat - rows * (rows + 1) // 2
    i, j = cols, rows  # (i <= j)
    order = np.lexsort((j, i))
    i, j = i[order], j[order]
    values = rng.uniform(-10, 10, size)
    indptr = np.zeros(n + 1, np.uint32)
    np.add.at(indptr, i + 1, 1)
    arrays = {"qubo/data": values.astype(np.float32), "qubo/indices": j.astype(np.uint32),
              "qubo/indptr": np.cumsum(indptr).astype(np.uint32)}
else:  # qplib: size rows of three variables each, sum == 1
    n = size + 2
    arrays = {"qubo/data": np.ones(n, np.float32), "qubo/indices": np.arange(n, dtype=np.uint32),
              "qubo/indptr": np.arange(n + 1, dtype=np.uint32),
              "linear/data": np.zeros(n, np.float32),
              "constraints/coeff/data": np.ones(3 * size, np.float32),
              "constraints/coeff/indices": (np.arange(size)[:, None] + np.arange(3)).ravel().astype(np.uint32),
              "constraints/coeff/indptr": np.arange(0, 3 * size + 1, 3, dtype=np.uint32),
              "constraints/lower/data": np.ones(size, np.float32),
              "constraints/upper/data": np.ones(size, np.float32)}

if mode in ("h5py-memory", "h5py-file"):
    import h5py
    def write(target):
        with h5py.File(target, "w") as f:
            for path, array in arrays.items():
                d = f.create_dataset(path, data=array)
                if path.endswith("/data"):
                    d.attrs["format"] = "dense" if array.ndim == 2 or "lower" in path or "upper" in path or "linear" in path else "csr"
    def run():
        if mode == "h5py-memory":
            buffer = io.BytesIO()
            write(buffer)
            return buffer.getvalue()
        fd, path = tempfile.mkstemp(suffix=".h5")
        os.close(fd)
        try:
            write(path)
            with open(path, "rb") as f:
                return f.read()
        finally:
            os.remove(path)
    start = reset_peak()
    body = run()
    peak = extra_peak_mib(start)
    print(json.dumps({"seconds": best(run), "peak_mib": peak, "bytes": len(body)}))
    sys.exit(0)

import tessary as ts
from tessary import constraint as cn
from tessary.client import ToshibaSQBM2Client
client = ToshibaSQBM2Client(url=url)
solver = ts.Solver(client)
tiny = ts.BinaryPoly({(0,): 1.0})
if case == "dense":
    problem = ts.BinaryMatrix(cells)
    solve = lambda: client.solve(problem)
elif case == "csr":
    problem = ts.BinaryPoly({(int(a), int(b)) if a != b else (int(a),): float(v)
                             for a, b, v in zip(i, j, values)})
    solve = lambda: client.solve(problem)
else:
    q = [ts.BinaryPoly({(k,): 1.0}) for k in range(n)]
    terms = cn.equal_to(q[0] + q[1] + q[2], 1) * 1.0
    for r in range(1, size):
        terms = terms + cn.equal_to(q[r] + q[r + 1] + q[r + 2], 1) * 1.0
    problem = ts.BinaryQuadraticModel(sum(q[1:], q[0]), terms)
    solve = lambda: solver.solve(problem)
del arrays

def attempt(f):
    try:
        f()
    except RuntimeError:
        pass  # the stand-in drops the upload

client.write_request_data = dump
if case == "qplib":
    solver.client.write_request_data = dump
start = reset_peak()
attempt(solve)
peak = extra_peak_mib(start)
size_bytes = os.path.getsize(dump)
client.write_request_data = ""
if case == "qplib":
    solver.client.write_request_data = ""
overhead = best(lambda: attempt(lambda: client.solve(tiny)))
seconds = max(best(lambda: attempt(solve)) - overhead, 1e-9)
print(json.dumps({"seconds": seconds, "peak_mib": peak, "bytes": size_bytes}))
'''


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="2000,5000,10000")
    parser.add_argument("--terms", type=int, default=1_000_000)
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=2)
    args = parser.parse_args()

    cases = [("dense", int(n), f"dense matrix n={int(n):,}") for n in args.sizes.split(",")]
    cases += [("csr", args.terms, f"CSR polynomial, {args.terms:,} terms"),
              ("qplib", args.rows, f"qplib, {args.rows:,} rows")]
    print(f"{'body':34} {'writer':26} {'MB':>8} {'s':>8} {'peak MiB':>9} {'t/client':>7}")
    with StandIn() as server:
        server.script("GET", "/healthcheck", Reply(200, b""))
        for kind in ("qubo", "qplib"):
            server.script("POST", "/solver/" + kind, Reply(action="drop_before_body"))
        for case, size, label in cases:
            rows = [(name, measure(case, mode, server.url, size, 0, args.repeat, CHILD))
                    for mode, name in (("tessary", "ToshibaSQBM2Client (memory)"),
                                       ("h5py-memory", "h5py, in-memory file"),
                                       ("h5py-file", "h5py, temporary file"))]
            print_rows(label, rows)


if __name__ == "__main__":
    main()
