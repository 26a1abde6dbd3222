"""Peak memory of reading a large reply, client by client: a solve of a small
problem (n linear terms) against the stand-in, whose answer holds `rows`
solutions of n values in the client's own reply form. Prints the reply's size,
the resident-set peak the solve adds (Linux), the ratio peak / reply size,
and the same ratio for json.loads of the same text as a reference. The
request body is small beside the reply (n terms against rows x n values).

Every measurement runs in a fresh process, so that its peak is its own.

    PYTHONPATH=<dir of the tessary module> python3 bench/bench_replies.py \\
        [--variables 2000] [--rows 2000] [--clients vantrell da3 sqbm sbm nec]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from standin import JobService, Reply, StandIn  # noqa: E402

CHILD = r'''
import json, sys
from peak import extra_peak_mib, reset_peak
case, mode, url, n, reply_file = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
if mode == "peer":
    with open(reply_file) as f:
        text = f.read()
    start = reset_peak()
    json.loads(text)
    print(json.dumps({"peak_mib": extra_peak_mib(start)}))
    sys.exit(0)
import tessary as ts
import tessary.client as tc
poly = ts.BinaryPoly({(i,): 1.0 for i in range(n)})
if case == "vantrell":
    client = tc.VantrellClient(url=url)
elif case == "da3":
    client = tc.FujitsuDA3SolverClient(url=url, token="k")
elif case == "sqbm":
    client = tc.ToshibaSQBM2Client(url=url)
elif case == "sbm":
    client = tc.ToshibaClient(url=url)
else:
    client = tc.NECClient()
    client.url = url
start = reset_peak()
result = client.solve(poly)
print(json.dumps({"peak_mib": extra_peak_mib(start)}))
'''


def rows_of(n, rows):
    return [[(i + k) % 2 for i in range(n)] for k in range(rows)]


def vantrell_reply(n, rows):
    return {"spins": rows_of(n, rows), "energies": [-1.0] * rows}


def da3_reply(n, rows):
    return {"status": "Deleted", "qubo_solution": {"result_status": True, "solutions": [
        {"energy": -1.0, "frequency": 1, "penalty_energy": 0,
         "configuration": {str(i): bool(v) for i, v in enumerate(row)}}
        for row in rows_of(n, rows)], "progress": [], "timing": {}}}


def sqbm_reply(n, rows):
    found = rows_of(n, rows)
    return {"result": found[0], "value": -1.0, "count": 1, "wait": 0.0, "time": 0.1,
            "others": [{"result": row, "value": -1.0, "count": 1} for row in found[1:]]}


def nec_reply(n, rows):
    return {"result": [{"spin": {str(i): v for i, v in enumerate(row)}, "energy": -1.0,
                        "constraint": True, "time": 0.5} for row in rows_of(n, rows)],
            "timing": {"execution_time": 1.0, "total_time": 2.0}}


def serve(server, case, text):
    server.reset()
    if case == "vantrell":
        server.script("GET", "/health", Reply(200, b'{"status":"ok"}'))
        server.script("POST", "/solve", Reply(200, text))
    elif case == "da3":
        service = JobService(server, submit=("POST", "/v3/async/qubo/solve"),
                             result=("DELETE", "/v3/async/jobs/result/"),
                             listing=("GET", "/v3/async/jobs"))
        service.script_results(Reply(200, text))
    elif case == "sqbm":
        server.script("GET", "/healthcheck", Reply(200, b"ok"))
        server.script("POST", "/solver/qubo", Reply(200, text))
    elif case == "sbm":
        server.script("GET", "/healthcheck", Reply(200, b"ok"))
        server.script("POST", "/solver/ising", Reply(200, text))
    else:
        server.script("POST", "/solve", Reply(200, text))


def measure(case, mode, url, n, reply_file):
    code = f"import sys; sys.path.insert(0, {HERE!r})\n" + CHILD
    run = subprocess.run([sys.executable, "-c", code, case, mode, url, str(n), reply_file],
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"{case} / {mode} failed:\n{run.stderr}")
    return json.loads(run.stdout.strip().splitlines()[-1])["peak_mib"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--variables", type=int, default=2000)
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--clients", nargs="*", default=["vantrell", "da3", "sqbm", "sbm", "nec"])
    args = parser.parse_args()
    makers = {"vantrell": vantrell_reply, "da3": da3_reply, "sqbm": sqbm_reply,
              "sbm": sqbm_reply, "nec": nec_reply}
    print(f"{'client':10} {'reply MiB':>10} {'peak MiB':>9} {'peak/reply':>11} "
          f"{'json.loads peak/reply':>22}")
    with StandIn() as server, tempfile.TemporaryDirectory() as folder:
        reply_file = os.path.join(folder, "reply.json")
        for case in args.clients:
            text = json.dumps(makers[case](args.variables, args.rows), separators=(",", ":"))
            with open(reply_file, "w") as f:
                f.write(text)
            serve(server, case, text)
            mib = len(text) / 2**20
            ours = measure(case, "tessary", server.url, args.variables, reply_file)
            peer = measure(case, "peer", server.url, args.variables, reply_file)
            print(f"{case:10} {mib:10.1f} {ours:9.1f} {ours / mib:11.2f} {peer / mib:22.2f}",
                  flush=True)


if __name__ == "__main__":
    main()
