"""HitachiClient against the local stand-in service: settings, the request
bodies and headers, the reply reader, error replies, and the Solver's
embedded chain on the King graph."""

import json
import math

import pytest

import tessary as ts
from tessary.client import HitachiClient
from standin import Reply

PATH = "/api/v2/solve"


def client_for(server, **settings):
    client = HitachiClient(token="tk", url=server.url + "/api/v2")
    for name, value in settings.items():
        setattr(client, name, value)
    return client


def serve(server, answer, probe=Reply(200, b"")):
    """The probe's reply, then `answer` (a Reply, or a JSON value for 200)."""
    reply = answer if isinstance(answer, Reply) else Reply(200, json.dumps(answer))
    server.script("POST", PATH, probe, reply)


def sent(server):
    probe, solve = server.requests_for("POST", PATH)
    return probe, solve


def spins(*points):
    """Spin records of one solution: (index, spin) pairs."""
    return [[i >> 9, i & 511, s] for i, s in points]


# ---- settings ------------------------------------------------------------------------


def test_defaults_and_setters():
    client = HitachiClient()
    assert (client.url, client.token, client.proxy, client.version, client.num_bits) == ("", "", None, "v2", 262144)
    assert (client.write_request_data, client.write_response_data) == (None, None)
    p = client.parameters
    assert [p.num_executions, p.temperature_num_steps, p.temperature_step_length,
            p.temperature_initial, p.temperature_target] == [None] * 5
    o = p.outputs
    assert [o.spins, o.energies, o.execution_time, o.num_outputs] == [None] * 4
    client.url = "http://127.0.0.1:9/x"
    client.url = ""
    assert client.url == "http://127.0.0.1:9/x"
    client.proxy = ""
    assert client.proxy == ""
    p.num_executions = 11
    p.temperature_initial = 5
    o.spins = None
    o.num_outputs = 0
    assert (p.num_executions, p.temperature_initial, o.spins, o.num_outputs) == (11, 5.0, False, 0)
    assert type(HitachiClient.__dict__["parameters"].__doc__) is str
    assert HitachiClient.write_request_data.__doc__ == HitachiClient.write_response_data.__doc__
    assert HitachiClient.solve.__doc__.startswith("solve(*args, **kwargs)\nSolves a given polynomial")


@pytest.mark.parametrize("owner, name, value, error, message", [
    ("parameters", "num_executions", 0, ValueError, "num_executions must be >= 1"),
    ("parameters", "temperature_num_steps", -5, ValueError, "temperature_num_steps must be >= 1"),
    ("parameters", "temperature_step_length", 0, ValueError, "temperature_step_length must be >= 1"),
    ("parameters", "temperature_initial", 0.0, ValueError, "temperature_initial must be > 0.0"),
    ("parameters", "temperature_target", math.nan, ValueError, "temperature_target must be > 0.0"),
    ("outputs", "num_outputs", -1, ValueError, "num_outputs must be >= 0"),
    ("parameters", "num_executions", 1.0, TypeError, None),
    ("parameters", "num_executions", 2147483648, TypeError, None),
    ("outputs", "spins", "yes", TypeError, None),
])
def test_refused_settings_keep_their_value(owner, name, value, error, message):
    client = HitachiClient()
    target = client.parameters if owner == "parameters" else client.parameters.outputs
    with pytest.raises(error) as caught:
        setattr(target, name, value)
    if message:
        assert str(caught.value) == message
    assert getattr(target, name) is None


def test_views_keep_their_client():
    client = HitachiClient()
    params = client.parameters
    outputs = params.outputs
    del client
    params.num_executions = 3
    outputs.spins = True
    assert (params.num_executions, params.outputs.spins) == (3, True)
    with pytest.raises(AttributeError):
        params.averaged_spins = True


# ---- requests and replies ---------------------------------------------------------------


def test_matrix_solve_request_and_reply(standin):
    serve(standin, {"status": 0, "job_id": "j1",
                    "result": {"energies": [4.0], "spins": [[[0, 0, 1], [0, 1, 1]]], "execution_time": 1999999}})
    matrix = ts.BinaryMatrix([[2.0, 4.0], [0.0, 0.0]])
    result = client_for(standin).solve(matrix, 1.0)
    probe, solve = sent(standin)
    assert probe.body == b"" and probe.header("Authorization") is None
    assert solve.body.decode() == (
        '{"type":4,"parameters":{},"outputs":{},"model":[[0,0,0,0,2.0],[0,0,0,1,1.0],[0,1,0,1,1.0]]}')
    assert solve.header("Authorization") == "Bearer tk"
    assert solve.header("Content-Type") == "application/json"
    (sol,) = result
    assert (sol.values, sol.energy, sol.frequency) == ([1, 1], 7.0, 1)
    assert (result.job_id, result.status, result.annealing_time_ms) == ("j1", 0, 1)
    assert result.timing.execution_time == 1999999 and result.timing() == pytest.approx(1.999999)


def test_settings_in_the_body_and_integer_ising(standin):
    serve(standin, {"result": {}})
    client = client_for(standin)
    client.parameters.num_executions = 3
    client.parameters.temperature_initial = 5.0
    client.parameters.outputs.spins = False
    result = client.solve(ts.IsingIntPoly({(513,): 2, (): 4}))
    body = sent(standin)[1].body.decode()
    assert body == ('{"type":4,"num_executions":3,"parameters":{"temperature_initial":5.0},'
                    '"outputs":{"spins":false},"model":[[1,1,1,1,2]]}')
    assert len(result) == 0 and result.status == 255


def test_binary_values_and_spins_switched_off(standin):
    serve(standin, {"result": {"energies": [1.0], "spins": [spins((0, -1), (2, 1))]}})
    result = client_for(standin).solve(ts.BinaryPoly({(0, 2): 4.0}))
    # 4 q0 q2 = s0 s2 + s0 + s2 + 1: the constant 1 is added to the energies.
    model = json.loads(sent(standin)[1].body)["model"]
    assert sorted(model) == [[0, 0, 0, 0, 1.0], [0, 0, 0, 2, 1.0], [0, 2, 0, 2, 1.0]]
    # Point 1, which the problem does not name, takes the completion value.
    assert [(s.values, s.energy) for s in result] == [([0, 0, 1], 2.0)]
    # Spins the request switched off may be missing: energies alone, as asked.
    serve(standin, {"result": {"energies": [1.0]}})
    client = client_for(standin)
    client.parameters.outputs.spins = False
    assert [(s.values, s.energy) for s in client.solve(ts.BinaryPoly({(0, 2): 4.0}))] == [([], 2.0)]
    # Energies switched off: NaN, left for the caller to compute.
    serve(standin, {"result": {"spins": [spins((0, -1), (2, 1))]}})
    client = client_for(standin)
    client.parameters.outputs.energies = False
    ((values, energy),) = [(s.values, s.energy) for s in client.solve(ts.BinaryPoly({(0, 2): 4.0}))]
    assert values == [0, 0, 1] and math.isnan(energy)
    # A member that was not switched off must be there.
    serve(standin, {"result": {"energies": [1.0]}})
    client = client_for(standin)
    client.parameters.outputs.energies = False
    with pytest.raises(RuntimeError, match='^Invalid response: "energies" without "spins"$'):
        client.solve(ts.BinaryPoly({(0, 2): 4.0}))


@pytest.mark.parametrize("reply, error, message", [
    (Reply(401, b'{"message":"bad token"}'), RuntimeError, "bad token"),
    (Reply(401, b'{"detail":1}'), RuntimeError, "401"),
    (Reply(401, b"nope"), RuntimeError, "401 Unauthorized\nnope"),
    (Reply(200, b""), RuntimeError, "Response json parse failed: The document is empty."),
    (Reply(200, b"[]"), ValueError, "response json is not in the object from."),
    (Reply(200, b'{"result":{"spins":[[[512,0,1]]],"energies":[0]}}'), RuntimeError,
     "spin record outside the 512 x 512 grid"),
    (Reply(200, b'{"result":{"spins":[[[0,-1,1]]],"energies":[0]}}'), RuntimeError,
     "spin record outside the 512 x 512 grid"),
    (Reply(200, b'{"result":{"spins":[[[0,1]]],"energies":[0]}}'), RuntimeError,
     "spin record with fewer than three items"),
    (Reply(200, b'{"result":{"averaged_spins":[[0,1.5,0.5]]}}'), RuntimeError, "spin record outside"),
])
def test_error_replies(standin, reply, error, message):
    serve(standin, reply)
    with pytest.raises(error) as caught:
        client_for(standin).solve(ts.IsingPoly({(0,): 1.0}))
    assert str(caught.value).startswith(message)


@pytest.mark.parametrize("result, message", [
    ({"energies": [1.0]}, '"energies" without "spins"'),
    ({"spins": [spins((0, 1))]}, '"spins" without "energies"'),
    ({"spins": 5, "energies": [1.0]}, '"spins" is not an array'),
    ({"spins": [spins((0, 1))], "energies": {"0": 1.0}}, '"energies" is not an array'),
    ({"spins": [spins((0, 1))], "energies": None}, '"energies" is not an array'),
    ({"spins": [spins((0, 1))], "energies": [1.0, 2.0]},
     '"spins" and "energies" differ in length (1 and 2)'),
    ({"spins": [spins((0, 1)), spins((0, -1))], "energies": [1.0]},
     '"spins" and "energies" differ in length (2 and 1)'),
    ({"spins": [spins((0, 1))], "energies": [True]}, "solution 0 has an energy that is no number"),
    ({"spins": [5], "energies": [1.0]}, "solution 0 has no spins"),
])
def test_impossible_solution_lists_are_refused(standin, result, message):
    serve(standin, {"status": 0, "result": {**result, "execution_time": 7}})
    with pytest.raises(RuntimeError) as caught:
        client_for(standin).solve(ts.IsingPoly({(0,): 1.0}))
    assert str(caught.value) == "Invalid response: " + message


@pytest.mark.parametrize("reply", [
    {}, {"result": 5}, {"result": {}}, {"result": {"spins": [], "energies": []}},
    {"result": {"averaged_energy": 2.0, "averaged_spins": [[0, 0, 0.5]]}},
])
def test_replies_without_solutions(standin, reply):
    serve(standin, {**reply, "status": 3, "extra": [[0, 0, 1]] * 3})
    result = client_for(standin).solve(ts.IsingPoly({(0,): 1.0}))
    assert len(result) == 0 and result.status == 3


@pytest.mark.parametrize("status, reaches_solve", [(400, True), (401, True), (407, False), (503, False)])
def test_probe_status(standin, status, reaches_solve):
    serve(standin, {"result": {}}, probe=Reply(status, b"busy"))
    client = client_for(standin)
    if reaches_solve:
        client.solve(ts.IsingPoly({(0,): 1.0}))
    else:
        with pytest.raises(RuntimeError, match=f"^{status} "):
            client.solve(ts.IsingPoly({(0,): 1.0}))
    assert len(standin.requests_for("POST", PATH)) == (2 if reaches_solve else 1)


def test_bad_problems_are_refused_before_the_probe(standin):
    serve(standin, {"result": {}})
    client = client_for(standin)
    for problem in (ts.BinaryPoly({(0, 1, 2): 1.0}), ts.IsingPoly({(0,): math.inf})):
        with pytest.raises(ValueError):
            client.solve(problem)
    assert standin.requests_for("POST", PATH) == []


def test_dumps(standin, tmp_path):
    serve(standin, {"result": {}})
    client = client_for(standin, write_request_data=str(tmp_path / "req.json"),
                        write_response_data=str(tmp_path / "resp.json"))
    client.solve(ts.IsingPoly({(0,): 1.0}))
    assert json.loads((tmp_path / "req.json").read_text())["model"] == [[0, 0, 0, 0, 1.0]]
    assert json.loads((tmp_path / "resp.json").read_text()) == {"result": {}}
    client.write_request_data = str(tmp_path / "missing" / "req.json")
    with pytest.raises(RuntimeError, match="Failed to write file: "):
        client.solve(ts.IsingPoly({(0,): 1.0}))


# ---- the Solver ---------------------------------------------------------------------------


def test_embedded_solve_on_the_king_graph(standin):
    # Chains {0, 512} and {1, 513}: the first reply agrees on both chains, the
    # second ties chain 0 (+1, -1) and holds chain 1 at +1.
    serve(standin, {"result": {"energies": [0.0, 0.0],
                               "spins": [spins((0, 1), (512, 1), (1, -1), (513, -1)),
                                         spins((0, 1), (512, -1), (1, 1), (513, 1))]}})
    solver = ts.Solver(client_for(standin))
    solver.sort_solution = solver.deduplicate = False
    result = solver.solve(ts.BinaryPoly({(0, 1): 2.0, (0,): -1.0}))
    model = json.loads(sent(standin)[1].body)["model"]
    assert sorted(model) == sorted([[1, 0, 1, 0, 0.5], [1, 1, 1, 1, 0.5], [1, 0, 1, 1, 0.5],
                                    [0, 0, 0, 0, -0.5], [0, 0, 1, 0, -0.5], [0, 1, 1, 1, -0.5]])
    assert [(s.values, s.energy) for s in solver.logical_result] == [([1, 0], -1.0), ([0, 1], 0.0)]
    assert [(s.values, s.energy) for s in result] == [({0: 1, 1: 0}, -1.0), ({0: 0, 1: 1}, 0.0)]


@pytest.mark.parametrize("poly, energy", [
    (ts.IsingIntPoly({(0, 1): 2, (1,): 1}), -3),
    (ts.IsingPoly({(0, 1): -1.0}), 1.0),
])
def test_embedded_ising_solve(standin, poly, energy):
    # Ising chains: 0 = {0, 512}, 1 = {1, 513}; spins as the service sends them.
    serve(standin, {"result": {"energies": [0.0], "spins": [spins((0, 1), (512, 1), (1, -1), (513, -1))]}})
    result = ts.Solver(client_for(standin)).solve(poly)
    assert result[0].values == {0: 1, 1: -1}
    assert result[0].energy == energy and type(result[0].energy) is type(energy)


def test_solver_refuses_solutions_without_spins(standin):
    serve(standin, {"result": {"energies": [1.0]}})
    solver = ts.Solver(client_for(standin))
    with pytest.raises(RuntimeError, match='^Invalid response: "energies" without "spins"$'):
        solver.solve(ts.BinaryPoly({(0, 1): 1.0}))
    assert solver.client_result is None


def ring(n):
    return ts.BinaryPoly({**{(i, (i + 1) % n): 1.0 for i in range(n)}, **{(i,): -1.0 for i in range(n)}})


def test_more_than_512_variables_are_searched(standin):
    # Every spin -1 (binary 0) on the vertices the search used: energy 0.
    def every_point_down(request):
        if not request.body:
            return Reply(200, b"")  # the probe
        points = {(m[i], m[i + 1]) for m in json.loads(request.body)["model"] for i in (0, 2)}
        return Reply(200, json.dumps({"result": {"energies": [0.0],
                                                 "spins": [[[r, c, -1] for r, c in points]]}}))

    standin.route("POST", PATH, every_point_down)
    solver = ts.Solver(client_for(standin))
    solver.embedding_time_limit = 20000  # ends as soon as the ring is realised
    result = solver.solve(ring(513))
    model = json.loads(sent(standin)[1].body)["model"]
    couplers = [m for m in model if m[:2] != m[2:4]]
    assert len(couplers) >= 513  # the ring's couplers and the chains' terms
    assert all(0 <= x < 512 for m in model for x in m[:4])
    assert result[0].values == {i: 0 for i in range(513)} and result[0].energy == 0.0
    assert len(solver.logical_result[0].values) == 513


def test_an_unrealised_embedding_fails_before_sending(standin):
    serve(standin, {"result": {}})
    solver = ts.Solver(client_for(standin))
    solver.embedding_time_limit = 50
    dense = ts.BinaryPoly({(i, j): 1.0 for i in range(600) for j in range(i + 1, 600)})
    with pytest.raises(RuntimeError, match="embedding not found within embedding_time_limit: "
                                           r"\d+ of 179700 logical edges realised"):
        solver.solve(dense)
    assert standin.requests_for("POST", PATH) == []
    with pytest.raises(IndexError, match="The problem size is 262145 and exceeds the maximum "
                                         "number of bits of 262144"):
        solver.solve(ts.BinaryPoly({(i,): 1.0 for i in range(262145)}))
