"""Peak memory of reading a large reply, client by client: a solve of a small
problem (n linear terms) against the stand-in, whose answer holds `rows`
solutions of n values in the client's own reply form. Prints the reply's size,
the resident-set peak the solve adds (Linux), the ratio peak / reply size,
and the same ratio for json.loads of the same text as a reference. The
request body is small beside the reply (n terms against rows x n values).

With --unused M, every reply also holds a member that its reader does not
use: a top-level array of M MiB of one-digit numbers (the densest numbers a
reply can hold). "vantrell-energies" is a Vantrell reply made mostly of
energies: `--energy-rows` solutions of 8 values, each energy written with 17
digits.

Every measurement runs in a fresh process, so that its peak is its own.

    PYTHONPATH=<dir of the tessary module> python3 bench/bench_replies.py \\
        [--variables 2000] [--rows 2000] [--unused 0] [--energy-rows 1000000]
        [--clients vantrell da3 da4 sqbm sbm hitachi nec vantrell-energies]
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
if case.startswith("vantrell"):
    client = tc.VantrellClient(url=url)
elif case == "da3":
    client = tc.FujitsuDA3SolverClient(url=url, token="k")
elif case == "da4":
    client = tc.FujitsuDA4SolverClient(url=url, token="k")
elif case == "sqbm":
    client = tc.ToshibaSQBM2Client(url=url)
elif case == "sbm":
    client = tc.ToshibaClient(url=url)
elif case == "hitachi":
    client = tc.HitachiClient(url=url, token="k")
else:
    client = tc.NECClient()
    client.url = url
start = reset_peak()
result = client.solve(poly)
peak = extra_peak_mib(start)
assert len(result) > 0
print(json.dumps({"peak_mib": peak}))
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


def hitachi_reply(n, rows):
    return {"status": 0, "job_id": "j", "result": {
        "energies": [-1.0] * rows, "execution_time": 5,
        "spins": [[[i >> 9, i & 511, 1 if v else -1] for i, v in enumerate(row)]
                  for row in rows_of(n, rows)]}}


def energies_reply(rows):
    # Energies of 17 significant digits, as a service writes doubles.
    return {"spins": rows_of(8, rows), "energies": [-1234.5678901234567 - k for k in range(rows)]}


def nec_reply(n, rows):
    return {"result": [{"spin": {str(i): v for i, v in enumerate(row)}, "energy": -1.0,
                        "constraint": True, "time": 0.5} for row in rows_of(n, rows)],
            "timing": {"execution_time": 1.0, "total_time": 2.0}}


def serve(server, case, text):
    server.reset()
    if case.startswith("vantrell"):
        server.script("GET", "/health", Reply(200, b'{"status":"ok"}'))
        server.script("POST", "/solve", Reply(200, text))
    elif case in ("da3", "da4"):
        version = case[2]
        service = JobService(server, submit=("POST", f"/v{version}/async/qubo/solve"),
                             result=("DELETE", f"/v{version}/async/jobs/result/"),
                             listing=("GET", f"/v{version}/async/jobs"))
        service.script_results(Reply(200, text))
    elif case == "sqbm":
        server.script("GET", "/healthcheck", Reply(200, b"ok"))
        server.script("POST", "/solver/qubo", Reply(200, text))
    elif case == "sbm":
        server.script("GET", "/healthcheck", Reply(200, b"ok"))
        server.script("POST", "/solver/ising", Reply(200, text))
    elif case == "hitachi":
        server.script("POST", "/solve", Reply(200, b""), Reply(200, text))  # the probe first
    else:
        server.script("POST", "/solve", Reply(200, text))


def with_unused(text, mib):
    """`text` (a JSON object) with a last member of `mib` MiB of numbers."""
    if mib <= 0:
        return text
    digits = "0,1,2,3,4,5,6,7,8,9,"
    count = int(mib * 2**20) // len(digits)
    return text[:-1] + ',"unused":[' + digits * count + "0]}"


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
    parser.add_argument("--unused", type=float, default=0.0,
                        help="MiB of an extra top-level member that no reader uses")
    parser.add_argument("--energy-rows", type=int, default=1000000)
    parser.add_argument("--clients", nargs="*",
                        default=["vantrell", "da3", "da4", "sqbm", "sbm", "hitachi", "nec"])
    args = parser.parse_args()
    makers = {"vantrell": vantrell_reply, "da3": da3_reply, "da4": da3_reply,
              "sqbm": sqbm_reply, "sbm": sqbm_reply, "hitachi": hitachi_reply, "nec": nec_reply,
              "vantrell-energies": lambda n, rows: energies_reply(args.energy_rows)}
    print(f"{'client':18} {'reply MiB':>10} {'unused MiB':>11} {'peak MiB':>9} {'peak/reply':>11} "
          f"{'json.loads peak/reply':>22}")
    with StandIn() as server, tempfile.TemporaryDirectory() as folder:
        reply_file = os.path.join(folder, "reply.json")
        for case in args.clients:
            n = 8 if case == "vantrell-energies" else args.variables
            text = json.dumps(makers[case](n, args.rows), separators=(",", ":"))
            text = with_unused(text, args.unused)
            with open(reply_file, "w") as f:
                f.write(text)
            serve(server, case, text)
            mib = len(text) / 2**20
            ours = measure(case, "tessary", server.url, n, reply_file)
            peer = measure(case, "peer", server.url, n, reply_file)
            print(f"{case:18} {mib:10.1f} {args.unused:11.1f} {ours:9.1f} {ours / mib:11.2f} "
                  f"{peer / mib:22.2f}", flush=True)


if __name__ == "__main__":
    main()
