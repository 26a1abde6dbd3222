"""ToshibaClient against the local stand-in machine: settings, the query,
the matrix-market bodies, headers, answers, errors, the relay endpoint, the
problem-data roads and the solves through Solver."""

import gc
import json
import math

import pytest

import tessary as ts
from tessary import constraint as cn
from tessary.client import (
    ToshibaClient,
    ToshibaClientParameters,
    ToshibaClientQapData,
    ToshibaClientResult,
    ToshibaClientResultTiming,
    ToshibaClientShiftData,
    ToshibaClientStatisticalInformation,
    ToshibaClientTspData,
)
from standin import Reply

HEADER = "%%MatrixMarket matrix coordinate real symmetric\n"
RELAY_TOKEN = "vtrly_" + "x" * 32  # 38 characters


def q(*indices, coef=1.0):
    return ts.BinaryPoly((tuple(indices), coef))


def s(*indices, coef=1.0):
    return ts.IsingPoly((tuple(indices), coef))


def answer_body(result=None, value=None, **members):
    reply = dict(members)
    if result is not None:
        reply["result"] = list(result)
    if value is not None:
        reply["value"] = value
    return json.dumps(reply).encode()


def serve(server, body=b"{}", solver="ising", health=Reply(200, b"ok"), base=""):
    server.script("GET", base + "/healthcheck", health)
    server.script("POST", base + "/solver/" + solver, Reply(200, body) if isinstance(body, bytes) else body)


def client_for(server, cls=ToshibaClient, **settings):
    client = cls(url=server.url)
    for name, value in settings.items():
        setattr(client, name, value)
    return client


def posted(server, solver="ising", base=""):
    (request,) = server.requests_for("POST", base + "/solver/" + solver)
    return request


def entries(text):
    """Size line and the set of entry lines of a problem text."""
    assert text.startswith(HEADER) and not text.endswith("\n"), text
    size, *lines = text[len(HEADER):].split("\n")
    assert len(lines) == int(size.split(" ")[2])
    return size, sorted(lines)


# ---- settings -------------------------------------------------------------------------

PARAMETERS = ["steps", "loops", "timeout", "maxwait", "target", "prefer", "stats", "C", "dt",
              "maxout", "algo", "deeper"]


def test_defaults():
    for client in (ToshibaClient(), ToshibaClient("", "", "", "")):
        assert (client.url, client.token, client.solver) == ("", "", "ising")
        assert (client.proxy, client.write_request_data, client.write_response_data) == (None,) * 3
        assert [getattr(client.parameters, name) for name in PARAMETERS] == [None] * 12
        assert client.num_bits == 100000
        with pytest.raises(ValueError, match="^Invalid URL: $"):
            client.version


@pytest.mark.parametrize(
    "owner, name, value, error, message",
    [
        ("client", "url", "", ValueError, "url is empty"),
        ("client", "solver", "ISING", ValueError, "solver is not appropriately chosen"),
        ("client", "solver", "", ValueError, "solver is not appropriately chosen"),
        ("parameters", "timeout", -0.5, ValueError, "time_out must be >= 0"),
        ("parameters", "maxwait", -1, ValueError, "maxwait must be >= 0"),
        ("parameters", "timeout", math.nan, ValueError, "timeout must be a finite number"),
        ("parameters", "maxwait", -math.inf, ValueError, "maxwait must be a finite number"),
        ("parameters", "C", math.inf, ValueError, "C must be a finite float32 number"),
        ("parameters", "dt", math.nan, ValueError, "dt must be a finite float32 number"),
        ("parameters", "algo", 1e39, ValueError, "algo must be a finite float32 number"),
        ("parameters", "prefer", "fast", IndexError, "bimap<>: invalid key"),
        ("parameters", "stats", " full", IndexError, "bimap<>: invalid key"),
        ("parameters", "steps", 1.0, TypeError, None),
        ("parameters", "steps", 2**31, TypeError, None),
        ("parameters", "C", None, TypeError, None),
    ],
)
def test_setters_refuse_and_keep_the_previous_value(owner, name, value, error, message):
    check_refused(ToshibaClient(), owner, name, value, error, message)


def check_refused(client, owner, name, value, error, message):
    """Writing `value` raises `error` (with exactly `message`) and keeps the
    previous value of the client's or its parameters' setting."""
    target = client if owner == "client" else client.parameters
    before = getattr(target, name)
    with pytest.raises(error, match=None if message is None else f"^{message}$"):
        setattr(target, name, value)
    assert getattr(target, name) == before


def test_setters_store_their_forms():
    client = ToshibaClient(url="http://example.invalid:1/base", solver="tsp")
    assert (client.url, client.solver) == ("http://example.invalid:1/base/", "tsp")
    client.url = "http://h/"
    client.proxy = ""
    client.write_request_data = ""
    assert (client.url, client.proxy, client.write_request_data) == ("http://h/", "", "")
    p = client.parameters
    p.prefer, p.stats, p.C, p.algo, p.timeout, p.steps = "SPEED", "Full", 0.1, 2, 2, -1
    assert (p.prefer, p.stats, p.C, p.algo, p.timeout, p.steps) == (
        "speed", "full", 0.10000000149011612, 2.0, 2.0, -1)
    with pytest.raises(ValueError, match="^solver is not appropriately chosen$"):
        ToshibaClient(solver="bad")


def test_parameters_refer_into_their_client_and_solver_copies_are_independent():
    client = ToshibaClient()
    parameters = client.parameters
    solver = ts.Solver(client)
    parameters.loops = 3
    assert client.parameters.loops == 3
    assert solver.client.parameters.loops is None
    solver.client.parameters.loops = 9
    assert client.parameters.loops == 3
    del client
    gc.collect()
    parameters.loops = 4  # the client is kept alive
    assert parameters.loops == 4


def test_classes_without_constructor_and_docstrings():
    for cls in (ToshibaClientParameters, ToshibaClientResult, ToshibaClientResultTiming,
                ToshibaClientStatisticalInformation):
        with pytest.raises(TypeError, match="No constructor defined"):
            cls()
    with pytest.raises(TypeError):
        ToshibaClientTspData(text="x")
    doc = ToshibaClient.solve.__doc__
    assert doc.startswith("solve(*args, **kwargs)\nSolves a given polynomial or matrix model.")
    assert "(self:" not in doc and "TspData" not in doc
    assert ToshibaClient.parameters.__doc__.startswith(
        "The parameters of the Toshiba SBM client in Vantrell Tessary SDK.")


# ---- requests ---------------------------------------------------------------------------


def test_query_holds_every_set_parameter_in_key_order(standin):
    serve(standin)
    client = client_for(standin)
    client.solve(q(0))
    assert posted(standin).query == ""  # bare "?"
    p = client.parameters
    p.steps, p.loops, p.timeout, p.maxwait, p.target, p.prefer = 0, 5, 1e20, 0.0000001, -3, "speed"
    p.stats, p.C, p.dt, p.maxout, p.algo, p.deeper = "summary", 0.1, 1e-7, 5000, 1.5, 7
    standin.reset()
    serve(standin)
    client.solve(q(0))
    assert posted(standin).query == (
        "C=0.1&algo=1.5&deeper=7&dt=1e-07&loops=5&maxout=5000&maxwait=1e-07&prefer=speed"
        "&stats=summary&steps=0&target=-3&timeout=1e%2B20")


@pytest.mark.parametrize("token", ["", "secret"])
def test_headers(standin, token):
    serve(standin)
    client_for(standin, token=token).solve(q(0))
    health = standin.requests_for("GET", "/healthcheck")[0]
    request = posted(standin)
    expected = f"Bearer {token}" if token else None
    assert health.header("Authorization") == request.header("Authorization") == expected
    assert request.header("Content-Type") == "application/octet-stream"
    assert request.header("Accept-Encoding") is None and request.header("Content-Encoding") is None
    assert health.header("Accept-Encoding") is None


def test_url_path_comes_first(standin):
    serve(standin, base="/base")
    ToshibaClient(url=standin.url + "/base").solve(q(0))
    assert posted(standin, base="/base").path == "/base/solver/ising"


@pytest.mark.parametrize(
    "problem, args, size, lines, offset",
    [
        (2 * q(0, 1) - q(0) + 3, (), "2 2 2", ["1 1 -1", "2 1 2"], 3.0),
        (1.5 * q(5, 7) + 0.25 * q(7), (), "8 8 2", ["8 6 1.5", "8 8 0.25"], 0.0),
        (ts.BinaryIntPoly({(0,): -4, (): 2}), (), "1 1 1", ["1 1 -4"], 2.0),
        (ts.BinaryPoly({(): 5.0}), (), "0 0 0", [], 5.0),
        (ts.BinaryMatrix([[-1, 2, 0], [0, 0, 0], [0, 0, 0.5]]), (), "3 3 3",
         ["1 1 -1", "2 1 2", "3 3 0.5"], 0.0),
        (ts.BinaryIntMatrix([[0, 0, 0, 0], [0, 0, 0, 7], [0, 0, 0, 0], [0, 0, 0, 0]]), (4,),
         "4 4 1", ["4 2 7"], 4.0),
        (s(0, 1), (), "2 2 3", ["1 1 -2", "2 1 4", "2 2 -2"], 1.0),
        (ts.IsingIntPoly({(0, 1): 1}), (), "2 2 3", ["1 1 -2", "2 1 4", "2 2 -2"], 1.0),
        (ts.IsingMatrix([[0, 1], [0, 0]]), (), "2 2 3", ["1 1 -2", "2 1 4", "2 2 -2"], 1.0),
        (ts.IsingMatrix([[3]]), (0.5,), "1 1 1", ["1 1 6"], -2.5),
    ],
)
def test_bodies_and_energy_offsets(standin, problem, args, size, lines, offset):
    serve(standin, answer_body(value=10.0))
    client_for(standin).solve(problem, *args)
    assert entries(posted(standin).body.decode()) == (size, sorted(lines))
    # The offset travels beside the text: the energy of a best value v is v + offset.
    serve(standin, answer_body([0] * int(size.split()[0]), 10.0))
    result = client_for(standin).solve(problem, *args)
    assert [sol.energy for sol in result] == ([10.0 + offset] if size != "0 0 0" else [])


def test_ising_answers_come_back_as_spins_in_solutions_and_others(standin):
    serve(standin, answer_body([1, 0], -2, others=[{"result": [0, 0], "value": 4}]))
    result = client_for(standin).solve(s(0, 1))
    assert [(sol.values, sol.energy) for sol in result] == [([1, -1], -1.0), ([-1, -1], 5.0)]
    assert [sol.values for sol in result.others] == [[-1, -1]]


@pytest.mark.parametrize(
    "problem, error, message",
    [
        (q(0, 1, 2), ValueError, "argument poly must be quadratic equation"),
        (s(0, 1, 2), ValueError, "argument poly must be quadratic equation"),
        (ts.BinaryMatrix([[0, 0], [0, 0]]), ValueError, r"matrix MUST contain non-zero elements\."),
        (ts.IsingMatrix([[0, 0], [0, 0]]), ValueError, r"matrix MUST contain non-zero elements\."),
        (q(0, coef=math.nan), ValueError, "a problem cannot hold the number nan"),
        (q(0) + math.inf, ValueError, "a problem cannot hold the number inf"),
    ],
)
def test_problems_refused_before_any_request(standin, problem, error, message):
    serve(standin)
    with pytest.raises(error, match=f"^{message}$"):
        client_for(standin).solve(problem)
    assert standin.requests == []


def test_refused_constants_and_overflow(standin):
    serve(standin)
    client = client_for(standin)
    with pytest.raises(ValueError, match="cannot hold the number nan"):
        client.solve(ts.BinaryMatrix([[1.0]]), math.nan)
    with pytest.raises(OverflowError):
        client.solve(ts.IsingIntMatrix([[-2]]), 2**31 - 2)  # 2147483646 + 2
    assert standin.requests == []


# ---- answers ----------------------------------------------------------------------------

ANSWER_CASES = [
    ({}, dict(solutions=[], wait=0.0, time=0.0, id="", runs=0, message="finished", value=0.0,
              others=None, NAME=None, dt=None, deeper=None, algo=None, steps=None, C=None,
              stats=None)),
    ({"result": [], "value": 1, "others": [{"result": [1], "value": 2}]},
     dict(solutions=[], others=[([1], 2.0)])),
    ({"result": [1, 0]}, dict(solutions=[], value=0.0)),
    ({"result": [1], "value": 3, "others": [{"result": [0], "value": 7}, {"result": [1], "value": 5},
                                            {"result": [1]}]},
     dict(solutions=[([1], 3.0), ([1], 0.0), ([1], 5.0), ([0], 7.0)], value=3.0,
          others=[([1], 0.0), ([1], 5.0), ([0], 7.0)])),
    ({"result": [1], "value": 3, "others": {}}, dict(solutions=[([1], 3.0)], others=[])),
    ({"message": "timeout"}, dict(message="timeout")),
    ({"message": "reached"}, dict(message="reached")),
    ({"message": "Timeout"}, dict(message="finished")),
    ({"message": 5}, dict(message="finished")),
    ({"NAME": 12, "deeper": "3", "dt": None, "C": 0.12345, "algo": 1, "steps": 2.5},
     dict(NAME="", deeper=0, dt=0.0, C=0.12345, algo=1, steps=0)),
    ({"id": "r-1", "runs": 2147483648, "wait": 18446744073709551615, "time": 0.0129},
     dict(id="r-1", runs=0, wait=1.8446744073709552e19, time=0.0129, annealing_time_ms=12)),
    ({"stats": []}, dict(stats=None)),
    ({"stats": {}}, dict(stats=(0.0, 0.0, 1, []))),
    ({"stats": {"avg": 1.5, "stddev": 2, "histogram_width": 3,
                "histogram": [[1, 2], [3], [4, 5.5], [6, 7], 8], "hits": 4}},
     dict(stats=(1.5, 2.0, 3, [(1, 2), (6, 7)]))),
]


def read(result, name):
    if name == "solutions":
        return [(sol.values, sol.energy) for sol in result]
    if name == "others":
        return None if result.others is None else [(sol.values, sol.energy) for sol in result.others]
    if name in ("wait", "time"):
        return getattr(result.timing, name)
    if name == "stats":
        st = result.stats
        return None if st is None else (st.avg, st.stddev, st.histogram_width, st.histogram)
    return getattr(result, name)


@pytest.mark.parametrize("reply, expected", ANSWER_CASES)
def test_answers_are_read_on_the_data_road(standin, reply, expected):
    serve(standin, json.dumps(reply).encode(), solver="tsp")
    result = client_for(standin).solve(ToshibaClientTspData("any"))
    assert {name: read(result, name) for name in expected} == expected
    assert all(sol.frequency == 1 for sol in result)


@pytest.mark.parametrize(
    "reply",
    [
        {"result": [1], "value": 0},
        {"result": [1, 0, 1], "value": 0},
        {"result": [1, 2], "value": 0},
        {"result": [1, 0.5], "value": 0},
        {"result": [1, 0], "value": 0, "others": [{"result": [1], "value": 1}]},
        {"result": [1, 0], "value": 0, "others": [{"result": [1, -1], "value": 1}]},
        {"result": [1, 0], "value": 0, "others": [3]},
    ],
)
def test_rows_must_match_the_variables_sent(standin, reply):
    serve(standin, json.dumps(reply).encode())
    with pytest.raises(RuntimeError, match="^Invalid response: solution "):
        client_for(standin).solve(q(0, 1))


def test_answer_that_is_not_an_object(standin):
    serve(standin, b"[1, 2]")
    with pytest.raises(RuntimeError, match=r"^timing json data is not in the object form\.$"):
        client_for(standin).solve(q(0))


def test_result_views_and_copies(standin):
    serve(standin, answer_body([1], 1, others=[{"result": [0], "value": 3},
                                               {"result": [1], "value": 2}],
                               time=0.0625, stats={"histogram": [[3, 10], [4, 2]]}))
    result = client_for(standin).solve(q(0))
    assert (result.annealing_time_ms, result.timing()) == (62, 62.5)
    assert len(result) == 3 and result[True].energy == 2.0
    assert [sol.energy for sol in result[::-1]] == [3.0, 2.0, 1.0]
    assert [sol.energy for sol in result[-1:]] == [3.0]
    with pytest.raises(IndexError):
        result[3]
    with pytest.raises(TypeError):
        result[-1]
    first, timing, stats = result.solutions[0], result.timing, result.stats
    assert stats.histogram == [(3, 10), (4, 2)] and stats.histogram is not stats.histogram
    del result
    gc.collect()
    assert (first.values, timing.time, stats.histogram_width) == ([1], 0.0625, 1)


# ---- errors -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "health, solve, message",
    [
        (Reply(401, b"who?"), Reply(200, b"{}"), "401 Unauthorized\nwho?"),
        (Reply(503, b"busy"), Reply(200, b"{}"), "503 Service Unavailable\nbusy"),
        (Reply(404, b""), Reply(404, b"gone"), "404 Not Found\ngone"),
        (Reply(404, b""), Reply(200, b""), "Response json parse failed: The document is empty."),
        (Reply(404, b""), Reply(200, b"{,"), "Response json parse failed: "),
    ],
)
def test_error_replies(standin, health, solve, message, tmp_path):
    serve(standin, solve, health=health)
    dumps = {"write_request_data": str(tmp_path / "req"), "write_response_data": str(tmp_path / "res")}
    with pytest.raises(RuntimeError) as error:
        client_for(standin, **dumps).solve(q(0))
    assert str(error.value).startswith(message)
    health_failed = health.status != 404
    assert (tmp_path / "req").exists() != health_failed
    assert len(standin.requests_for("POST", "/solver/ising")) == (0 if health_failed else 1)


def test_dropped_connections(standin):
    # The health check is tried four times; the upload, which may have
    # reached the machine, only once.
    standin.script("GET", "/healthcheck", Reply(action="drop_before_body"))
    with pytest.raises(RuntimeError, match="^Response error$"):
        client_for(standin).solve(q(0))
    assert standin.attempts("GET", "/healthcheck") == 4
    standin.reset()
    serve(standin, Reply(action="drop_before_body"))
    with pytest.raises(RuntimeError, match="^Response error$"):
        client_for(standin).solve(q(0))
    assert standin.attempts("POST", "/solver/ising") == 1


def test_dumps(standin, tmp_path):
    serve(standin, answer_body([1], 2))
    missing = tmp_path / "missing" / "dump"
    with pytest.raises(RuntimeError, match=f"^Failed to write file: {missing}$"):
        client_for(standin, write_request_data=str(missing)).solve(q(0))
    assert standin.requests_for("POST", "/solver/ising") == []
    with pytest.warns(RuntimeWarning, match="Failed to write file"):
        result = client_for(standin, write_response_data=str(missing)).solve(q(0))
    assert result[0].energy == 2.0
    client = client_for(standin, write_request_data=str(tmp_path / "req"),
                        write_response_data=str(tmp_path / "res"))
    client.solve(q(0))
    assert (tmp_path / "req").read_text() == HEADER + "1 1 1\n1 1 1"
    assert json.loads((tmp_path / "res").read_text()) == {"result": [1], "value": 2}


# ---- endpoint and version ----------------------------------------------------------------


@pytest.mark.parametrize("token, relayed", [(RELAY_TOKEN[:-1], False), (RELAY_TOKEN, True),
                                            (RELAY_TOKEN + "x", False),
                                            ("x" + RELAY_TOKEN[1:], False)])
def test_relay_endpoint_for_tokens_of_the_relay_form(standin, monkeypatch, token, relayed):
    monkeypatch.setenv("TESSARY_SBM_RELAY_URL", standin.url + "/api/sqbmplus")
    serve(standin, base="/api/sqbmplus")
    client = ToshibaClient(token=token)
    if not relayed:
        with pytest.raises(ValueError, match="^Invalid URL: $"):
            client.solve(q(0))
        return
    client.solve(q(0))
    request = posted(standin, base="/api/sqbmplus")
    assert request.header("Authorization") == f"Bearer {token}"
    # A url that is set wins over the token's form.
    serve(standin)
    client.url = standin.url
    client.solve(q(0))
    assert len(standin.requests_for("POST", "/solver/ising")) == 1


@pytest.mark.parametrize(
    "reply, expected",
    [
        (Reply(200, b'{"version":"1.4.0"}'), "1.4.0"),
        (Reply(200, b"{}"), ""),
        (Reply(200, b'{"version":3}'), ""),
        (Reply(200, b"[]"), ""),
        (Reply(404, b""), "unknown"),
        (Reply(500, b""), "unknown"),
        (Reply(200, b"not json"), "unknown"),
    ],
)
def test_version(standin, reply, expected):
    standin.script("GET", "/version", reply)
    client = client_for(standin, token="secret")
    assert client.version == expected
    assert standin.requests_for("GET", "/version")[0].header("Authorization") is None


def test_version_of_an_unreachable_server(standin):
    url = standin.url
    standin.stop()
    assert ToshibaClient(url=url).version == "unknown"


# ---- problem-data roads --------------------------------------------------------------------


@pytest.mark.parametrize(
    "data, solver, content_type",
    [
        (ToshibaClientTspData, "tsp", "application/octet-stream"),
        (ToshibaClientQapData, "qap", "application/octet-stream"),
        (ToshibaClientShiftData, "shift", "application/json"),
    ],
)
def test_problem_data_goes_to_its_own_solver(standin, monkeypatch, data, solver, content_type):
    serve(standin, answer_body([0, 1], 3), solver=solver)
    client = client_for(standin, token="secret")
    client.parameters.loops = 2
    result = client.solve(data("héllo"))
    request = posted(standin, solver)
    assert (request.body, request.query) == ("héllo".encode(), "loops=2")
    assert request.header("Content-Type") == content_type
    assert request.header("Authorization") == (None if solver == "shift" else "Bearer secret")
    assert len(standin.requests_for("GET", "/healthcheck")) == 1
    assert [(sol.values, sol.energy) for sol in result] == [([0, 1], 3.0)]
    # Through the relay, the token that chose it goes along on every road.
    monkeypatch.setenv("TESSARY_SBM_RELAY_URL", standin.url + "/api/sqbmplus")
    serve(standin, b"{}", solver=solver, base="/api/sqbmplus")
    ToshibaClient(token=RELAY_TOKEN).solve(data(""))
    request = posted(standin, solver, base="/api/sqbmplus")
    assert request.header("Authorization") == f"Bearer {RELAY_TOKEN}" and request.body == b""


# ---- through Solver ---------------------------------------------------------------------------


def solver_for(server, **settings):
    solver = ts.Solver(ToshibaClient(url=server.url))
    for name, value in settings.items():
        setattr(solver, name, value)
    return solver


@pytest.mark.parametrize("n, fits", [(100000, True), (100001, False)])
def test_size_limit(standin, n, fits):
    serve(standin, answer_body([1], 0))
    solver = solver_for(standin)
    solver.solve(q(0))
    big = ts.BinaryPoly({(i,): 1.0 for i in range(n)})
    standin.reset()
    serve(standin, b"{}")
    if fits:
        solver.solve(big)
        assert posted(standin).body.startswith((HEADER + f"{n} {n} {n}").encode())
    else:
        with pytest.raises(IndexError, match=f"^The problem size is {n} and exceeds the maximum "
                                             "number of bits of 100000$"):
            solver.solve(big)
        assert standin.requests == []
        assert solver.logical_result[0].values == [1]


def test_penalties_are_sent_but_not_in_the_final_energies(standin):
    model = ts.BinaryQuadraticModel(q(0) + 2 * q(1), cn.equal_to(q(0) + q(1), 1) * 5.0)
    serve(standin, answer_body([1, 1], 3, others=[{"result": [1, 0], "value": -4}]))
    solver = solver_for(standin, filter_solution=False)
    result = solver.solve(model)
    # 5 (q0 + q1 - 1)^2 + q0 + 2 q1 = -4 q0 - 3 q1 + 10 q0 q1 + 5
    assert entries(posted(standin).body.decode()) == ("2 2 3", ["1 1 -4", "2 1 10", "2 2 -3"])
    assert [sol.energy for sol in solver.logical_result] == [1.0, 8.0]  # penalties included
    assert [(sol.values, sol.energy, sol.is_feasible) for sol in result] == [
        ({0: 1, 1: 0}, 1.0, True), ({0: 1, 1: 1}, 3.0, False)]


def test_rows_that_end_before_the_last_logical_variable_are_completed(standin):
    # The penalty cancels q1 out of the problem sent: the machine sees one
    # variable and its row is completed with 0.
    model = ts.BinaryQuadraticModel(q(0) - q(1), cn.equal_to(q(1), 0) * 1.0)
    serve(standin, answer_body([1], 1))
    solver = solver_for(standin)
    result = solver.solve(model)
    assert entries(posted(standin).body.decode()) == ("1 1 1", ["1 1 1"])
    assert solver.logical_result[0].values == [1, 0]
    assert [(sol.values, sol.energy) for sol in result] == [({0: 1, 1: 0}, 1.0)]


def test_ising_integer_models(standin):
    serve(standin, answer_body([1, 0], -2))
    solver = solver_for(standin)
    result = solver.solve(ts.IsingIntQuadraticModel(ts.IsingIntPoly({(0, 1): 1})))
    assert type(result) is ts.SolverResultInt
    assert entries(posted(standin).body.decode())[0] == "2 2 3"
    assert solver.logical_result[0].values == [1, -1]
    assert [(sol.values, sol.energy) for sol in result] == [({0: 1, 1: -1}, -1)]


def test_binary_matrix_and_integer_constraint(standin):
    serve(standin, answer_body([1, 1], 0))
    result = solver_for(standin).solve(ts.BinaryIntMatrix([[2, -5], [0, 1]]), 10)
    assert type(result) is ts.SolverResultInt and result[0].energy == 8
    serve(standin, answer_body([1, 0], 0))
    c = cn.equal_to(ts.BinaryIntPoly({(4,): 1, (9,): 1}), 1)
    result = solver_for(standin).solve(c)
    assert [(sol.values, sol.energy, sol.is_feasible) for sol in result] == [({4: 1, 9: 0}, 0.0, True)]


def test_a_failed_solve_keeps_the_previous_results(standin):
    serve(standin, answer_body([1], -1))
    solver = solver_for(standin)
    solver.solve(q(0, coef=-1.0))
    serve(standin, Reply(500, b"down"))
    with pytest.raises(RuntimeError, match="^500 Internal Server Error\ndown$"):
        solver.solve(q(0) + q(1))
    assert solver.client_result[0].energy == -1.0 and solver.logical_result[0].values == [1]
