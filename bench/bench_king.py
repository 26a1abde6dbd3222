"""Hitachi path: the King-graph layout search, the direct layout, and the
request body and reply against Python's json.

Every case runs in a child process against the test stand-in service on
127.0.0.1 (tests/standin.py), which answers every solve at once; the peak is
the child's maximum resident set. The search is reached as a user reaches
it, through Solver.solve with a HitachiClient and the default
embedding_time_limit of 1000 ms, so "solve" includes building the model,
the search, the physical problem, the request and the decoding. When the
search ends with edges unrealised the solve fails with their count, which
gives the share realised.

Usage: python bench/bench_king.py [--quick]
"""

import json
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

CHILD_HEAD = r'''
import json, math, re, resource, sys, time
sys.path.insert(0, {tests!r})
from standin import Reply, StandIn
import tessary as ts
from tessary.client import HitachiClient

def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

def graph_edges(kind, n):
    if kind == "ring":
        return [(i, (i + 1) % n) for i in range(n)]
    if kind == "random3":
        import random
        rng = random.Random(n)
        edges = set()
        while len(edges) < 3 * n // 2:
            a, b = rng.randrange(n), rng.randrange(n)
            if a != b:
                edges.add((min(a, b), max(a, b)))
        return sorted(edges)
    if kind == "grid":
        w = math.isqrt(n - 1) + 1
        return [(i, i + 1) for i in range(n - 1) if (i + 1) % w] + [(i, i + w) for i in range(n - w)]
    if kind == "complete":
        return [(i, j) for i in range(n) for j in range(i + 1, n)]
    raise ValueError(kind)
'''

SEARCH = CHILD_HEAD + r'''
kind, n = {kind!r}, {n}
poly = ts.BinaryPoly({{**{{e: 1.0 for e in graph_edges(kind, n)}}, **{{(i,): -1.0 for i in range(n)}}}})
with StandIn() as server:
    server.script("POST", "/api/v2/solve", Reply(200, json.dumps({{"result": {{"energies": [0.0], "spins": [[[0, 0, -1]]]}}}})))
    solver = ts.Solver(HitachiClient(token="t", url=server.url + "/api/v2"))
    t = time.perf_counter()
    try:
        solver.solve(poly)
        share = 1.0
    except RuntimeError as error:
        realised, total = map(int, re.search(r"(\d+) of (\d+)", str(error)).groups())
        share = realised / total
    elapsed = time.perf_counter() - t
print(json.dumps({{"time": elapsed, "share": share, "peak_mb": peak_mb()}}))
'''

MINORMINER = CHILD_HEAD + r'''
import networkx as nx, minorminer
n = {n}
king = nx.Graph()
for r in range(512):
    for c in range(512):
        v = r * 512 + c
        for dr, dc in ((0, 1), (1, -1), (1, 0), (1, 1)):
            rr, cc = r + dr, c + dc
            if 0 <= rr < 512 and 0 <= cc < 512:
                king.add_edge(v, rr * 512 + cc)
t = time.perf_counter()
found = minorminer.find_embedding(graph_edges("ring", n), king, timeout=1)
elapsed = time.perf_counter() - t
print(json.dumps({{"time": elapsed, "share": 1.0 if found else 0.0, "peak_mb": peak_mb()}}))
'''

BODY = CHILD_HEAD + r'''
couplers, reads = {couplers}, {records}
side = 512
terms = {{}}
i = 0
while len(terms) < couplers:
    a = i % (side * side)
    # The four King edges below and right of a: at most 1,045,506 in all.
    for b in (a + 1, a + side - 1, a + side, a + side + 1):
        if len(terms) < couplers and b < side * side and abs(b % side - a % side) <= 1:
            terms[(a, b)] = 0.5
    i += 1
poly = ts.IsingPoly(terms)
records = [[k // side, k % side, 1] for k in range(reads)]
reply = json.dumps({{"result": {{"energies": [0.0], "spins": [records]}}}})
model = [[a // side, a % side, b // side, b % side, c] for (a, b), c in terms.items()]
t = time.perf_counter(); text = json.dumps({{"type": 4, "parameters": {{}}, "outputs": {{}}, "model": model}}, separators=(",", ":")); dumps = time.perf_counter() - t
t = time.perf_counter(); json.loads(reply); loads = time.perf_counter() - t
with StandIn() as server:
    server.script("POST", "/api/v2/solve", Reply(200, reply))
    client = HitachiClient(token="t", url=server.url + "/api/v2")
    t = time.perf_counter(); result = client.solve(poly); solve = time.perf_counter() - t
    assert len(result[0].values) == reads
print(json.dumps({{"solve": solve, "dumps": dumps, "loads": loads, "body_mb": len(text) / 1e6,
                  "reply_mb": len(reply) / 1e6, "peak_mb": peak_mb()}}))
'''


def child(code):
    out = subprocess.run([sys.executable, "-W", "ignore", "-c", code], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(out.stderr[-3000:])
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    quick = "--quick" in sys.argv
    tests = str(ROOT / "tests")
    sizes = [513, 1024] if quick else [513, 1024, 4096, 32768, 262144]
    print("search (Solver.solve, embedding_time_limit 1000 ms)")
    print(f"{'graph':<10}{'n':>8}{'solve s':>10}{'realised':>10}{'peak MB':>10}")
    for kind in ("ring", "random3", "grid"):
        for n in sizes:
            r = child(SEARCH.format(tests=tests, kind=kind, n=n))
            print(f"{kind:<10}{n:>8}{r['time']:>10.2f}{r['share']:>10.1%}{r['peak_mb']:>10.0f}")
    print("\ndirect layout and large embedded solves")
    for kind, n in (("complete", 512), ("ring", 10000), ("ring", 65536)):
        r = child(SEARCH.format(tests=tests, kind=kind, n=n))
        print(f"{kind:<10}{n:>8}{r['time']:>10.2f}{r['share']:>10.1%}{r['peak_mb']:>10.0f}")
    if not quick:
        r = child(MINORMINER.format(tests=tests, n=513))
        print(f"\nminorminer.find_embedding, ring of 513 into the King graph, timeout=1: "
              f"{r['time']:.1f} s, {'found' if r['share'] else 'nothing found'}, peak {r['peak_mb']:.0f} MB")
    couplers, records = (10 ** 5, 26214) if quick else (10 ** 6, 262144)
    r = child(BODY.format(tests=tests, couplers=couplers, records=records))
    print(f"\nbody of {couplers} couplers ({r['body_mb']:.1f} MB) and a reply of {records} spin records "
          f"({r['reply_mb']:.1f} MB): client.solve {r['solve']:.2f} s (body, request and reply) "
          f"against json.dumps {r['dumps']:.2f} s + json.loads {r['loads']:.2f} s; peak {r['peak_mb']:.0f} MB")


if __name__ == "__main__":
    main()
