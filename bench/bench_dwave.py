"""D-Wave path: embedding from the built-in tables against the vendor's
clique search, and reading a large sample set.

1. Embedding: a Solver solve of a complete model (every pair of n variables)
   on a cached solver (n = 64 on DW_2000Q_6, 177 on Advantage_system4.1)
   against the same solve on a solver name the tables do not know, so that
   the embedding runs through minorminer's busclique and networkx on the
   very same working graph (read from the committed tables). The sampler is
   replaced by a stub that answers at once; "cold" is busclique's first call
   on the graph (it keeps a cache on disk), "warm" a later one.
2. Reading: one client solve whose stub sampler returns 10^4 reads of 5760
   variables; time and peak against dimod's own `record.sample` array.

Every measurement runs in a child process; the peak is its maximum resident
set. Usage: python bench/bench_dwave.py
"""

import json
import os
import resource
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

BLOB = Path(__file__).resolve().parent.parent / "src" / "embedding" / "data" / "dwave_cache.bin"
GRAPH_ORDER = ["DW_2000Q_6", "DW_2000Q_VFYC_6", "Advantage_system4.1", "Advantage_system6.1",
               "Advantage2_prototype1.1"]


def cached_graph(name):
    raw = zlib.decompress(BLOB.read_bytes())
    words = struct.unpack(f"<{len(raw) // 4}I", raw)
    at = 1
    for graph in GRAPH_ORDER:
        qubits, couplers = words[at], words[at + 1]
        edges = words[at + 2: at + 2 + 2 * couplers]
        at += 2 + 2 * couplers
        if graph == name:
            return qubits, list(zip(edges[0::2], edges[1::2]))
    raise KeyError(name)


STUB = r'''
import types, dimod, dwave.system, dwave.system.samplers, dwave.cloud
class Sampler:
    graph = None
    answer = None
    def __init__(self, **kw):
        self.solver = types.SimpleNamespace(id=kw.get("solver"))
        self.parameters = {"chains": []}
    def sample_qubo(self, Q, **kw):
        if Sampler.answer is not None:
            return Sampler.answer
        labels = sorted({i for key in Q for i in key})
        return dimod.SampleSet.from_samples([{v: 0 for v in labels}], "BINARY", energy=[0.0])
    def to_networkx_graph(self):
        return Sampler.graph
class Cloud:
    qubits = 0
    def __init__(self, **kw): pass
    def get_solver(self): return types.SimpleNamespace(num_qubits=Cloud.qubits)
for m in (dwave.system, dwave.system.samplers):
    m.DWaveSampler = Sampler
dwave.cloud.Client = Cloud
'''


def child(code, data=None):
    out = subprocess.run([sys.executable, "-W", "ignore", "-c", STUB + code], input=json.dumps(data),
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(out.stderr[-2000:])
    return json.loads(out.stdout.strip().splitlines()[-1])


EMBED = r'''
import json, resource, sys, time, dwave_networkx as dnx
import tessary as ts
from tessary.client.ocean import DWaveSamplerClient
n, name, runs = {n}, {name!r}, {runs}
qubits, edges = json.load(sys.stdin)
# The topology's own graph (busclique reads its attributes), cut down to the
# working graph of the tables.
g = dnx.chimera_graph(16) if qubits == 2048 else dnx.pegasus_graph(16)
keep = {{tuple(sorted(e)) for e in edges}}
g.remove_edges_from([e for e in list(g.edges) if tuple(sorted(e)) not in keep])
g.remove_nodes_from([v for v in list(g.nodes) if g.degree(v) == 0])
assert g.number_of_edges() == len(edges)
Sampler.graph, Cloud.qubits = g, qubits
gen = ts.BinarySymbolGenerator(); x = gen.array(n)
model = ts.BinaryQuadraticModel(sum((x[i] * x[j] for i in range(n) for j in range(i + 1, n)), ts.BinaryPoly()))
times = []
for _ in range(runs):
    solver = ts.Solver(DWaveSamplerClient(token="t", solver=name))
    t = time.perf_counter(); solver.solve(model); times.append(time.perf_counter() - t)
print(json.dumps({{"times": times, "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}}))
'''

READ = r'''
import json, resource, time, numpy as np, dimod
reads, n = 10000, 5760
rng = np.random.default_rng(1)
samples = rng.integers(0, 2, size=(reads, n), dtype=np.int8)
answer = dimod.SampleSet.from_samples((samples, list(range(n))), "BINARY", energy=np.zeros(reads))
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
if {tessary}:
    import tessary as ts
    from tessary.client.ocean import DWaveSamplerClient
    Sampler.answer = answer
    poly = ts.BinaryPoly({{(i,): 1.0 for i in range(n)}})
    client = DWaveSamplerClient(token="t", solver="x")
    t = time.perf_counter(); result = client.solve(poly); elapsed = time.perf_counter() - t
    assert len(result) == reads and len(result[0].values) == n
else:
    t = time.perf_counter(); array = answer.record.sample; total = int(array.sum()); elapsed = time.perf_counter() - t
print(json.dumps({{"time": elapsed, "base_mb": base, "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}}))
'''


def main():
    print("embedding a complete model (Solver.solve with an instant stub sampler)")
    print(f"{'solver':<22}{'n':>5}{'cached ms':>12}{'busclique cold ms':>20}{'warm ms':>10}{'ratio warm':>12}")
    for name, n in (("DW_2000Q_6", 64), ("Advantage_system4.1", 177)):
        qubits, edges = cached_graph(name)
        graph = [qubits, edges]
        cached = child(EMBED.format(n=n, name=name, runs=5), graph)
        search = child(EMBED.format(n=n, name=name + "-uncached", runs=3), graph)
        c = min(cached["times"]) * 1e3
        cold, warm = search["times"][0] * 1e3, min(search["times"][1:]) * 1e3
        print(f"{name:<22}{n:>5}{c:>12.1f}{cold:>20.1f}{warm:>10.1f}{warm / c:>12.1f}")

    print("\nreading 10^4 reads x 5760 variables")
    ours = child(READ.format(tessary=True))
    theirs = child(READ.format(tessary=False))
    for label, r in (("tessary client.solve", ours), ("dimod record.sample", theirs)):
        print(f"{label:<24} {r['time'] * 1e3:10.1f} ms   peak {r['peak_mb']:8.1f} MB "
              f"(+{r['peak_mb'] - r['base_mb']:.1f} MB over the sample set)")


if __name__ == "__main__":
    main()
