"""ToshibaSQBM2Client against the local stand-in machine: settings, the
query, MatrixMarket and HDF5 bodies, answers, errors, the relay endpoint and
the solves through Solver."""

import ctypes
import io
import json
import math
import os
import struct
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import h5py
import numpy as np
import pytest

import tessary as ts
from tessary import constraint as cn
from tessary.client import (
    ToshibaSQBM2Client,
    ToshibaSQBM2ClientParameters,
    ToshibaSQBM2ClientResult,
    ToshibaSQBM2ClientResultParameters,
)
from standin import Reply
import test_toshiba as toshiba
from test_toshiba import answer_body, entries, q

RELAY_TOKEN = "vtrly_" + "x" * 33  # 39 characters


def serve(server, body=b"{}", kind="qubo", **settings):
    toshiba.serve(server, body, solver=kind, **settings)


def client_for(server, **settings):
    return toshiba.client_for(server, ToshibaSQBM2Client, **settings)


def posted(server, kind="qubo", base=""):
    return toshiba.posted(server, kind, base)


def h5(request):
    return h5py.File(io.BytesIO(request.body), "r")


def datasets(file):
    """Every dataset as (path, dtype, value, format attribute)."""
    out = {}

    def visit(name, obj):
        if isinstance(obj, h5py.Dataset):
            fmt = obj.attrs.get("format")
            out[name] = (obj.dtype.str, obj[()].tolist(), fmt)

    file.visititems(visit)
    return out


# ---- settings -----------------------------------------------------------------------

PARAMETERS = ["steps", "loops", "timeout", "maxwait", "target", "C", "dt", "maxout", "algo",
              "algos", "blocks"]


def test_defaults():
    client = ToshibaSQBM2Client()
    assert (client.url, client.token, client.proxy, client.request_data_type) == ("", "", None, "hdf5")
    assert [getattr(client.parameters, name) for name in PARAMETERS] == [None] * 11
    assert client.num_bits == 100000
    with pytest.raises(TypeError, match="No constructor defined"):
        ToshibaSQBM2ClientParameters()
    doc = ToshibaSQBM2Client.solve.__doc__
    assert doc.startswith("solve(*args, **kwargs)\nSolves a given polynomial or matrix model.")


# The parameters' docstrings: their lines and, directly after them, the type
# line (no newline after it for the two text settings).
PARAMETER_DOCS = {
    "steps": "Specifies the number of steps in SQBM+ calculation.\nThe value 0 means automatic "
             "setup where the number of steps is dynamically determined.\nIt should be set to an "
             "integer value between 0 and 100,000,000.\nThe default value is set to 0.\n"
             ":type: :obj:`int`\n",
    "loops": "Specifies the number of loops in SQBM+ calculation.\nSQBM+ searches for a better "
             "solution through repeated calculations.\nIf 0 is specified, that means "
             "loops=100,000,000.\nIt should be set to an integer value between 0 and "
             "100,000,000.\nThe default value is set to 0.\n:type: :obj:`int`\n",
    "timeout": "Specifies the maximum calculation time in seconds.\nIf the maximum computation "
               "time is reached before the computation specified by loops is completed, the "
               "computation terminates there.\nIn this case, the best solution obtained up to "
               "that point becomes the result of the execution.\nThe default value is specified "
               "in the system configuration file.\n:type: :obj:`float`\n",
    "maxwait": "Specifies the maximum waiting time in seconds for each request.\nIf time "
               "specified by maxwait passes during the wait in a queue, the request ends with a "
               "timeout error.\nThe default value is specified in the system configuration "
               "file.\n:type: :obj:`float`\n",
    "target": "If target is specified, computation terminates when the evaluated value of the "
              "objective function reaches target.\nIf loops is 0, the loop is repeated until the "
              "value of the objective function reaches the value specified by target or times "
              "out.\n:type: :obj:`int`\n",
    "dt": "Specifies the time step width used for time evolution of the SB algorithm.\n0 means "
          "automatic adjustment of the time step width is specified, and\nSQBM+ Calculation "
          "Service will automatically vary dt internally.\nIt should be set to an floating point "
          "value between 0.0 and 1.5.\n:type: :obj:`float`\n",
    "maxout": "Specifies the maximum number of output solutions.\nThe solutions are output in "
              "order of the best value of the objective function among the solutions found.\nThe "
              "value must be an integer greater than or equal to 1.\nAssumed 1 if no value is "
              "specified.\n:type: :obj:`int`\n",
    "algos": "Specify multiple calculation algorithms using regular expressions.\nIf this "
             "parameter is specified, multiple algorithms specified with algos are used instead "
             "of algo.\n:type: :obj:`string`",
    "blocks": "Specifies the number of GPU blocks used to find one solution.\nIf 0 is specified, "
              "the value of blocks is automatically adjusted.\nIt should be set to an integer "
              "value between 0 and 40.\n:type: :obj:`int`\n",
}


@pytest.mark.parametrize("name", PARAMETER_DOCS)
def test_parameter_docstrings(name):
    assert getattr(ToshibaSQBM2ClientParameters, name).__doc__ == PARAMETER_DOCS[name]


def test_docstrings_that_cite_and_name_other_classes():
    lines = lambda name: getattr(ToshibaSQBM2ClientParameters, name).__doc__.split("\n")
    c = lines("C")
    assert (c[0], c[2:]) == ("A parameter for the calculation.", [
        "Specified by a positive single-precision floating-point number.",
        "If set to 0, the constant C is automatically determined and applied to calculation.",
        ":type: :obj:`float`", ""])
    assert ":math:`\\xi_0`" in c[1] and "2019" in c[1]
    algo = lines("algo")
    assert "15 (bSB)" in algo[0] and "2021" in algo[0]
    assert algo[1:] == ["or 20 (dSB) and other algorithms implemented inside SQBM+.",
                        "See Table 9 in User Manual for the algorithms that can be specified.",
                        "The calculation results may vary depending on the algorithm used.",
                        ":type: :obj:`string`"]
    assert ToshibaSQBM2ClientParameters.__doc__.startswith(
        "A parameter class for the Toshiba SQBM+ client in Vantrell Tessary SDK.\n"
        "For more information, see the Calculation parameters section of `Simulated "
        "Bifurcation Machine User Manual <")
    assert ToshibaSQBM2ClientParameters.__doc__.endswith(">`_ .\n")
    result = ToshibaSQBM2ClientResult
    assert result.others.__doc__ == (
        "A list of solutions other than the one with the best value of objective function.\n"
        "Each element is :obj:`~tessary.client.ClientSolution`.\n\n:type: :obj:`list`\n")
    assert result.timing.__doc__.endswith(
        "\n\n:type: :obj:`~tessary.client.ToshibaSqbm2ClientResultTiming`\n")
    assert result.parameters.__doc__.endswith(
        "\n\n:type: :obj:`~tessary.client.ToshibaSqbm2ResultParameters`\n")
    assert (":obj:`~tessary.client.ToshibaSqbm2ClientResult`: A result class"
            in ToshibaSQBM2Client.solve.__doc__)
    assert "from tessary.client import ToshibaSQBM2Client\n" in ToshibaSQBM2Client.solve.__doc__
    kind = ToshibaSQBM2Client.request_data_type.__doc__.split("\n")
    assert kind[:5] == [
        "Set or get the request data format. Two types of data types are supported.",
        " ``'HDF5'`` and ``'MatrixMarket'``'. Default is ``'HDF5'``.", "",
        " " * 16 + ":type: :obj:`str`", ""]
    assert ("    If input containing linear constraints is given, the request is uniformly in "
            "HDF5 format.") in kind


@pytest.mark.parametrize(
    "owner, name, value, error, message",
    [
        ("client", "url", "", ValueError, "url is empty"),
        ("client", "request_data_type", "json", IndexError, "bimap<>: invalid key"),
        ("parameters", "timeout", -1, ValueError, "timeout must be >= 0"),
        ("parameters", "maxwait", -1, ValueError, "maxwait must be >= 0"),
        ("parameters", "timeout", math.inf, ValueError, "timeout must be a finite number"),
        ("parameters", "C", math.nan, ValueError, "C must be a finite float32 number"),
        ("parameters", "dt", 1e40, ValueError, "dt must be a finite float32 number"),
        ("parameters", "algo", "015", ValueError, r"This algo is not supported\."),
        ("parameters", "algo", " 15", ValueError, r"This algo is not supported\."),
        ("parameters", "steps", 1.5, TypeError, None),
        ("parameters", "timeout", None, TypeError, None),
    ],
)
def test_setters_refuse_and_keep_the_previous_value(owner, name, value, error, message):
    toshiba.check_refused(ToshibaSQBM2Client(), owner, name, value, error, message)


def test_setters_store_their_forms():
    client = ToshibaSQBM2Client(url="http://h:1")
    client.request_data_type = "MatrixMarket"
    p = client.parameters
    p.algo, p.algos, p.C, p.timeout, p.loops = "205", "15|20", 0.1, 1, 0
    assert (client.url, client.request_data_type) == ("http://h:1/", "matrixmarket")
    assert (p.algo, p.algos, p.C, p.timeout, p.loops) == ("205", "15|20", 0.10000000149011612, 1.0, 0)
    copy = ts.Solver(client).client
    p.loops = 5
    assert copy.parameters.loops == 0


# ---- requests and bodies -----------------------------------------------------------------


def test_query(standin):
    serve(standin)
    client = client_for(standin)
    client.solve(q(0))
    assert posted(standin).query == ""
    p = client.parameters
    p.C, p.algo, p.algos, p.blocks, p.dt, p.loops = 0.25, "15", "15|20", 0, 0, 0
    p.maxout, p.maxwait, p.steps, p.target, p.timeout = 3, 2, 10, -3, 1.5
    standin.reset()
    serve(standin)
    client.solve(q(0))
    assert posted(standin).query == ("C=0.25&algo=15&algos=15%7C20&blocks=0&dt=0&loops=0&maxout=3"
                                     "&maxwait=2&steps=10&target=-3&timeout=1.5")
    request = posted(standin)
    assert request.header("Content-Type") == "application/octet-stream"
    assert request.header("Authorization") is None and request.header("Accept-Encoding") is None


@pytest.mark.parametrize(
    "problem, args, expected",
    [
        # dense: more than half the triangle
        (2 * q(0, 1) - q(0) - q(2) + 1, (),
         {"qubo/data": ("<f4", [[-1, 2, 0], [0, 0, 0], [0, 0, -1]], "dense")}),
        (q(0, 1) - q(0), (), {"qubo/data": ("<f4", [[-1, 1], [0, 0]], "dense")}),
        (ts.BinaryPoly({(): 5.0}), (), {"qubo/data": ("<f4", [[0]], "dense")}),
        # CSR: at most half
        (q(0, 3), (), {"qubo/data": ("<f4", [1], "csr"), "qubo/indices": ("<u4", [3], None),
                       "qubo/indptr": ("<u4", [0, 1, 1, 1, 1], None)}),
        (q(0, 3) - q(0) + q(1, 2), (),
         {"qubo/data": ("<f4", [-1, 1, 1], "csr"), "qubo/indices": ("<u4", [0, 3, 2], None),
          "qubo/indptr": ("<u4", [0, 2, 3, 3, 3], None)}),
        (ts.BinaryPoly(), (), {"qubo/data": ("<f4", [], "csr"), "qubo/indices": ("<u4", [], None),
                               "qubo/indptr": ("<u4", [0, 0], None)}),
        (ts.BinaryIntPoly({(0, 3): 7}), (),
         {"qubo/data": ("<f4", [7], "csr"), "qubo/indices": ("<u4", [3], None),
          "qubo/indptr": ("<u4", [0, 1, 1, 1, 1], None)}),
        # matrices: always dense
        (ts.BinaryIntMatrix([[1, 0], [0, 0]]), (3,), {"qubo/data": ("<f4", [[1, 0], [0, 0]], "dense")}),
        (ts.IsingMatrix([[0, 1], [0, 0]]), (), {"qubo/data": ("<f4", [[-2, 4], [0, -2]], "dense")}),
    ],
)
def test_hdf5_bodies(standin, problem, args, expected):
    serve(standin)
    client_for(standin).solve(problem, *args)
    found = datasets(h5(posted(standin)))
    assert found == {k: (v[0], v[1], v[2]) for k, v in expected.items()}


def test_matrixmarket_bodies_and_dumps(standin, tmp_path):
    serve(standin, answer_body([1, 0, 1], -2, count=1))
    client = client_for(standin, request_data_type="MatrixMarket",
                        write_request_data=str(tmp_path / "req.txt"))
    result = client.solve(2 * q(0, 1) - q(0) - q(2) + 1)
    assert entries(posted(standin).body.decode()) == ("3 3 3", ["1 1 -1", "2 1 2", "3 3 -1"])
    assert (tmp_path / "req.txt").read_bytes() == posted(standin).body
    assert result[0].energy == -1.0
    client.request_data_type = "hdf5"
    client.write_request_data = str(tmp_path / "req.h5")
    client.solve(q(0, 2))
    assert h5py.File(tmp_path / "req.h5", "r")["qubo/data"].attrs["format"] == "csr"


@pytest.mark.parametrize(
    "problem, message",
    [
        (q(0, 1, 2), "argument poly must be quadratic equation"),
        (q(0, coef=1e39), "coefficient 1e\\+39 is outside the float32 range"),
        (q(0, coef=math.nan), "coefficient nan is outside the float32 range"),
    ],
)
def test_problems_refused_before_any_request(standin, problem, message):
    serve(standin)
    with pytest.raises(ValueError, match=f"^{message}$"):
        client_for(standin).solve(problem)
    assert standin.requests == []


@pytest.mark.parametrize(
    "health, upload, error",
    [
        (Reply(404, b""), Reply(400, b"no result"), "no result"),
        (Reply(404, b""), Reply(400, b"no result\n"), "400 Bad Request\nno result\n"),
        (Reply(404, b""), Reply(404, b"gone"), "404 Not Found\ngone"),
        (Reply(503, b"busy"), Reply(200, b"{}"), "503 Service Unavailable\nbusy"),
        (Reply(200, b""), Reply(200, b""), "Response json parse failed: The document is empty."),
    ],
)
def test_upload_errors(standin, health, upload, error):
    serve(standin, upload, health=health)
    with pytest.raises(RuntimeError) as failure:
        client_for(standin).solve(q(0))
    assert str(failure.value) == error


# ---- answers ---------------------------------------------------------------------------

ANSWERS = [
    ({"result": [1, 0, 1], "value": -2.0, "count": 3, "wait": 0.1, "time": 0.5, "id": "r",
      "runs": 2, "message": "timeout", "param": {"algo": 15, "C": 0.5, "dt": 1.0, "steps": 1000}},
     dict(solutions=[([1, 0, 1], -1.0, 3)], wait=0.1, time=0.5, runs=2, message="timeout",
          value=-2.0, parameters=(15, 0.5, 1.0, 1000), others=None)),
    ({"result": [1, 0, 1], "value": 1, "count": 2.5}, dict(solutions=[([1, 0, 1], 2.0, 0)])),
    ({"result": [1, 0, 1], "value": 1}, dict(solutions=[])),
    ({"result": [], "value": 1, "count": 1}, dict(solutions=[])),
    ({"value": "x", "runs": 3000000000, "message": 5, "param": []},
     dict(value=0.0, runs=0, message="finished", parameters=(0, 0.0, 0.0, 0))),
    ({"param": {"algo": 15.0, "C": 1, "dt": 2}}, dict(parameters=(0, 1.0, 2.0, 0))),
    ({"result": [1, 1, 1], "value": 9, "count": 1, "others": [
        {"result": [0, 0, 1], "value": 3, "count": 1, "param": {"steps": 7}},
        {"result": [0, 1, 1], "value": 1}, {"result": [1, 1, 0], "value": 2, "count": 4}]},
     dict(solutions=[([1, 1, 1], 10.0, 1), ([0, 1, 1], 2.0, 0), ([1, 1, 0], 3.0, 4),
                     ([0, 0, 1], 4.0, 1)],
          others=[([0, 1, 1], 2.0, 0, 0), ([1, 1, 0], 3.0, 4, 0), ([0, 0, 1], 4.0, 1, 7)])),
    ({"others": []}, dict(solutions=[], others=[])),
    ([1, 2], dict(solutions=[], value=0.0, others=None)),
]


def read(result, name):
    if name == "solutions":
        return [(s.values, s.energy, s.frequency) for s in result]
    if name == "others":
        others = result.others
        return None if others is None else [(s.values, s.energy, s.frequency, s.parameters.steps)
                                            for s in others]
    if name in ("wait", "time"):
        return getattr(result.timing, name)
    if name == "parameters":
        p = result.parameters
        return (p.algo, p.C, p.dt, p.steps)
    return getattr(result, name)


@pytest.mark.parametrize("reply, expected", ANSWERS)
def test_answers(standin, reply, expected):
    serve(standin, json.dumps(reply).encode())
    result = client_for(standin).solve(2 * q(0, 1) - q(2) + 1)  # three variables, constant 1
    assert {name: read(result, name) for name in expected} == expected


@pytest.mark.parametrize(
    "reply",
    [
        {"result": [1, 0], "value": 0, "count": 1},
        {"result": [1, 0, 2], "value": 0, "count": 1},
        {"result": [1, 0, 0.0], "value": 0, "count": 1},
        {"others": [{"result": [1, 0, 1, 1], "value": 1}]},
        {"others": [{"result": [1, True, 0], "value": 1}]},
        {"others": [7]},
    ],
)
def test_rows_must_match_the_variables_sent(standin, reply):
    serve(standin, json.dumps(reply).encode())
    with pytest.raises(RuntimeError, match="^Invalid response: solution "):
        client_for(standin).solve(2 * q(0, 1) - q(2))


def test_ising_answers_are_spins(standin):
    serve(standin, answer_body([1, 0], -2, count=1, others=[{"result": [0, 0], "value": 4}]))
    result = client_for(standin).solve(ts.IsingPoly({(0, 1): 1.0}))
    assert [(s.values, s.energy) for s in result] == [([1, -1], -1.0), ([-1, -1], 5.0)]
    assert [s.values for s in result.others] == [[-1, -1]]


# ---- endpoint and version ------------------------------------------------------------------


@pytest.mark.parametrize("length, relayed", [(38, False), (39, True), (40, False)])
def test_relay_endpoint(standin, monkeypatch, length, relayed):
    monkeypatch.setenv("TESSARY_SQBM_RELAY_URL", standin.url + "/api/sqbmplus")
    serve(standin, base="/api/sqbmplus")
    token = (RELAY_TOKEN + "x")[:length]
    client = ToshibaSQBM2Client(token=token)
    if not relayed:
        with pytest.raises(ValueError, match="^Invalid URL: $"):
            client.solve(q(0))
        return
    client.solve(q(0))
    assert posted(standin, base="/api/sqbmplus").header("Authorization") == f"Bearer {token}"


@pytest.mark.parametrize(
    "reply, expected",
    [(Reply(200, b'{"version":"2.0"}'), "2.0"), (Reply(200, b'{"version":2}'), ""),
     (Reply(404, b""), "unknown"), (Reply(200, b"<html>"), "unknown")],
)
def test_version(standin, reply, expected):
    standin.script("GET", "/version", reply)
    assert client_for(standin, token="t").version == expected
    assert standin.requests_for("GET", "/version")[0].header("Authorization") is None


# ---- through Solver ---------------------------------------------------------------------------


def solver_for(server, **settings):
    solver = ts.Solver(ToshibaSQBM2Client(url=server.url))
    for name, value in settings.items():
        setattr(solver, name, value)
    return solver


def test_size_limit(standin):
    big = ts.BinaryPoly({(i,): 1.0 for i in range(100001)})
    with pytest.raises(IndexError, match="^The problem size is 100001 and exceeds the maximum "
                                         "number of bits of 100000$"):
        solver_for(standin).solve(big)
    assert standin.requests == []


def test_ising_model_constraints_are_folded(standin):
    model = ts.IsingQuadraticModel(ts.IsingPoly({(0,): 1.0}),
                                   cn.equal_to(ts.IsingPoly({(0,): 1.0, (1,): 1.0}), 0) * 2.0)
    serve(standin, answer_body([1, 0], 0, count=1))
    result = solver_for(standin).solve(model)
    assert posted(standin).path == "/solver/qubo"
    assert [(s.values, s.energy, s.is_feasible) for s in result] == [({0: 1, 1: -1}, 1.0, True)]


def test_integer_model_main_solution_then_others(standin):
    serve(standin, answer_body([1, 1], 5, count=2, others=[{"result": [1, 0], "value": -3, "count": 1}]))
    solver = solver_for(standin, sort_solution=False)
    result = solver.solve(ts.BinaryIntQuadraticModel(ts.BinaryIntPoly({(0, 1): 2, (0,): -3})))
    assert type(result) is ts.SolverResultInt
    assert [(s.values, s.energy, s.frequency) for s in solver.logical_result] == [
        ([1, 1], 5.0, 2), ([1, 0], -3.0, 1)]
    assert [s.energy for s in result] == [-1, -3]


# ---- problems with constraint rows ----------------------------------------------------------

INF = math.inf


def qi(*indices, coef=1):
    return ts.BinaryIntPoly({tuple(indices): coef})


@pytest.mark.parametrize(
    "model, lower, upper, indices, data",
    [
        (ts.BinaryQuadraticModel(q(0), cn.equal_to(q(0) + q(1), 1)), [1], [1], [0, 1], [1, 1]),
        (ts.BinaryQuadraticModel(q(0), cn.equal_to(q(0) + q(1) - 1, 0)), [1], [1], [0, 1], [1, 1]),
        (ts.BinaryQuadraticModel(q(0), cn.less_equal(q(0) + q(1) + 2 * q(2), 1)), [-INF], [1],
         [0, 1, 2], [1, 1, 2]),
        (ts.BinaryQuadraticModel(q(0), cn.greater_equal(q(0) + q(1) - 1, 0)), [1], [INF], [0, 1],
         [1, 1]),
        (ts.BinaryIntQuadraticModel(qi(0), cn.less_equal(qi(0) + qi(1) + qi(2) - 1, 0)), [-INF],
         [1], [0, 1, 2], [1, 1, 1]),
    ],
)
def test_linear_constraints_travel_as_rows(standin, model, lower, upper, indices, data):
    serve(standin, kind="qplib")
    solver = solver_for(standin)
    solver.client.request_data_type = "MatrixMarket"  # rows always go as HDF5
    solver.solve(model)
    found = datasets(h5(posted(standin, "qplib")))
    n = len(found["linear/data"][1])
    assert found["linear/data"] == ("<f4", [0.0] * n, "dense")
    assert found["constraints/lower/data"] == ("<f4", lower, "dense")
    assert found["constraints/upper/data"] == ("<f4", upper, "dense")
    assert found["constraints/coeff/indices"][1] == indices
    assert found["constraints/coeff/data"] == ("<f4", data, "csr")
    assert found["constraints/coeff/indptr"][1] == [0, len(indices)]


def test_quadratic_constraints_are_folded_and_rows_kept(standin):
    # The quadratic test q0 q1 == 0 is folded as 3 q0 q1; the linear one is a row.
    model = ts.BinaryQuadraticModel(q(0) + q(1) + q(2),
                                    cn.equal_to(q(0) * q(1), 0) * 3.0 + cn.equal_to(q(1) + q(2), 1))
    serve(standin, answer_body([1, 0, 1], 0, count=1), kind="qplib")
    solver = solver_for(standin, filter_solution=False)
    result = solver.solve(model)
    found = datasets(h5(posted(standin, "qplib")))
    assert found["qubo/data"] == ("<f4", [[1, 3, 0], [0, 1, 0], [0, 0, 1]], "dense")
    assert found["constraints/coeff/indices"][1] == [1, 2]
    assert [(s.values, s.energy, s.is_feasible) for s in result] == [({0: 1, 1: 0, 2: 1}, 2.0, True)]
    assert solver.logical_result[0].energy == 0.0  # the machine's value, no penalty added


def test_without_rows_the_problem_is_a_plain_qubo(standin):
    # A quadratic constraint is folded, a constant-only one dropped.
    constraints = cn.equal_to(q(0) * q(1), 0) * 2.0 + cn.equal_to(ts.BinaryPoly({(): 1.0}), 1) * 1.0
    model = ts.BinaryQuadraticModel(q(0) + q(1), constraints)
    serve(standin)
    solver_for(standin).solve(model)
    assert datasets(h5(posted(standin)))["qubo/data"] == ("<f4", [[1, 2], [0, 1]], "dense")


def test_integer_constraint_alone(standin):
    serve(standin, answer_body([1, 0], 0, count=1), kind="qplib")
    result = solver_for(standin).solve(cn.equal_to(qi(4) + qi(9), 1))
    assert datasets(h5(posted(standin, "qplib")))["constraints/lower/data"][1] == [1]
    assert [(s.values, s.is_feasible) for s in result] == [({4: 1, 9: 0}, True)]


# ---- problem files of solves on many threads, and no file on disk -------------------------------

def brute_force(body):
    """The best assignment of a qplib file within its rows, and its value."""
    with h5py.File(io.BytesIO(body), "r") as file:
        n = len(file["linear/data"])
        qubo = np.zeros((n, n))
        if file["qubo/data"].attrs["format"] == "dense":
            qubo[:] = file["qubo/data"][()]
        else:
            indptr = file["qubo/indptr"][()]
            for i in range(n):
                for k in range(indptr[i], indptr[i + 1]):
                    qubo[i, file["qubo/indices"][k]] = file["qubo/data"][k]
        rows = file["constraints/coeff/indptr"][()]
        coeff = np.zeros((len(rows) - 1, n))
        for r in range(len(rows) - 1):
            for k in range(rows[r], rows[r + 1]):
                coeff[r, file["constraints/coeff/indices"][k]] = file["constraints/coeff/data"][k]
        lower, upper = file["constraints/lower/data"][()], file["constraints/upper/data"][()]
    best = None
    for bits in range(2 ** n):
        x = np.array([(bits >> i) & 1 for i in range(n)], dtype=float)
        if np.all(lower <= coeff @ x) and np.all(coeff @ x <= upper):
            value = float(x @ qubo @ x)
            if best is None or value < best[1]:
                best = ([int(v) for v in x], value)
    return best


THREADS, SOLVES, SIZE = 6, 6, 4


def test_solves_on_many_threads_each_send_their_own_file(standin):
    # Each solve prefers another variable; at most one may be set. The
    # stand-in answers every file by its own content.
    def answer(request):
        values, value = brute_force(request.body)
        return Reply(200, answer_body(values, value, count=1), delay=0.01)

    standin.route("POST", "/solver/qplib", answer)
    standin.script("GET", "/healthcheck", Reply(200, b"ok"))
    start = threading.Barrier(THREADS)

    def solve_all(thread):
        solver = solver_for(standin)
        start.wait()
        found = []
        for k in range(SOLVES):
            weights = [1.0] * SIZE
            weights[(thread + k) % SIZE] = 5.0 + thread
            objective = ts.BinaryPoly({(i,): -w for i, w in enumerate(weights)})
            constraint = cn.less_equal(ts.BinaryPoly({(i,): 1.0 for i in range(SIZE)}), 1)
            (best,) = solver.solve(ts.BinaryQuadraticModel(objective, constraint))
            found.append((best.values, best.energy, best.is_feasible))
        return found

    with ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(solve_all, range(THREADS)))
    for thread, found in enumerate(results):
        assert found == [({i: int(i == (thread + k) % SIZE) for i in range(SIZE)}, -5.0 - thread,
                          True) for k in range(SOLVES)]
    assert len(standin.requests_for("POST", "/solver/qplib")) == THREADS * SOLVES


class FolderWatch:
    """Every file opened, created or changed in the watched folders (Linux
    inotify), so that even a file that is only read is seen."""

    EVENTS = 0xFFF  # IN_ALL_EVENTS

    def __init__(self, *folders):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            pytest.skip("no inotify: " + os.strerror(ctypes.get_errno()))
        self.folders = {}
        for folder in folders:
            wd = libc.inotify_add_watch(self.fd, os.fsencode(folder), self.EVENTS)
            assert wd >= 0, os.strerror(ctypes.get_errno())
            self.folders[wd] = folder

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.fd)

    def touched(self):
        """(folder, file name) of every event about a file in a folder."""
        out = []
        try:
            data = os.read(self.fd, 1 << 16)
        except BlockingIOError:
            data = b""
        offset = 0
        while offset < len(data):
            wd, _, _, length = struct.unpack_from("iIII", data, offset)
            name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
            if name:
                out.append((self.folders[wd], name))
            offset += 16 + length
        return out


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="inotify is Linux's")
def test_no_file_is_written_or_opened(standin, tmp_path, monkeypatch):
    # A problem.h5 in the working folder, an HDF5 file the library would read
    # if it looked for one, is left alone; no file appears anywhere.
    work, directory = tmp_path / "work", tmp_path / "tmp"
    work.mkdir()
    directory.mkdir()
    with h5py.File(work / "problem.h5", "w") as file:
        file["qubo/data"] = np.ones((2, 2), dtype="<f4")
    before = (work / "problem.h5").read_bytes()
    monkeypatch.chdir(work)
    monkeypatch.setenv("TMPDIR", str(directory))
    serve(standin, kind="qplib")
    serve(standin)
    solver = solver_for(standin)
    with FolderWatch(work, directory) as watch:
        solver.solve(ts.BinaryQuadraticModel(q(0), cn.equal_to(q(0) + q(1), 1)))
        solver.solve(ts.BinaryQuadraticModel(q(0, 1) - q(2)))
        client_for(standin).solve(ts.BinaryMatrix([[1, 0], [0, 0]]))
        with pytest.raises(ValueError):
            solver.solve(ts.BinaryQuadraticModel(q(0, coef=1e39), cn.equal_to(q(0) + q(1), 1)))
        assert watch.touched() == []
    assert len(standin.requests_for("POST", "/solver/qplib")) == 1
    assert len(standin.requests_for("POST", "/solver/qubo")) == 2
    assert os.listdir(directory) == [] and os.listdir(work) == ["problem.h5"]
    assert (work / "problem.h5").read_bytes() == before
