"""Request bodies and replies of NECClient and ABSClient against Python peers.

- NEC body: a BinaryMatrix whose upper triangle holds the given number of
  terms, rendered as the NEC JSON body by a real solve (the stand-in drops the
  connection before reading the body), against json.dumps of the same term
  triples.
- NEC reply: a solve of 300,000 linear terms whose answer reports 300,000
  spins (request rendering, transfer and reading included), against
  json.loads of the same answer text.
- ABS text: a BinaryIntMatrix of n x n (n (n + 1) / 2 values), turned into
  the integer triangle text, dumped and copied into the multipart upload (the
  stand-in drops the upload), against writing the same triangle from NumPy
  with str and join.

Prints MB, seconds, MB/s, the peak memory added (resident set, Linux) and the
ratio peer time / tessary time (above 1: tessary is faster). Every
measurement runs in a fresh process, so that its peak memory is its own.

    PYTHONPATH=<dir of the tessary module> python3 bench/bench_clients.py \\
        [--nec-terms 1000000 10000000] [--abs-sizes 4096 16384] [--spins 300000]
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
import json, os, sys, time
import numpy as np
case, mode, url, size, dump = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
rng = np.random.default_rng(7)

from peak import extra_peak_mib, reset_peak, status_kib

def report(run, size_of):
    start = reset_peak()
    began = time.perf_counter()
    result = run()
    seconds = time.perf_counter() - began
    peak = extra_peak_mib(start)
    print(json.dumps({"bytes": size_of(result), "seconds": seconds, "peak_mib": peak}))

def triangle_side(terms):
    n = 1
    while n * (n + 1) // 2 < terms:
        n += 1
    return n

if case == "nec-body":
    n = triangle_side(size)
    cells = np.triu(rng.uniform(-10, 10, (n, n)))
    if mode == "peer":
        names = [str(i) for i in range(n)]
        triples = [[names[i], names[j], float(cells[i, j])] for i in range(n) for j in range(i, n)]
        del cells
        report(lambda: json.dumps({"qubo_param": triples, "solve_param": {"offset": 0.0}},
                                  separators=(",", ":")), len)
        sys.exit(0)
    import tessary as ts
    from tessary.client import NECClient
    matrix = ts.BinaryMatrix(cells)
    del cells
    client = NECClient()
    client.url = url
    client.write_request_data = dump
    def solve():
        try:
            client.solve(matrix)
        except RuntimeError:
            pass  # the stand-in drops the body
    report(solve, lambda _: os.path.getsize(dump))
elif case == "nec-reply":
    with open(dump) as reply_file:
        text = reply_file.read()
    if mode == "peer":
        report(lambda: json.loads(text), lambda _: len(text))
        sys.exit(0)
    import tessary as ts
    from tessary.client import NECClient
    poly = ts.BinaryPoly({(i,): 1.0 for i in range(size)})
    client = NECClient()
    client.url = url
    def solve():
        result = client.solve(poly)
        assert len(result[0].values) == size
    report(solve, lambda _: len(text))
else:  # abs-text
    cells = np.triu(rng.integers(-9, 10, (size, size), dtype=np.int32))
    if mode == "peer":
        def write():
            lines = [f"{size},16"]
            lines.extend(",".join(map(str, cells[i, i:].tolist())) for i in range(size))
            return "\n".join(lines) + "\n"
        report(write, len)
        sys.exit(0)
    import tessary as ts
    from tessary.client import ABSClient
    matrix = ts.BinaryIntMatrix(cells)
    del cells
    client = ABSClient(url=url)
    client.write_request_data = dump
    def solve():
        try:
            client.solve(matrix)
        except RuntimeError:
            pass  # the stand-in drops the upload
    report(solve, lambda _: os.path.getsize(dump))
'''


def measure(case, mode, url, size, dump):
    code = f"import sys; sys.path.insert(0, {HERE!r})\n" + CHILD  # for peak
    run = subprocess.run([sys.executable, "-c", code, case, mode, url, str(size), dump],
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"{case} / {mode} failed:\n{run.stderr}")
    return json.loads(run.stdout.strip().splitlines()[-1])


def reply_text(spins):
    return json.dumps({"result": [{"spin": {str(i): i % 2 for i in range(spins)},
                                   "energy": -1.0, "constraint": True, "time": 0.5}],
                       "timing": {"execution_time": 1.0, "total_time": 2.0}},
                      separators=(",", ":"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--nec-terms", type=int, nargs="*", default=[1_000_000, 10_000_000])
    parser.add_argument("--spins", type=int, default=300_000)
    parser.add_argument("--abs-sizes", type=int, nargs="*", default=[4096, 16384])
    args = parser.parse_args()

    with StandIn() as server, tempfile.TemporaryDirectory() as folder:
        dump = os.path.join(folder, "dump")
        reply = reply_text(args.spins)
        server.script("POST", "/drop/solve", Reply(action="drop_before_body"))
        server.script("POST", "/reply/solve", Reply(200, reply))
        server.script("GET", "/v1", Reply(200, b"{}"))
        server.script("POST", "/solver/upload.cgi", Reply(action="drop_before_body"))
        cases = [("nec-body", terms, server.url + "/drop", f"NEC body, {terms:,} terms",
                  "json.dumps") for terms in args.nec_terms]
        cases.append(("nec-reply", args.spins, server.url + "/reply",
                      f"NEC reply, {args.spins:,} spins", "json.loads"))
        cases += [("abs-text", n, server.url, f"ABS text, n = {n:,}", "NumPy + join")
                  for n in args.abs_sizes]
        print(f"{'case':28} {'by':14} {'MB':>8} {'s':>8} {'MB/s':>8} {'peak MiB':>9} {'ratio':>7}")
        for case, size, url, label, peer in cases:
            if case == "nec-reply":
                with open(dump, "w") as reply_file:
                    reply_file.write(reply)
            reference = measure(case, "peer", url, size, dump)
            ours = measure(case, "tessary", url, size, dump)
            for name, r in ((peer, reference), ("tessary", ours)):
                mb = r["bytes"] / 1e6
                ratio = reference["seconds"] / r["seconds"]
                print(f"{label:28} {name:14} {mb:8.1f} {r['seconds']:8.3f} "
                      f"{mb / r['seconds']:8.1f} {r['peak_mib']:9.1f} {ratio:7.2f}", flush=True)


if __name__ == "__main__":
    main()
