"""NECClient against the local stand-in service: settings, request bodies
with their constraint kinds, headers, error replies, results, and the
Solver's chains."""

import json
import math
import warnings

import pytest

import tessary as ts
from tessary import constraint as cn
from tessary.client import NECClient, NECClientResult
from standin import Reply

SOLVE = "/solve"


def reply(*spins, energy=0.0, timing=None):
    body = {"result": [{"spin": {str(i): v for i, v in enumerate(s)}, "energy": energy}
                       for s in spins]}
    if timing is not None:
        body["timing"] = timing
    return Reply(200, json.dumps(body))


def client_for(server, **settings):
    client = NECClient(token="k")
    client.url = server.url
    for name, value in settings.items():
        setattr(client, name, value)
    return client


def sent(server):
    (request,) = server.requests_for("POST", SOLVE)
    return request, json.loads(request.body)


def binary_vars(n):
    return [ts.BinaryPoly({(i,): 1.0}) for i in range(n)]


# ---- settings ---------------------------------------------------------------------------


def test_new_client_reads_unset():
    for client in (NECClient(), NECClient("", "")):
        assert (client.token, client.url, client.proxy) == ("", None, None)
        assert (client.write_request_data, client.write_response_data) == (None, None)
        assert [client.set_onehot, client.set_andzero, client.set_orone, client.set_maxone,
                client.set_minmaxone] == [False] * 5
        p = client.parameters
        assert [p.num_reads, p.num_results, p.num_sweeps, p.beta_range, p.beta_list, p.dense,
                p.vector_mode, p.timeout, p.ve_num] == [None] * 9
        assert (client.version, client.num_bits) == ("2.0", 300000)


@pytest.mark.parametrize("name, value, message", [
    ("num_reads", 0, "num_reads must be >= 1"),
    ("num_results", 0, "num_results must be >= 1"),
    ("num_sweeps", 0, "num_sweeps must be >= 1"),
    ("timeout", -1, "timeout must be >= 0"),
    ("ve_num", -1, "ve_num must be >= 0"),
    ("vector_mode", "Speed", 'Vector mode must be either "speed" or "accuracy"'),
])
def test_refused_parameters_keep_the_value(name, value, message):
    p = NECClient().parameters
    with pytest.raises(ValueError, match=message):
        setattr(p, name, value)
    assert getattr(p, name) is None


def test_parameter_conversions_and_live_view():
    client = NECClient()
    p = client.parameters
    p.beta_range = [0.1, 2.0, 10]
    p.beta_list = (1, 2.5)
    p.dense = None
    p.vector_mode = "speed"
    p.timeout = 0
    del client
    assert p.beta_range == (pytest.approx(0.1, rel=1e-7), 2.0, 10)
    assert p.beta_list == [1.0, 2.5]
    assert (p.dense, p.vector_mode, p.timeout) == (False, "speed", 0)
    with pytest.raises(TypeError):
        p.beta_range = (1.0, 2.0)
    with pytest.raises(TypeError):
        p.timeout = 2**31
    with pytest.raises(ValueError, match="url is empty"):
        NECClient().url = ""


# ---- request body and transport ---------------------------------------------------------------


def test_ising_int_poly_body_headers_and_spins(standin):
    standin.script("POST", SOLVE, Reply(200, '{"result":[{"spin":{"0":1,"1":0},"energy":-1}]}'))
    s0, s1 = ts.IsingIntPoly({(0,): 1}), ts.IsingIntPoly({(1,): 1})
    result = client_for(standin).solve(s0 * s1)
    request, body = sent(standin)
    assert sorted(body["qubo_param"]) == sorted([["0", "1", 4], ["0", "0", -2], ["1", "1", -2]])
    assert request.body.decode().endswith('"solve_param":{"offset":1.0}}')
    assert request.header("Authorization") == "Bearer k"
    assert request.header("Accept-Encoding") is None
    assert request.header("Content-Type") == "application/json"
    assert type(result) is NECClientResult
    assert result[0].values == [1, -1]
    assert result.solution_info[0].spin == [1, 0]


def test_parameters_in_their_order(standin):
    standin.script("POST", SOLVE, reply())
    client = client_for(standin)
    p = client.parameters
    p.ve_num, p.timeout, p.vector_mode, p.dense = 1, 60, "accuracy", False
    p.beta_list, p.beta_range = [0.5, 1.0], (0.1, 10.0, 100)
    p.num_sweeps, p.num_results, p.num_reads = 500, 1, 1
    client.solve(ts.BinaryPoly())
    request, _ = sent(standin)
    assert request.body.decode() == (
        '{"qubo_param":[],"solve_param":{"offset":0.0,"num_reads":1,"num_results":1,'
        '"num_sweeps":500,"beta_range":[0.100000,10.000000,100],"beta_list":[0.500000,1.000000],'
        '"dense":false,"vector_mode":"accuracy","timeout":60,"ve_num":1}}')


@pytest.mark.parametrize("make", [
    lambda: ts.BinaryPoly({(0,): float("nan")}),
    lambda: ts.BinaryPoly({(): float("inf")}),
    lambda: ts.BinaryMatrix([[1.0, float("nan")], [0.0, 1.0]]),
])
def test_non_finite_problem_is_refused_before_sending(standin, make):
    with pytest.raises(ValueError):
        client_for(standin).solve(make())
    assert standin.requests == []


def test_non_finite_beta_is_refused_before_sending(standin):
    client = client_for(standin)
    client.parameters.beta_list = [float("nan")]
    with pytest.raises(ValueError):
        client.solve(ts.BinaryPoly({(0,): 1.0}))
    assert standin.requests == []


def test_cubic_term_fails_before_sending(standin):
    with pytest.raises(IndexError, match="Poly must be quadratic"):
        client_for(standin).solve(ts.BinaryPoly({(0, 1, 2): 1.0}))
    assert standin.requests == []


@pytest.mark.parametrize("status, body, text", [
    (401, '{"code":"E401","message":"bad token"}', "E401: bad token"),
    (401, '{"message":"bad token"}', "bad token"),
    (401, '{"code":7,"message":"bad token"}', "bad token"),
    (401, "{}", "401"),
    (401, "not json", "401: Unauthorized"),
    (599, "not json", "599: "),
])
def test_error_replies(standin, status, body, text):
    standin.script("POST", SOLVE, Reply(status, body))
    with pytest.raises(RuntimeError) as caught:
        client_for(standin).solve(ts.BinaryPoly({(0,): 1.0}))
    assert str(caught.value) == text
    assert standin.attempts("POST", SOLVE) == 1


@pytest.mark.parametrize("body, error", [
    ("", "Response json parse failed: The document is empty."),
    ('{"result":[{"spin":{"2":1}}]}', "spin index 2 is not below"),
    ('{"result":[{"spin":{"4294967296000":1}}]}', "spin index"),
    ('{"result":[{"spin":{"0":"1"}}]}', "is not an integer"),
])
def test_unusable_answers(standin, body, error):
    standin.script("POST", SOLVE, Reply(200, body))
    with pytest.raises(RuntimeError, match=error):
        client_for(standin).solve(ts.BinaryPoly({(0, 1): 1.0}))


def test_result_parts_and_timing(standin):
    standin.script("POST", SOLVE, Reply(200, json.dumps({
        "result": [{"spin": {"0": 1, "2": 1}, "energy": -2, "constraint": True,
                    "memory_usage": 3.5, "time": 0.25},
                   7,
                   {"spin": {"1": 1}, "energy": 1, "constraint": 1}],
        "timing": {"execution_time": 2.9, "total_time": 9}})))
    result = client_for(standin).solve(ts.BinaryPoly({(0, 1): 1.0, (2,): -1.0}))
    assert [s.values for s in result] == [[1, 0, 1]]
    assert len(result.solution_info) == 1
    info = result.solution_info[0]
    del result
    assert (info.constraint, info.energy, info.memory_usage, info.time) == (True, -2.0, 3.5, 0.25)
    standin.reset()
    standin.script("POST", SOLVE, Reply(200, json.dumps({
        "result": [{"spin": {}}, 7, {"time": 1.0}], "timing": {"execution_time": 2.9}})))
    result = client_for(standin).solve(ts.BinaryPoly({(0,): 1.0}))
    assert result.timing.time == [0.0, 0.0, 1.0]
    assert (result.timing(), result.annealing_time_ms, result.timing.total_time) == (2.9, 2, 0.0)


def test_dumps_and_url_path(standin, tmp_path):
    standin.script("POST", "/base/solve", reply([1]))
    request_file, response_file = tmp_path / "request.json", tmp_path / "response.json"
    client = client_for(standin, write_request_data=str(request_file),
                        write_response_data=str(response_file))
    client.url = standin.url + "/base"
    client.solve(ts.BinaryPoly({(0,): 1.0}))
    (request,) = standin.requests_for("POST", "/base/solve")
    assert request_file.read_bytes() == request.body
    assert json.loads(response_file.read_text())["result"][0]["spin"] == {"0": 1}


# ---- constraint kinds ----------------------------------------------------------------------------


def kinds_model():
    q = binary_vars(6)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        constraints = [
            cn.one_hot(q[0] + q[1] + q[2]),
            cn.less_equal(q[3] + q[4] + q[5], 2),
            cn.greater_equal(q[0] + q[3], 1),
            cn.less_equal(sum(q[1:], q[0]), 3),
            cn.penalty(q[1] + q[2] + q[4] + q[5], gt=1),
            cn.equal_to(q[0] + q[1] - 1, 0),
            cn.less_equal(2 * q[0] + 2 * q[1], 2),
            cn.equal_to(q[0] * q[1], 1),
        ]
    terms = constraints[0] * 1.0
    for c in constraints[1:]:
        terms = terms + c
    return ts.BinaryQuadraticModel(ts.BinaryPoly(), terms)


def names(entry):
    return sorted(entry, key=int)


def test_kinds_of_the_worked_example(standin):
    standin.script("POST", SOLVE, reply())
    client = client_for(standin, set_onehot=True, set_andzero=True, set_orone=True,
                        set_maxone=True, set_minmaxone=True)
    solver = ts.Solver(client)
    solver.solve(kinds_model())
    request, body = sent(standin)
    param = body["solve_param"]
    text = request.body.decode()
    order = [text.index('"' + k + '":') for k in
             ("offset", "onehot", "andzero", "orone", "maxone", "minmaxone")]
    assert order == sorted(order)
    assert [names(e) for e in param["onehot"]] == [["0", "1", "2"], ["0", "1"]]
    assert [names(e) for e in param["andzero"]] == [["3", "4", "5"]]
    assert [names(e) for e in param["orone"]] == [["0", "3"]]
    assert [(k, names(e)) for k, e in param["maxone"]] == [(3, [str(i) for i in range(6)])]
    assert [(lo, hi, names(e)) for lo, hi, e in param["minmaxone"]] == [
        (2, 4, ["1", "2", "4", "5"])]
    assert body["qubo_param"]  # the penalties travel in the objective as well


@pytest.mark.parametrize("switch, present", [
    (None, []),
    ("set_onehot", ["onehot"]),
    ("set_maxone", ["maxone"]),
])
def test_only_switched_kinds_are_sent(standin, switch, present):
    standin.script("POST", SOLVE, reply())
    client = client_for(standin)
    if switch:
        setattr(client, switch, True)
    ts.Solver(client).solve(kinds_model())
    _, body = sent(standin)
    assert sorted(set(body["solve_param"]) - {"offset"}) == present


@pytest.mark.parametrize("make, kind, entry", [
    (lambda q: cn.penalty(q[0], le=0), "andzero", ["0"]),
    (lambda q: cn.penalty(q[0], le=1), None, None),
    (lambda q: cn.penalty(q[0], ge=1), "orone", ["0"]),
    (lambda q: cn.penalty(q[0], gt=1), None, None),
    (lambda q: cn.penalty(q[0] + q[1] + q[2], lt=1), "maxone", [0, ["0", "1", "2"]]),
    (lambda q: cn.penalty(q[0] + q[1] + q[2], lt=3), "andzero", ["0", "1", "2"]),
    (lambda q: cn.penalty(q[0] + q[1] + q[2], ge=3), "minmaxone", [3, 3, ["0", "1", "2"]]),
    (lambda q: cn.penalty(q[0] + q[1] + q[2], ge=4), None, None),
    (lambda q: cn.less_equal(q[0] + q[1] + q[2], 1.9999999999), "maxone", [1, ["0", "1", "2"]]),
    (lambda q: cn.equal_to(q[0] + 2 * q[1], 1), None, None),
    (lambda q: cn.equal_to(q[0] + q[1], 2), None, None),
])
def test_single_constraint_kinds(standin, make, kind, entry):
    standin.script("POST", SOLVE, reply())
    client = client_for(standin, set_onehot=True, set_andzero=True, set_orone=True,
                        set_maxone=True, set_minmaxone=True)
    q = binary_vars(3)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        model = ts.BinaryQuadraticModel(q[0] + q[1] + q[2], make(q))
    ts.Solver(client).solve(model)
    _, body = sent(standin)
    kinds = {k: v for k, v in body["solve_param"].items() if k != "offset"}
    if kind is None:
        assert kinds == {}
    else:
        assert list(kinds) == [kind]
        (got,) = kinds[kind]
        if isinstance(got[-1], list):
            got = got[:-1] + [names(got[-1])]
        else:
            got = names(got)
        assert got == entry


# ---- through the Solver ------------------------------------------------------------------------------


def test_solver_binary_with_constraint_sends_penalty_and_kind(standin):
    standin.script("POST", SOLVE, reply([0, 1, 0], energy=2.0))
    q = binary_vars(3)
    client = client_for(standin, set_onehot=True)
    solver = ts.Solver(client)
    model = ts.BinaryQuadraticModel(q[0] + 2 * q[1] + 3 * q[2], cn.one_hot(q[0] + q[1] + q[2]))
    result = solver.solve(model)
    _, body = sent(standin)
    assert [names(e) for e in body["solve_param"]["onehot"]] == [["0", "1", "2"]]
    assert ["0", "1", 2.0] in body["qubo_param"] or ["0", "1", 2] in body["qubo_param"]
    assert [(dict(s.values), s.energy, s.is_feasible) for s in result] == [
        ({0: 0, 1: 1, 2: 0}, 2.0, True)]
    assert type(solver.client_result) is NECClientResult


@pytest.mark.parametrize("make, spins, result_class, values", [
    (lambda: ts.BinaryIntPoly({(0, 1): 2, (0,): -1, (2,): -1}) + 1, [1, 0, 1],
     ts.SolverResultInt, {0: 1, 1: 0, 2: 1}),
    (lambda: ts.IsingPoly({(0, 1): 1.0, (2,): 0.5}), [1, 0, 0], ts.SolverResult,
     {0: 1, 1: -1, 2: -1}),
    (lambda: ts.IsingIntPoly({(0, 1): 1, (2,): 1}), [1, 0, 0], ts.SolverResultInt,
     {0: 1, 1: -1, 2: -1}),
])
def test_solver_end_to_end(standin, make, spins, result_class, values):
    standin.script("POST", SOLVE, reply(spins))
    result = ts.Solver(client_for(standin)).solve(make())
    assert type(result) is result_class
    assert dict(result[0].values) == values


def test_solver_integer_constraint(standin):
    standin.script("POST", SOLVE, reply([1, 0]))
    q0, q1 = ts.BinaryIntPoly({(0,): 1}), ts.BinaryIntPoly({(1,): 1})
    client = client_for(standin, set_onehot=True)
    result = ts.Solver(client).solve(cn.one_hot(q0 + q1))
    _, body = sent(standin)
    assert [names(e) for e in body["solve_param"]["onehot"]] == [["0", "1"]]
    assert [(dict(s.values), s.is_feasible) for s in result] == [({0: 1, 1: 0}, True)]


def test_solver_matrix_model_sends_penalties_without_kinds(standin):
    standin.script("POST", SOLVE, reply([1, 0]))
    q = binary_vars(2)
    model = ts.BinaryQuadraticModel(ts.BinaryMatrix([[1.0, 0.0], [0.0, 2.0]]), 0.0,
                                    cn.one_hot(q[0] + q[1]))
    ts.Solver(client_for(standin, set_onehot=True)).solve(model)
    _, body = sent(standin)
    assert set(body["solve_param"]) == {"offset"}
    assert body["solve_param"]["offset"] == 1.0  # the penalty's constant
    assert ["0", "1", 2.0] in body["qubo_param"]


def test_solver_refuses_more_than_300000_variables_before_any_request(standin):
    big = ts.BinaryPoly({(i,): 1.0 for i in range(300001)})
    with pytest.raises(IndexError, match="The problem size is 300001 and exceeds the maximum "
                                         "number of bits of 300000"):
        ts.Solver(client_for(standin)).solve(big)
    assert standin.requests == []


def test_a_lost_solve_post_is_not_sent_again(standin):
    standin.script("POST", SOLVE, Reply(action="drop_after_body"))
    with pytest.raises(RuntimeError):
        client_for(standin).solve(ts.BinaryPoly({(0,): 1.0}))
    assert standin.attempts("POST", SOLVE) == 1
