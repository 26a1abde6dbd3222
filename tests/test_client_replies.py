"""Replies that no machine can have given, through every HTTP client against
the stand-in: a solution row of another length than the problem sent, a
value its variable cannot take, an energy that is no finite number. Each is
refused with the client's error instead of coming back as a solution. And a
problem without variables, through every client kind under Solver: one
solution without values whose energy is the constant, no machine asked. And
the memory a JSON reply costs when it holds a large member its reader does
not use."""

import json
import os
import subprocess
import sys

import pytest

import tessary as ts
import tessary.client as tc
from tessary import constraint as cn
from resident import under_sanitizer
from standin import JobService, Reply

import test_abs as abs_
import test_fujitsu as fujitsu
import test_fujitsu_da34 as da34
import test_hitachi as hitachi
import test_nec as nec
import test_toshiba as toshiba
import test_toshiba_sqbm2 as sqbm2
import test_vantrell as vantrell

# x0 x1 - x0: two variables, for every client below.
PROBLEM = ts.BinaryPoly({(0, 1): 1.0, (0,): -1.0})


def with_vantrell(server, reply):
    vantrell.serve(server, Reply(200, json.dumps(reply).encode()))
    return vantrell.client_for(server), PROBLEM


def with_sbm(server, reply):
    toshiba.serve(server, json.dumps(reply).encode())
    return toshiba.client_for(server), PROBLEM


def with_sbm_text(server, reply):
    # A ready-made text of 8 bytes: the rows fix the variable count.
    toshiba.serve(server, json.dumps(reply).encode(), solver="tsp")
    return toshiba.client_for(server), tc.ToshibaClientTspData("8 cities")


def with_sqbm2(server, reply):
    sqbm2.serve(server, json.dumps(reply).encode())
    return sqbm2.client_for(server), PROBLEM


def with_da(server, solutions):
    fujitsu.serve(server, 0, fujitsu.answer(solutions=solutions))
    return fujitsu.make(fujitsu.DA, server), PROBLEM


def with_da2(server, solutions):
    fujitsu.serve(server, 1, results=[fujitsu.answer("Deleted", solutions=solutions)])
    return fujitsu.make(fujitsu.DA2, server), PROBLEM


def with_da3(server, solutions):
    da34.service_for(server, da34.final(*solutions))
    return da34.client_for(server), PROBLEM


def with_nec(server, result):
    server.script("POST", nec.SOLVE, Reply(200, json.dumps({"result": result})))
    return nec.client_for(server), PROBLEM


def with_hitachi(server, result):
    hitachi.serve(server, {"result": result})
    return hitachi.client_for(server), ts.IsingPoly({(0, 1): 1.0, (1,): 1.0})


def with_abs(server, solution):
    abs_.serve(server, abs_.page(-10, solution))
    return abs_.client_for(server), PROBLEM


def da_solution(configuration, energy=0.0, frequency=1):
    return {"energy": energy, "frequency": frequency, "configuration": configuration}


TWO = {"0": True, "1": False}

CASES = [
    # Vantrell: rows, values and energies.
    ("vantrell-value", with_vantrell, {"spins": [[1, 2]], "energies": [0]},
     "solution 0 holds a value other than 0 and 1"),
    ("vantrell-short", with_vantrell, {"spins": [[1]], "energies": [0]},
     "solution 0 has 1 values for 2 variables"),
    ("vantrell-energy", with_vantrell, {"spins": [[1, 0]], "energies": [None]},
     "solution 0 has an energy that is no number"),
    ("vantrell-rows-missing", with_vantrell, {"spins": [[1, 0]], "energies": [0, 1]},
     '"spins" and "energies" differ in length \\(1 and 2\\)'),
    # Toshiba SBM and SQBM+.
    ("sbm-value", with_sbm, {"result": [1, 2], "value": 0.0},
     "solution 0 holds a value other than 0 and 1"),
    ("sbm-long", with_sbm, {"result": [1, 0, 1], "value": 0.0},
     "solution 0 has 3 values for 2 variables"),
    # SBM with a ready-made text: 0/1 values, one length for every row, no
    # row longer than the text.
    ("sbm-text-value", with_sbm_text, {"result": [1, 2], "value": 0.0},
     "solution 0 holds a value other than 0 and 1"),
    ("sbm-text-fraction", with_sbm_text,
     {"result": [0, 1], "value": 1, "others": [{"result": [0, 1.5], "value": 2}]},
     "solution 1 holds a value other than 0 and 1"),
    ("sbm-text-uneven", with_sbm_text,
     {"result": [1, 0], "value": 0.0, "others": [{"result": [1], "value": 1.0}]},
     "solution 1 has 1 values for 2 variables"),
    ("sbm-text-no-row", with_sbm_text, {"result": [1], "value": 0.0, "others": [4]},
     "solution 1 has no values for 1 variables"),
    ("sbm-text-long", with_sbm_text, {"result": [0] * 9, "value": 0.0},
     "solution 0 has 9 values, which no problem text of 8 bytes describes"),
    ("sbm-text-empty", with_sbm_text, {"others": [{"result": [], "value": 1.0}]},
     "solution 1 has 0 values, which no problem text of 8 bytes describes"),
    ("sqbm2-value", with_sqbm2, {"result": [0, 5], "value": 0.0, "count": 1},
     "solution 0 holds a value other than 0 and 1"),
    ("sqbm2-count", with_sqbm2, {"result": [0, 1], "value": 0.0, "count": 1,
                                 "others": [{"result": [1, 1], "value": 1.0, "count": -2}]},
     "solution 1 occurs -2 times"),
    # Digital Annealers: a configuration names variables of the problem only.
    ("da-variable", with_da, [da_solution({"0": True, "2": True})],
     r"names the variable 2 of a problem of 2 variables"),
    ("da2-frequency", with_da2, [da_solution(TWO, frequency=-1)],
     r"\"frequency\"\] is not a count"),
    ("da3-variable", with_da3, [da_solution({"0": True, "2": True})],
     r"names the variable 2 of a problem of 2 variables"),
    # NEC: 0/1 values under decimal names.
    ("nec-value", with_nec, [{"spin": {"0": 1, "1": 2}, "energy": 0.0}],
     "solution 0 holds a value other than 0 and 1"),
    ("nec-name", with_nec, [{"spin": {"0": 1, "x": 1}, "energy": 0.0}],
     'spin name "x" is not a variable index'),
    # Hitachi: spins -1/1 of exactly the points the problem names.
    ("hitachi-value", with_hitachi, {"energies": [0.0], "spins": [hitachi.spins((0, 1), (1, 5))]},
     "solution 0 holds a value other than -1 and 1"),
    ("hitachi-missing", with_hitachi, {"energies": [0.0], "spins": [hitachi.spins((0, 1))]},
     "solution 0 gives no spin to the point 1"),
    ("hitachi-none", with_hitachi, {"energies": [0.0], "spins": [[]]},
     "solution 0 gives no spin to the point 0"),
    ("hitachi-beyond", with_hitachi,
     {"energies": [0.0], "spins": [hitachi.spins((0, 1), (1, 1), (1540, 1))]},
     "solution 0 gives a spin to the point 1540, beyond every point the problem names"),
    ("hitachi-energy", with_hitachi, {"energies": ["x"], "spins": [hitachi.spins((0, 1), (1, 1))]},
     "solution 0 has an energy that is no number"),
    ("hitachi-rows-missing", with_hitachi,
     {"energies": [0.0, 1.0], "spins": [hitachi.spins((0, 1), (1, 1))]},
     '"spins" and "energies" differ in length \\(1 and 2\\)'),
    # ABS: one line of 0/1 characters per uploaded variable (32 at least).
    ("abs-short", with_abs, "01", "solution 0 has 2 values for 32 variables"),
    ("abs-long", with_abs, "0" * 33, "solution 0 has 33 values for 32 variables"),
]


@pytest.mark.parametrize("setup, reply, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_impossible_replies_are_refused(standin, setup, reply, message):
    client, problem = setup(standin, reply)
    with pytest.raises(RuntimeError, match=message) as failure:
        client.solve(problem)
    assert str(failure.value).startswith(("Invalid response: ", "QuboResponse"))


def test_a_possible_reply_still_passes(standin):
    client, problem = with_hitachi(standin, {"energies": [0.5],
                                             "spins": [hitachi.spins((0, -1), (1, 1))]})
    (solution,) = client.solve(problem)
    assert (solution.values, solution.energy) == ([-1, 1], 0.5)


def test_points_between_those_named_take_minus_one(standin):
    standin_reply = {"energies": [0.0], "spins": [hitachi.spins((0, 1), (3, 1))]}
    hitachi.serve(standin, {"result": standin_reply})
    client = hitachi.client_for(standin)
    (solution,) = client.solve(ts.IsingPoly({(0, 3): 1.0}))
    assert solution.values == [1, -1, -1, 1]
    hitachi.serve(standin, {"result": standin_reply})
    (solution,) = client.solve(ts.BinaryPoly({(0, 3): 1.0}))
    assert solution.values == [1, 0, 0, 1]


# ---- problems without variables under Solver -----------------------------------------------

def every_client():
    import tessary.client.ocean as ocean
    yield tc.VantrellClient(url="http://127.0.0.1:9")
    yield tc.ToshibaClient(url="http://127.0.0.1:9")
    yield tc.ToshibaSQBM2Client(url="http://127.0.0.1:9")
    for name, *_ in fujitsu.KINDS:
        yield getattr(tc, name)(url="http://127.0.0.1:9")
    yield tc.FujitsuDA3SolverClient(url="http://127.0.0.1:9")
    yield tc.FujitsuDA4SolverClient(url="http://127.0.0.1:9")
    yield ocean.DWaveSamplerClient(token="t", solver="Advantage_system4.1")
    yield ocean.LeapHybridSamplerClient(token="t")
    yield tc.ABSClient(url="http://127.0.0.1:9", user_name="u", password="p")
    yield tc.GurobiClient()
    yield tc.HitachiClient(token="t", url="http://127.0.0.1:9")
    yield tc.QiskitClient()
    yield tc.QulacsClient()
    yield tc.NECClient(token="k")


CLIENTS = list(every_client())


def constant_problems():
    yield lambda: (ts.BinaryPoly(3.0),), 3.0, ts.SolverResult
    yield lambda: (ts.BinaryIntPoly(3),), 3, ts.SolverResultInt
    yield lambda: (ts.IsingPoly(-2.5),), -2.5, ts.SolverResult
    yield lambda: (ts.BinaryMatrix(0), 0.5), 0.5, ts.SolverResult
    # Objective and constraint both constant: the constraint holds.
    yield (lambda: (ts.BinaryQuadraticModel(ts.BinaryPoly(1.5),
                                            cn.equal_to(ts.BinaryPoly(2.0), 2) * 3.0),),
           1.5, ts.SolverResult)


@pytest.mark.parametrize("client", CLIENTS, ids=[type(c).__name__ for c in CLIENTS])
@pytest.mark.parametrize("make, energy, result_class", list(constant_problems()),
                         ids=["binary", "binary-int", "ising", "matrix", "model"])
def test_a_problem_without_variables_is_its_constant(client, make, energy, result_class):
    # Every URL above is closed: a client that sent anything would fail.
    solver = ts.Solver(client)
    result = solver.solve(*make())
    assert type(result) is result_class
    assert [(s.values, s.energy, s.frequency, s.is_feasible) for s in result] == [({}, energy, 1, True)]
    assert solver.client_result is None
    assert [(s.values, s.frequency) for s in solver.logical_result] == [([], 1)]


def test_a_constant_constraint_that_fails_makes_the_solution_infeasible():
    solver = ts.Solver(tc.VantrellClient(url="http://127.0.0.1:9"))
    model = ts.BinaryQuadraticModel(ts.BinaryPoly(1.0), cn.penalty(ts.BinaryPoly(1.0)) * 1.0)
    assert len(solver.solve(model)) == 0
    solver.filter_solution = False
    assert [(s.energy, s.is_feasible) for s in solver.solve(model)] == [(1.0, False)]


# ---- members a reader does not use ------------------------------------------------------

# Each JSON client: how a child process makes it and its problem, how the
# stand-in serves a reply body, and one good reply.
JSON_CLIENTS = {
    "vantrell": (lambda server: (vantrell.client_for(server), PROBLEM),
                 lambda server, body: vantrell.serve(server, Reply(200, body)),
                 {"spins": [[1, 0]], "energies": [-1.0]}),
    "da": (lambda server: (fujitsu.make(fujitsu.DA, server), PROBLEM),
           lambda server, body: (server.script("GET", fujitsu.HEALTH, Reply(200, b"{}")),
                                 server.script("POST", fujitsu.SOLVE, Reply(200, body))),
           fujitsu.answer(solutions=[da_solution(TWO)])),
    "da2": (lambda server: (fujitsu.make(fujitsu.DA2, server), PROBLEM),
            lambda server, body: JobService(server).script_results(Reply(200, body)),
            fujitsu.answer("Deleted", solutions=[da_solution(TWO)])),
    "da3": (lambda server: (da34.client_for(server), PROBLEM),
            lambda server, body: da34.service_for(server, Reply(200, body)),
            da34.final(da_solution(TWO))),
    "sbm": (lambda server: (toshiba.client_for(server), PROBLEM),
            lambda server, body: toshiba.serve(server, body),
            {"result": [1, 0], "value": -1.0, "others": [{"result": [0, 1], "value": 0.0}]}),
    "sqbm2": (lambda server: (sqbm2.client_for(server), PROBLEM),
              lambda server, body: sqbm2.serve(server, body),
              {"result": [1, 0], "value": -1.0, "count": 1}),
    "nec": (lambda server: (nec.client_for(server), PROBLEM),
            lambda server, body: server.script("POST", nec.SOLVE, Reply(200, body)),
            {"result": [{"spin": {"0": 1, "1": 0}, "energy": -1.0}]}),
    "hitachi": (lambda server: (hitachi.client_for(server), ts.IsingPoly({(0, 1): 1.0, (1,): 1.0})),
                lambda server, body: hitachi.serve(server, Reply(200, body)),
                {"result": {"energies": [0.5], "spins": [hitachi.spins((0, -1), (1, 1))]}}),
}

UNUSED_CHILD = """
import sys, types
import test_client_replies as replies
from resident import peak_growth, restart_peak
make = replies.JSON_CLIENTS[sys.argv[1]][0]
client, problem = make(types.SimpleNamespace(url=sys.argv[2]))
before = restart_peak()
result = client.solve(problem)
print(len(result), peak_growth(before))
"""


@pytest.mark.parametrize("case", JSON_CLIENTS)
def test_a_member_the_reader_does_not_use_costs_little_more_than_its_text(standin, case):
    # 16 MiB of one-digit numbers beside a good reply: as document values
    # they once cost 16 bytes a number, twice over while the parser's stack
    # grew, about eighteen times the text.
    _, serve, reply = JSON_CLIENTS[case]
    unused = ',"unused":[' + "0,1,2,3,4,5,6,7,8,9," * (16 * 2**20 // 20) + "0]}"
    body = (json.dumps(reply)[:-1] + unused).encode()
    serve(standin, body)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", UNUSED_CHILD, case, standin.url], env=env,
                         text=True, capture_output=True, timeout=120)
    assert out.returncode == 0, out.stderr
    solutions, grown = map(int, out.stdout.split())
    assert solutions >= 1
    assert under_sanitizer() or grown < 4 * len(body), grown / len(body)
