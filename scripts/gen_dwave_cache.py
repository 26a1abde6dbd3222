#!/usr/bin/env python3
"""Generates the built-in D-Wave working graphs and clique tables.

Writes src/embedding/data/dwave_cache.bin (zlib-compressed little-endian
uint32 words) and src/embedding/data/dwave_cache_info.hpp (its size and
CRC-32, which the loader checks). The build only reads these two committed
files; this script alone needs dwave-networkx and minorminer.

Blob layout (words):
  graph count, then per graph: qubit count Q, coupler count E, E pairs (a, b)
  table count, then per table: largest size M, then for k = 1..M and each of
  the k chains: pair count P and P pairs (a, b); a chain of one qubit q is the
  single pair (q, q), a longer chain lists the edges of a spanning tree.

Graphs, in order: DW_2000Q_6, DW_2000Q_VFYC_6, Advantage_system4.1,
Advantage_system6.1, Advantage2_prototype1.1. Tables: 2000Q (shared by both
2000Q graphs), Advantage_system4.1, Advantage_system6.1,
Advantage2_prototype1.1.
"""

import random
import struct
import sys
import zlib
from pathlib import Path

import dwave_networkx as dnx
import minorminer.busclique as busclique
import networkx as nx

OUT = Path(__file__).resolve().parent.parent / "src" / "embedding" / "data"


def reflect_columns(m):
    """Chimera C(m) column reflection on linear labels."""
    coords = dnx.chimera_coordinates(m)

    def f(q):
        i, j, u, k = coords.linear_to_chimera(q)
        return coords.chimera_to_linear((i, m - 1 - j, u, k))

    return f


def busclique_table(graph, largest, relabel=lambda q: q):
    """Clique embeddings of sizes 1..largest (chains as qubit lists)."""
    table = []
    for k in range(1, largest + 1):
        emb = busclique.find_clique_embedding(k, graph)
        if len(emb) != k:
            raise SystemExit(f"busclique found no K{k}")
        table.append([[relabel(q) for q in emb[i]] for i in range(k)])
    return table


def tree_pairs(graph, chain):
    """Breadth-first spanning tree of the chain inside `graph`, from its first qubit."""
    if len(chain) == 1:
        return [(chain[0], chain[0])]
    members = set(chain)
    seen, queue, pairs = {chain[0]}, [chain[0]], []
    while queue:
        a = queue.pop(0)
        for b in chain:
            if b not in seen and b in members and graph.has_edge(a, b):
                seen.add(b)
                queue.append(b)
                pairs.append((a, b))
    if len(seen) != len(members):
        raise SystemExit(f"chain {chain} is not connected")
    return pairs


def used_qubits(table):
    return {q for emb in table for chain in emb for q in chain}


def damage(graph, rng, qubits, couplers, protected_qubits, protected_edges=()):
    """Removes `qubits` qubits and then couplers until `couplers` remain; nothing
    protected is touched, and removed qubits are not adjacent to each other."""
    g = graph.copy()
    candidates = sorted(set(g.nodes) - protected_qubits)
    rng.shuffle(candidates)
    removed = []
    for q in candidates:
        if len(removed) == qubits:
            break
        if any(g.has_edge(q, r) for r in removed):
            continue
        removed.append(q)
    g.remove_nodes_from(removed)
    protected_edges = {tuple(sorted(e)) for e in protected_edges}
    edges = sorted(tuple(sorted(e)) for e in g.edges
                   if not (e[0] in protected_qubits and e[1] in protected_qubits)
                   and tuple(sorted(e)) not in protected_edges)
    rng.shuffle(edges)
    excess = g.number_of_edges() - couplers
    if excess < 0:
        raise SystemExit("too many couplers removed with the qubits")
    g.remove_edges_from(edges[:excess])
    return g


def check(name, graph, table, num_qubits):
    for k, emb in enumerate(table, 1):
        assert len(emb) == k
        seen = set()
        for chain in emb:
            for q in chain:
                assert 0 <= q < num_qubits and q in graph and q not in seen, (name, k, q)
                seen.add(q)
            tree_pairs(graph, chain)
        for i in range(k):
            for j in range(i):
                assert any(graph.has_edge(a, b) for a in emb[i] for b in emb[j]), (name, k, i, j)


def encode_graph(words, graph, num_qubits):
    edges = sorted(tuple(sorted(e)) for e in graph.edges)
    words += [num_qubits, len(edges)]
    for a, b in edges:
        words += [a, b]


def encode_table(words, graph, table, overrides):
    words.append(len(table))
    for k, emb in enumerate(table, 1):
        for i, chain in enumerate(emb):
            pairs = overrides.get((k, i)) or tree_pairs(graph, chain)
            words.append(len(pairs))
            for a, b in pairs:
                words += [a, b]


def main():
    rng = random.Random(20240517)

    # ---- 2000Q: chimera C16, busclique reflected so that the K64 chain 0 is
    # the column-15 path quoted for it; sizes 1 to 3 are the quoted rows.
    full_c = dnx.chimera_graph(16)
    reflect = reflect_columns(16)
    q2000 = busclique_table(full_c, 64, reflect)
    q2000[0] = [[30]]
    q2000[1] = [[0], [4]]
    q2000[2] = [[0, 4], [5, 1], [6, 2]]
    path = [124, 120] + [120 + 128 * r for r in range(1, 16)]
    assert set(q2000[63][0]) == set(path)
    q2000[63][0] = path
    protected = used_qubits(q2000) | {0, 4, 5, 6, 7, 128}
    interior = {q for q in full_c if full_c.degree(q) == 6}
    dw6 = damage(full_c, rng, 7, 5974, protected | (set(full_c) - interior))
    vfyc = full_c
    overrides_2000q = {(64, 0): list(zip(path, path[1:]))}

    # ---- Advantage: pegasus P16, busclique on the working graph itself.
    full_p = dnx.pegasus_graph(16)
    quoted_p = {30, 2955, 2940, 45}
    adv = {}
    for name, dead, couplers, largest in (("Advantage_system4.1", 133 - 120, 40279, 177),
                                          ("Advantage_system6.1", 144 - 120, 40135, 176)):
        # The damage spares the qubits and couplers of the largest clique, so
        # that busclique still finds it on the working graph.
        spared = set().union(*busclique.find_clique_embedding(largest, full_p).values())
        g = damage(full_p, rng, dead, couplers, quoted_p | spared)
        table = busclique_table(g, largest)
        table[0] = [[30]]
        table[1] = [[2955], [2940]]
        table[2] = [[2955], [2940], [45]]
        adv[name] = (g, table)

    # ---- Advantage2 prototype: zephyr Z(4, 4) without the couplers 0-304 and
    # 0-328, so that qubit 0 keeps its quoted eight neighbours.
    full_z = dnx.zephyr_graph(4, 4)
    full_z.remove_edges_from([(0, 304), (0, 328)])
    keep0 = {(0, q) for q in full_z[0]}
    spared = set().union(*busclique.find_clique_embedding(52, full_z).values())
    z = damage(full_z, rng, 13, 4790, {0, 388, 37} | spared, keep0)
    ztable = busclique_table(z, 52)
    ztable[1] = [[388], [37]]

    graphs = [("DW_2000Q_6", dw6, 2048), ("DW_2000Q_VFYC_6", vfyc, 2048),
              ("Advantage_system4.1", adv["Advantage_system4.1"][0], 5760),
              ("Advantage_system6.1", adv["Advantage_system6.1"][0], 5760),
              ("Advantage2_prototype1.1", z, 576)]
    for name, g, nq in graphs:
        print(name, nq, g.number_of_edges(), nq - g.number_of_nodes(), file=sys.stderr)
    check("DW_2000Q_6", dw6, q2000, 2048)
    check("DW_2000Q_VFYC_6", vfyc, q2000, 2048)
    for name, (g, t) in adv.items():
        check(name, g, t, 5760)
    check("Advantage2_prototype1.1", z, ztable, 576)
    assert sorted(dw6[0]) == [4, 5, 6, 7, 128]
    assert sorted(z[0]) == sorted([288, 1, 320, 344, 4, 296, 336, 312])
    for name, t in (("2000Q", q2000), ("4.1", adv["Advantage_system4.1"][1]),
                    ("6.1", adv["Advantage_system6.1"][1]), ("Adv2", ztable)):
        print(name, len(t), max(len(c) for c in t[-1]), file=sys.stderr)

    words = [len(graphs)]
    for _, g, nq in graphs:
        encode_graph(words, g, nq)
    words.append(4)
    encode_table(words, dw6, q2000, overrides_2000q)
    encode_table(words, adv["Advantage_system4.1"][0], adv["Advantage_system4.1"][1], {})
    encode_table(words, adv["Advantage_system6.1"][0], adv["Advantage_system6.1"][1], {})
    encode_table(words, z, ztable, {})

    raw = struct.pack(f"<{len(words)}I", *words)
    blob = zlib.compress(raw, 9)
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "dwave_cache.bin").write_bytes(blob)
    (OUT / "dwave_cache_info.hpp").write_text(
        "#pragma once\n// Generated by scripts/gen_dwave_cache.py; do not edit.\n\n"
        "#include <cstdint>\n\nnamespace libsorn::minor_embedding::cache_blob {\n\n"
        f"inline constexpr std::uint32_t kCompressedBytes = {len(blob)}u;\n"
        f"inline constexpr std::uint32_t kRawBytes = {len(raw)}u;\n"
        f"inline constexpr std::uint32_t kCrc32 = 0x{zlib.crc32(blob):08x}u;\n\n"
        "}  // namespace libsorn::minor_embedding::cache_blob\n")
    print(f"{len(raw)} bytes, {len(blob)} compressed", file=sys.stderr)


if __name__ == "__main__":
    main()
