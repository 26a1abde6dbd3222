"""Digital Annealer 3 and 4 request bodies and replies against Python's json module.

Bodies, rendered by a real solve on one core and on all cores:
- DA3 bodies of N terms over 10^5 variables ("poly");
- the DA4 body of the same problem, which lists a zero linear term for every
  variable the problem leaves out ("poly", DA4), beside the plain DA3 body;
- a DA3 body of 10^4 inequalities of 10 terms each over 10^5 variables
  ("at most one of ten", so that no penalty needs a slack variable).
As in bench_da.py, the timed solves go to a refused port (they end right after
the body is rendered) and one more solve against the local stand-in dumps the
body, for its size, its peak and the check that one core and all cores write
the same text. json.dumps of the same terms (compact separators) runs beside.

Reply: 128 solutions of 10^5 variables, answered by the stand-in's job service
to a DA3 solve (the exchange of a one-solution reply subtracted), beside
json.loads of the same text plus decoding the configurations in Python.

    python3 bench/bench_da34.py [--terms 1000000,10000000] [--inequalities 10000]
        [--variables 100000] [--solutions 128] [--repeat 3]
"""

import argparse
import hashlib
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from bench_da import ANSWER_CHILD, COMMON, run  # noqa: E402
from standin import JobService, Reply, StandIn  # noqa: E402

BODY_CHILD = COMMON + r'''
case, kind, mode, url, size, variables, repeat, dump = sys.argv[1:9]
size, variables, repeat = int(size), int(variables), int(repeat)
if mode == "one-core":
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import numpy as np
rng = np.random.default_rng(7)
if case == "poly":
    # Linear terms on every third variable, the rest pairs spread over all.
    linear = list(range(0, variables, 3))
    pairs = rng.integers(0, variables, (2 * (size - len(linear)), 2))
    pairs = np.unique(np.sort(pairs[pairs[:, 0] != pairs[:, 1]], axis=1), axis=0)
    pairs = pairs[rng.permutation(len(pairs))[: size - len(linear)]]
    keys = [(i,) for i in linear] + list(map(tuple, pairs.tolist()))
    values = rng.uniform(-10, 10, len(keys)).tolist()
    del pairs
else:
    rows = [rng.choice(variables, 10, replace=False).tolist() for _ in range(size)]
    keys = [(i, i + 1) for i in range(0, variables - 1, 2)]
    values = rng.uniform(-10, 10, len(keys)).tolist()

def terms(items):
    return [{"c": v, "p": list(k)} for k, v in items]

if mode == "json":
    data = {"fujitsuDA3": {}}
    if case == "inequalities":
        data["inequalities"] = [{"terms": terms(((i,), 1) for i in r) + [{"c": -1}],
                                 "lambda": 1} for r in rows]
    data["binary_polynomial"] = {"terms": terms(zip(keys, values))}
    start = reset_peak()
    text = json.dumps(data, separators=(",", ":"))
    peak = extra_peak_mib(start)
    seconds = best(lambda: json.dumps(data, separators=(",", ":")), repeat)
    print(json.dumps({"bytes": len(text), "seconds": seconds, "peak_mib": peak}))
    sys.exit(0)

import tessary as ts
import tessary.client as tc
from tessary import constraint as cn
problem = ts.BinaryPoly(dict(zip(keys, values)))
constraints = ts.BinaryConstraints()
if case == "inequalities":
    # At most one of ten: its penalty needs no slack variable, which the
    # client refuses even for inequalities that travel natively.
    for r in rows:
        constraints += cn.less_equal(ts.BinaryPoly({(i,): 1.0 for i in r}), 1)
del keys, values
Client = tc.FujitsuDA3SolverClient if kind == "DA3" else tc.FujitsuDA4SolverClient

print(json.dumps(rendered_body(lambda u: Client(url=u), (problem, constraints), url, dump,
                                repeat)))
'''

REPLY_CHILD = COMMON + r'''
url, solutions, variables, repeat = sys.argv[1:5]
solutions, variables, repeat = int(solutions), int(variables), int(repeat)
import tessary as ts
import tessary.client as tc
problem = ts.BinaryPoly({(i,): 1.0 for i in range(variables)})
big = tc.FujitsuDA3SolverClient(url=url + "/big")
small = tc.FujitsuDA3SolverClient(url=url + "/small")
start = reset_peak()
assert len(big.solve(problem)) == solutions
peak = extra_peak_mib(start)
overhead = best(lambda: small.solve(problem), repeat)
seconds = max(best(lambda: big.solve(problem), repeat) - overhead, 1e-9)
print(json.dumps({"seconds": seconds, "peak_mib": peak}))
'''

MODES = (("one-core", "tessary, one core"), ("all-cores", "tessary, all cores"))


def body_rows(server, case, size, variables, repeat):
    """json.dumps, then each client on one core and on all; True where one
    client's two bodies are the same text."""
    rows = [("json.dumps", run(BODY_CHILD, case, "-", "json", server.url, size, variables,
                               repeat, "-"), True)]
    for kind in (("DA3", "DA4") if case == "poly" else ("DA3",)):
        digests = set()
        for mode, name in MODES:
            with tempfile.NamedTemporaryFile(suffix=".json") as dump:
                result = run(BODY_CHILD, case, kind, mode, server.url, size, variables, repeat,
                             dump.name)
                with open(dump.name, "rb") as f:
                    digests.add(hashlib.sha256(f.read()).hexdigest())
            rows.append((f"{kind} {name}", result, None))
        rows[-2:] = [(n, r, len(digests) == 1) for n, r, _ in rows[-2:]]
    return rows


def answer(server, solutions, variables, repeat):
    configuration = {str(i): bool(i % 3 == 0) for i in range(variables)}
    solution = {"energy": -1.5, "frequency": 1, "penalty_energy": 0,
                "configuration": configuration}

    def document(count):
        return {"status": "Deleted", "qubo_solution": {
            "result_status": True, "solutions": [solution] * count,
            "timing": {"solve_time": "1", "total_elapsed_time": 1}}}

    text = json.dumps(document(solutions), separators=(",", ":"))
    for base, reply in (("/big", text), ("/small", json.dumps(document(1)))):
        service = JobService(server, base=base, submit=("POST", "/v3/async/qubo/solve"),
                             result=("DELETE", "/v3/async/jobs/result/"),
                             listing=("GET", "/v3/async/jobs"))
        # A ready reply, so the stand-in does not encode 200 MB per request.
        service.script_results(Reply(200, reply.encode(), {"Content-Type": "application/json"}))
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        f.write(text)
        f.flush()
        reference = run(ANSWER_CHILD, "json", server.url, solutions, variables, repeat, f.name)
    ours = run(REPLY_CHILD, server.url, solutions, variables, repeat)
    return len(text), reference, ours


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--terms", default="1000000,10000000")
    parser.add_argument("--inequalities", type=int, default=10_000)
    parser.add_argument("--variables", type=int, default=100_000)
    parser.add_argument("--solutions", type=int, default=128)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    with StandIn() as server:
        server.script("GET", "/v1/healthcheck", Reply(200, b"{}"))
        for version in ("v3", "v4"):
            server.script("POST", f"/{version}/async/qubo/solve", Reply(action="drop_after_body"))
        print(f"{'body':30} {'renderer':24} {'MB':>8} {'s':>8} {'MB/s':>8} {'peak MiB':>9} "
              f"{'ratio':>6} same text")
        cases = [("poly", int(n), f"poly {int(n):,} terms") for n in args.terms.split(",")]
        cases.append(("inequalities", args.inequalities,
                      f"{args.inequalities:,} inequalities x 10"))
        for case, size, label in cases:
            rows = body_rows(server, case, size, args.variables, args.repeat)
            reference = rows[0][1]
            for name, r, same in rows:
                mb = r["bytes"] / 1e6
                print(f"{label:30} {name:24} {mb:8.1f} {r['seconds']:8.3f} "
                      f"{mb / r['seconds']:8.1f} {r['peak_mib']:9.1f} "
                      f"{reference['seconds'] / r['seconds']:6.2f} {'yes' if same else 'NO'}")

        size, reference, ours = answer(server, args.solutions, args.variables, args.repeat)
        label = f"reply {args.solutions} x {args.variables:,} ({size / 1e6:.0f} MB)"
        print()
        print(f"{'reply':36} {'reader':28} {'s':>8} {'peak MiB':>9} {'ratio':>6}")
        for name, r in (("json.loads + decode", reference), ("tessary (DA3 solve)", ours)):
            print(f"{label:36} {name:28} {r['seconds']:8.3f} {r['peak_mib']:9.1f} "
                  f"{reference['seconds'] / r['seconds']:6.2f}")


if __name__ == "__main__":
    main()
