"""FujitsuDA3SolverClient and FujitsuDA4SolverClient against the stand-in's
job service ("v3", "v4"): the request sequence, plain bodies, results with
penalty energies, progress and timing, settings and parameters, DA4's endpoint
choice, and solves through Solver."""

import json
import math
import re

import pytest

import tessary as ts
import tessary.client as tc
from standin import JobService, Reply
from tessary import constraint as cn



def paths(version, base=""):
    return dict(base=base, submit=("POST", f"/{version}/async/qubo/solve"),
                result=("DELETE", f"/{version}/async/jobs/result/"),
                listing=("GET", f"/{version}/async/jobs"))


V3 = paths("v3")
GENERATIONS = [("v3", tc.FujitsuDA3SolverClient), ("v4", tc.FujitsuDA4SolverClient)]


def final(*solutions, **extra):
    document = {"status": "Deleted", "qubo_solution": {
        "result_status": True,
        "solutions": list(solutions) or [
            {"energy": -1.5, "frequency": 2, "penalty_energy": 0.5, "configuration": {"0": True}}],
        "progress": [{"energy": -3, "time": 120.5}, {"energy": -1.5, "time": 121,
                                                     "penalty_energy": 0}],
        "timing": {"solve_time": "1500", "total_elapsed_time": 2000}}}
    document.update(extra)
    return document


def service_for(server, *results, version="v3"):
    service = JobService(server, **paths(version))
    service.script_results(*(results or [{"status": "Running"}, final()]))
    return service


def client_for(server, kind=tc.FujitsuDA3SolverClient, **settings):
    client = kind(url=server.url)
    for key, value in settings.items():
        setattr(client, key, value)
    return client


@pytest.mark.parametrize("version, kind", GENERATIONS)
def test_request_sequence_body_and_result(standin, version, kind):
    service = service_for(standin, version=version)
    client = client_for(standin, kind, token="k")
    client.parameters.time_limit_sec = 10
    client.parameters.num_run = 16
    client.parameters.guidance_config = {"0": True}
    result = client.solve(ts.BinaryPoly({(0, 1): 2.0, (2,): -1.5, (): 0.5}))

    # One health check, before the submission; none before the polls.
    assert [(r.method, r.path) for r in standin.requests] == [
        ("GET", "/v1/healthcheck"), ("POST", f"/{version}/async/qubo/solve"),
        ("DELETE", f"/{version}/async/jobs/result/job-1"),
        ("DELETE", f"/{version}/async/jobs/result/job-1")]
    (submission,) = service.requests("submit")
    assert submission.header("X-Api-Key") == "k"
    assert service.requests("result")[0].header("Content-Type") == "application/json"
    text = submission.body.decode()
    assert text.startswith('{"fujitsuDA3":{"time_limit_sec":10,"num_run":16,'
                           '"guidance_config":{"0":true}},"binary_polynomial":{"terms":[')
    terms = json.loads(text)["binary_polynomial"]["terms"]
    assert sorted(map(json.dumps, terms)) == sorted(map(json.dumps, [
        {"c": 2.0, "p": [0, 1]}, {"c": -1.5, "p": [2]}, {"c": 0.5}]))

    assert [(s.values, s.energy, s.frequency) for s in result] == [([1, 0, 0], -1.5, 2)]
    assert result.penalty_energy == [0.5]
    assert [(p.energy, p.time, p.penalty_energy) for p in result.progress] == [
        (-3.0, 120.5, None), (-1.5, 121.0, 0.0)]
    assert (result.timing.solve_time, result.timing.total_elapsed_time) == (1500, 2000)
    assert result.annealing_time_ms == 1500 and result.timing() == 1500.0
    assert result.status == "Deleted"
    with pytest.raises(AttributeError):
        result.status = "Done"


@pytest.mark.parametrize("version, kind", GENERATIONS)
def test_final_reply_with_a_message_is_an_error(standin, version, kind):
    service_for(standin, final(message="job failed"), version=version)
    with pytest.raises(RuntimeError, match="^job failed$"):
        client_for(standin, kind).solve(ts.BinaryPoly({(0,): 1.0}))


def with_solution_part(**members):
    document = final()
    document["qubo_solution"].update(members)
    return document


@pytest.mark.parametrize("document, exception, message", [
    ({"status": "Deleted"}, ValueError, 'QuboResponse does not have "qubo_solution" key.'),
    (with_solution_part(progress=[{"time": 1}]), ValueError,
     '"energy" is missing from an element in the progress array.'),
    (with_solution_part(progress=[{"energy": 1}]), ValueError,
     '"time" is missing from an element in the progress array.'),
    (with_solution_part(solutions=[{"energy": 0, "frequency": 1, "configuration": {"1": True}}]),
     RuntimeError, "names the variable 1"),
])
def test_reply_shapes_that_fail(standin, document, exception, message):
    service_for(standin, document)
    with pytest.raises(exception) as error:
        client_for(standin).solve(ts.BinaryPoly({(0,): 1.0}))
    assert message in str(error.value)


def test_progress_that_is_not_a_list_is_empty(standin):
    service_for(standin, with_solution_part(progress={"energy": 1}))
    assert client_for(standin).solve(ts.BinaryPoly({(0,): 1.0})).progress == []


def test_ising_matrix_travels_as_a_polynomial_and_answers_in_spins(standin):
    service = service_for(standin, final({"energy": 0.0, "frequency": 1,
                                          "configuration": {"0": True}}))
    result = client_for(standin).solve(ts.IsingMatrix([[1.0, 2.0], [0.0, 0.0]]), 0.5)
    terms = json.loads(service.requests("submit")[0].body)["binary_polynomial"]["terms"]
    # h0 = 1, J01 = 2, constant 0.5: 8 q0 q1 - 2 q0 - 4 q1 + 1.5 (s = 2q - 1)
    assert {tuple(t.get("p", ())): t["c"] for t in terms} == {(0, 1): 8.0, (0,): -2.0,
                                                             (1,): -4.0, (): 1.5}
    assert result[0].values == [1, -1]


def test_settings_and_parameters():
    client = tc.FujitsuDA3SolverClient()
    assert (client.version, client.num_bits) == ("v3", 100000)
    assert (client.token, client.proxy, client.write_request_data) == ("", None, None)
    assert (client.set_penalty_binary_polynomial, client.set_one_way_one_hot_groups,
            client.set_two_way_one_hot_groups, client.set_inequalities) == (True, False, False, True)
    client.token = ""
    with pytest.raises(ValueError, match="^url is empty$"):
        client.url = ""
    client.set_inequalities = 0
    assert client.set_inequalities is False
    with pytest.raises(TypeError):
        client.set_inequalities = "yes"
    p = client.parameters
    assert p.time_limit_sec is None and p.fixed_config is None
    p.penalty_coef = 2**63 - 1
    assert p.penalty_coef == 2**63 - 1
    with pytest.raises(TypeError):
        p.penalty_coef = 2**63
    p.target_energy = -5
    for bad in (math.nan, math.inf):
        with pytest.raises(ValueError):
            p.target_energy = bad
    assert p.target_energy == -5.0
    with pytest.raises(TypeError, match="No constructor defined"):
        tc.FujitsuDA3SolverClientParameters()
    assert tc.FujitsuDA3SolverClient.__doc__ == "A client class for using FujitsuDA3Solver.\n"


def test_through_the_solver(standin):
    service = service_for(standin, final({"energy": 0.0, "frequency": 1,
                                          "configuration": {"0": True}}))
    solver = ts.Solver(client_for(standin))
    result = solver.solve(ts.BinaryPoly({(0,): 1.0}) + ts.BinaryPoly({(5,): 2.0}))
    assert result[0].values == {0: 1, 5: 0}
    assert type(solver.client_result) is tc.FujitsuDA3SolverClientResult
    standin.reset()
    with pytest.raises(IndexError, match="^The problem size is 100001 and exceeds the maximum "
                                         "number of bits of 100000$"):
        solver.solve(ts.BinaryPoly({(i,): 1.0 for i in range(100001)}))
    assert standin.requests == []


# ---- DA4 ------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, accepted, refused, message", [
    ("time_limit_sec", [1, 3600], [0, 3601], "time_limit_sec must be between 1 and 3600"),
    ("target_energy", [-2.0**126, 2.0**126], [-2.0**127, 2.0**127, math.inf],
     "target_energy must be between -2^126 and 2^126"),
    ("num_run", [1, 1024], [0, 1025], "num_run must be between 1 and 1024"),
    ("num_group", [1, 16], [0, 17], "num_group must be between 1 and 16"),
    ("num_output_solution", [1, 1024], [0, 1025],
     "num_output_solution must be between 1 and 1024"),
    ("gs_level", [0, 100], [-1, 101], "gs_level must be between 1 and 100"),
    ("gs_cutoff", [0, 1000000], [-1, 1000001], "gs_cutoff must be between 1 and 1000000"),
    ("penalty_auto_mode", [0, 10000], [-1, 10001],
     "penalty_auto_mode must be between 1 and 10000"),
    ("penalty_coef", [1, 2**63 - 1], [0, -2**63], "penalty_coef must be >= 1"),
    ("penalty_inc_rate", [100, 200], [99, 201], "penalty_inc_rate must be between 100 and 200"),
    ("max_penalty_coef", [0, 2**63 - 1], [-1], "max_penalty_coef must be >= 0"),
    ("one_hot_level", [0, 100], [-1, 101], "one_hot_level must be between 0 and 100"),
    ("one_hot_cutoff", [0, 1000000], [-1, 1000001],
     "one_hot_cutoff must be between 0 and 1000000"),
    ("internal_penalty", [0, 1], [-1, 2], "internal_penalty must be 0 or 1"),
])
def test_da4_parameter_ranges(name, accepted, refused, message):
    p = tc.FujitsuDA4SolverClient().parameters
    for value in refused:
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            setattr(p, name, value)
        assert getattr(p, name) is None  # a refusal leaves the setting unset
    for value in accepted:
        setattr(p, name, value)
        assert getattr(p, name) == value
    with pytest.raises(ValueError):
        setattr(p, name, refused[0])
    assert getattr(p, name) == accepted[-1]  # and keeps a value set before


def test_da4_settings_and_body_order(standin):
    client = tc.FujitsuDA4SolverClient()
    assert (client.version, client.num_bits, client.url, client.token) == ("v4", 100000, "", "")
    assert (client.set_penalty_binary_polynomial, client.set_one_way_one_hot_groups,
            client.set_two_way_one_hot_groups, client.set_inequalities) == (True, False, False, True)
    with pytest.raises(ValueError, match="^url is empty$"):
        client.url = ""
    assert client.url == ""
    p = client.parameters
    assert p.target_energy is None
    with pytest.raises(ValueError):
        p.target_energy = math.nan

    service = service_for(standin, version="v4")
    client.url = standin.url
    p.fixed_config = {'"1': True}
    p.internal_penalty = 0
    p.penalty_coef = 3
    p.time_limit_sec = 5
    p.gs_level = 0
    client.solve(ts.BinaryIntPoly({(0,): -2}))
    body = service.requests("submit")[0].body.decode()
    # The one-hot settings follow the penalty ones here, though Python lists
    # them before; the maps come after every number; the key is DA3's.
    assert body == ('{"fujitsuDA3":{"time_limit_sec":5,"gs_level":0,"penalty_coef":3,"internal_penalty":0,'
                    '"fixed_config":{"\\"1":true}},"binary_polynomial":{"terms":[{"c":-2,"p":[0]}]}}')


RELAY = "rly" + "t" * 32


@pytest.mark.parametrize("token, url, endpoint", [
    (RELAY, "", "relay"),
    (RELAY[:-1], "", "cloud"),
    (RELAY + "t", "", "cloud"),
    ("x" * 35, "", "cloud"),
    (RELAY, "own", "own"),
])
def test_da4_endpoint_follows_the_token(standin, monkeypatch, token, url, endpoint):
    bases = {"relay": "/api/da", "cloud": "/da", "own": "/mine"}
    monkeypatch.setenv("TESSARY_DA4_RELAY_URL", standin.url + "/api/da")
    monkeypatch.setenv("TESSARY_DA4_CLOUD_URL", standin.url + "/da")
    service = JobService(standin, **paths("v4", bases[endpoint]))
    service.script_results(final())
    client = tc.FujitsuDA4SolverClient(token=token, url=standin.url + "/mine" if url else "")
    client.solve(ts.BinaryPoly({(0,): 1.0}))
    assert len(service.requests("submit")) == 1
    assert service.requests("submit")[0].header("X-Api-Key") == token


def test_da4_through_the_solver(standin):
    service_for(standin, final({"energy": -1.0, "frequency": 1, "configuration": {"1": True}}),
                version="v4")
    solver = ts.Solver(client_for(standin, tc.FujitsuDA4SolverClient))
    result = solver.solve(ts.BinaryPoly({(0,): 1.0, (1,): -1.0}))
    assert result[0].values == {0: 0, 1: 1}
    assert type(solver.client_result) is tc.FujitsuDA4SolverClientResult
    assert [p.time for p in solver.client_result.progress] == [120.5, 121.0]


# ---- constraints ------------------------------------------------------------------------------

def as_dict(terms):
    return {tuple(t.get("p", ())): t["c"] for t in terms}


def sent_body(standin, kind, version, problem, constraints, results=None, **switches):
    service = service_for(standin, *(results or [final()]), version=version)
    client = client_for(standin, kind, **switches)
    result = client.solve(problem, constraints)
    (submission,) = service.requests("submit")
    return json.loads(submission.body), result


def sent_poly(member, version):
    """The polynomial of a "terms" member; DA4 lists every variable below the
    largest with a linear term (0 where the problem has none), DA3 none of those."""
    terms = as_dict(member["terms"])
    zeros = {p for p, c in terms.items() if len(p) == 1 and c == 0}
    largest = max((i for p in terms for i in p), default=0)
    if version == "v4":
        assert all((i,) in terms for i in range(largest))
    else:
        assert not zeros
    return ts.BinaryPoly({p: c for p, c in terms.items() if p not in zeros})


@pytest.mark.parametrize("version, kind", GENERATIONS)
@pytest.mark.parametrize("inequalities, separate", [(False, False), (False, True), (True, False),
                                                    (True, True)])
def test_constraint_body_per_switch(standin, version, kind, inequalities, separate):
    q = ts.BinarySymbolGenerator().array(3)
    below = cn.less_equal(q[0] + q[2], 1)
    one = cn.equal_to(q[0] + q[2], 1)
    objective = q[1] * q[2]
    body, _ = sent_body(standin, kind, version, objective, 10 * below + 2 * one,
                        set_inequalities=inequalities, set_penalty_binary_polynomial=separate)

    assert list(body) == (["fujitsuDA3"] + ["inequalities"] * inequalities +
                          ["binary_polynomial"] + ["penalty_binary_polynomial"] * separate)
    penalty = 2 * one.penalty if inequalities else 2 * one.penalty + 10 * below.penalty
    if inequalities:
        (entry,) = body["inequalities"]
        assert list(entry) == ["terms", "lambda"] and entry["lambda"] == 10
        assert as_dict(entry["terms"]) == {(0,): 1.0, (2,): 1.0, (): -1.0}
    if separate:
        assert sent_poly(body["binary_polynomial"], version) == objective
        assert ts.BinaryPoly(as_dict(body["penalty_binary_polynomial"]["terms"])) == penalty
    else:
        assert sent_poly(body["binary_polynomial"], version) == objective + penalty


@pytest.mark.filterwarnings("ignore:Using the keyword argument:DeprecationWarning")
@pytest.mark.parametrize("make, expected", [
    (lambda q: cn.penalty(q[0] + 2 * q[1], le=2), {(0,): 1, (1,): 2, (): -2}),
    (lambda q: cn.penalty(q[0] + q[1], ge=1), {(0,): -1, (1,): -1, (): 1}),
    (lambda q: cn.penalty(q[0] + 2 * q[1], lt=2), {(0,): 1, (1,): 2, (): -1}),
    (lambda q: cn.penalty(q[0] + q[1], gt=1), {(0,): -1, (1,): -1, (): 2}),
    (lambda q: cn.penalty(q[0] + 1, le=1), {(0,): 1}),
    (lambda q: cn.penalty(q[0] + 2 * q[1], eq=2), None),  # an equality is a penalty
])
def test_inequality_entries(standin, make, expected):
    q = ts.BinarySymbolGenerator().array(2)
    body, _ = sent_body(standin, tc.FujitsuDA4SolverClient, "v4", q[0] * q[1],
                        ts.BinaryConstraints() + 3 * make(q))
    assert [(as_dict(e["terms"]), e["lambda"]) for e in body["inequalities"]] == (
        [(expected, 3)] if expected else [])


@pytest.mark.parametrize("weight, expected", [(0, 1), (1.9, 1), (7.9, 7), (5e9, 10**9)])
def test_weight_to_lambda(standin, weight, expected):
    q = ts.BinarySymbolGenerator().array(2)
    body, _ = sent_body(standin, tc.FujitsuDA3SolverClient, "v3", q[0],
                        ts.BinaryConstraints() + weight * cn.less_equal(q[0] + q[1], 1))
    assert body["inequalities"][0]["lambda"] == expected


@pytest.mark.filterwarnings("ignore:Using the keyword argument:DeprecationWarning")
@pytest.mark.parametrize("constraint, name", [
    (lambda q: cn.penalty(0.5 * q[0] + q[1], lt=1), "0.5 q_0 + q_1 < 1"),
    (lambda q: cn.penalty(q[0] + q[1], gt=0.5, label="half"), "half"),
])
def test_strict_inequality_over_fractions_is_refused_before_any_request(standin, constraint,
                                                                         name):
    service_for(standin)
    q = ts.BinarySymbolGenerator().array(2)
    with pytest.raises(ValueError, match=re.escape(name)):
        client_for(standin).solve(q[0], ts.BinaryConstraints() + constraint(q))
    assert standin.requests == []


@pytest.mark.parametrize("objective, constraint, message", [
    (lambda q: q[0], lambda q: math.inf * cn.equal_to(q[0] + q[1], 1), "weights"),
    (lambda q: q[0], lambda q: math.nan * cn.penalty(q[0] + q[1], le=1), "weights"),
    (lambda q: q[0], lambda q: cn.penalty(ts.BinaryPoly({(0,): 1.0, (1,): math.nan}), le=1),
     "coefficients"),
    (lambda q: q[0], lambda q: cn.penalty(q[0] + q[1], le=math.inf), "bounds"),
    (lambda q: ts.BinaryPoly({(0,): math.nan}), lambda q: cn.penalty(q[0], le=1), "nan"),
])
def test_numbers_that_are_not_finite_are_refused_before_any_request(standin, objective,
                                                                     constraint, message):
    service_for(standin)
    q = ts.BinarySymbolGenerator().array(2)
    with pytest.raises(ValueError, match=message):
        client_for(standin).solve(objective(q), ts.BinaryConstraints() + constraint(q))
    assert standin.requests == []


def test_integer_penalty_times_weight_never_wraps(standin):
    q = [ts.BinaryIntPoly({(i,): 1}) for i in range(2)]
    model = ts.BinaryIntQuadraticModel(q[0], cn.equal_to(q[0] + q[1], 1) * 2**30)
    with pytest.raises(OverflowError):
        ts.Solver(client_for(standin, tc.FujitsuDA4SolverClient)).solve(model)
    assert standin.requests == []


@pytest.mark.filterwarnings("ignore:Using the keyword argument:DeprecationWarning")
def test_ising_constraints_travel_in_binary_variables_and_answer_in_spins(standin):
    s = [ts.IsingPoly({(i,): 1.0}) for i in range(2)]
    body, result = sent_body(
        standin, tc.FujitsuDA4SolverClient, "v4", s[0] * s[1],
        4 * cn.penalty(s[0] + s[1], le=0) + 2 * cn.penalty(s[0] - s[1], ge=1),
        results=[final({"energy": 0.0, "frequency": 1, "configuration": {"1": True}})])
    # s = 2q - 1: s0 s1 = 4 q0 q1 - 2 q0 - 2 q1 + 1; no zero terms added for Ising input
    assert as_dict(body["binary_polynomial"]["terms"]) == {(0, 1): 4.0, (0,): -2.0, (1,): -2.0,
                                                          (): 1.0}
    assert [(as_dict(e["terms"]), e["lambda"]) for e in body["inequalities"]] == [
        ({(0,): 2.0, (1,): 2.0, (): -2.0}, 4), ({(0,): -2.0, (1,): 2.0, (): 1.0}, 2)]
    assert result[0].values == [-1, 1]


def solved_through_solver(standin, model, configuration):
    service = service_for(standin, final({"energy": 0.0, "frequency": 1,
                                          "configuration": configuration}), version="v4")
    solver = ts.Solver(client_for(standin, tc.FujitsuDA4SolverClient))
    result = solver.solve(model)
    return json.loads(service.requests("submit")[0].body), result


@pytest.mark.filterwarnings("ignore:Using the keyword argument:DeprecationWarning")
def test_solver_hands_a_binary_model_its_constraints(standin):
    q = ts.BinarySymbolGenerator().array(3)
    one = cn.equal_to(q[0] + q[1], 1)
    model = ts.BinaryQuadraticModel(q[0] * q[1] + q[2],
                                    one * 2.0 + cn.penalty(q[1] + q[2], le=1) * 3.0)
    body, result = solved_through_solver(standin, model, {"1": True})
    assert [(as_dict(e["terms"]), e["lambda"]) for e in body["inequalities"]] == [
        ({(1,): 1.0, (2,): 1.0, (): -1.0}, 3)]
    assert sent_poly(body["binary_polynomial"], "v4") == q[0] * q[1] + q[2]
    assert ts.BinaryPoly(as_dict(body["penalty_binary_polynomial"]["terms"])) == 2 * one.penalty
    assert result[0].values == {0: 0, 1: 1, 2: 0}


def test_solver_writes_integer_models_in_integers(standin):
    q = [ts.BinaryIntPoly({(i,): 1}) for i in range(2)]
    model = ts.BinaryIntQuadraticModel(3 * q[0] * q[1], cn.equal_to(q[0] + q[1], 1) * 2)
    body, _ = solved_through_solver(standin, model, {"0": True})
    for member in ("binary_polynomial", "penalty_binary_polynomial"):
        assert all(type(t["c"]) is int for t in body[member]["terms"])
    assert as_dict(body["penalty_binary_polynomial"]["terms"]) == {(0, 1): 4, (0,): -2, (1,): -2,
                                                                  (): 2}


@pytest.mark.parametrize("version, kind", GENERATIONS)
@pytest.mark.parametrize("separate", [True, False])
def test_solver_writes_an_integer_constraints_penalty(standin, version, kind, separate):
    # DA4 sends the penalty of an integer constraint in integers; added into
    # the real objective it is written as reals. DA3 keeps it real throughout.
    q = [ts.BinaryIntPoly({(i,): 1}) for i in range(2)]
    constraint = cn.equal_to(q[0] + 2 * q[1], 2)
    service = service_for(standin, final({"energy": 0.0, "frequency": 1,
                                          "configuration": {"1": True}}), version=version)
    client = client_for(standin, kind, set_penalty_binary_polynomial=separate)
    result = ts.Solver(client).solve(constraint)
    body = json.loads(service.requests("submit")[0].body)
    penalty = {(0, 1): 4, (0,): -3, (1,): -4, (): 4}  # (q0 + 2 q1 - 2)^2
    member = body["penalty_binary_polynomial" if separate else "binary_polynomial"]
    terms = [t for t in member["terms"] if t["c"] != 0]  # without DA4's zero diagonal
    assert as_dict(terms) == penalty
    integers = version == "v4" and separate
    assert {type(t["c"]) for t in member["terms"]} == {int if integers else float}
    if separate:
        assert body["binary_polynomial"]["terms"] == []
    assert result[0].values == {0: 0, 1: 1}


def test_solver_folds_an_ising_matrix_models_constraints(standin):
    s = [ts.IsingPoly({(i,): 1.0}) for i in range(2)]
    model = ts.IsingQuadraticModel(ts.IsingMatrix([[1.0, 2.0], [0.0, 0.0]]),
                                   cn.equal_to(s[0] + s[1], 0) * 2.0)
    body, result = solved_through_solver(standin, model, {"0": True})
    assert list(body) == ["fujitsuDA3", "binary_polynomial"]
    # h0 = 1, J01 = 2 and 2 (s0 + s1)^2 = 4 + 4 s0 s1, in bits (s = 2q - 1)
    assert as_dict(body["binary_polynomial"]["terms"]) == {(0, 1): 24.0, (0,): -10.0,
                                                          (1,): -12.0, (): 9.0}
    assert result[0].values == {0: 1, 1: -1}


def test_solver_size_limit_of_da4(standin):
    solver = ts.Solver(client_for(standin, tc.FujitsuDA4SolverClient))
    with pytest.raises(IndexError, match="^The problem size is 100001 and exceeds"):
        solver.solve(ts.BinaryPoly({(i,): 1.0 for i in range(100001)}))
    assert standin.requests == []


def one_hots(q, *groups):
    constraints = ts.BinaryConstraints()
    for group in groups:
        constraints += cn.equal_to(sum((q[i] for i in group), ts.BinaryPoly()), 1)
    return constraints


GRID = [(0, 1), (2, 3), (0, 2), (1, 3)]


# (groups, one way, two way) -> what DA3 and DA4 declare: (one-way numbers, two-way numbers),
# or an error for DA4.
@pytest.mark.parametrize("groups, one_way, two_way, da3, da4", [
    (GRID, True, False, ([2, 2], None), ([2, 2], None)),
    (GRID, False, True, (None, [4]), (None, [4])),
    (GRID, True, True, ([2, 2], [4]), "cannot be specified at the same time"),
    (GRID[:3], False, True, (None, None), (None, None)),  # a column missing
    ([(0, 1, 2), (2, 3)], True, False, ([3], None), ([3], None)),
    ([(2, 3), (0, 1, 2)], True, False, (None, None), ([3], None)),  # DA3: the first claim wins
    ([(0, 1), (3, 4)], True, False, ([2], None), ([2], None)),  # a gap ends the groups
    ([(0, 2, 4)], True, False, (None, None), (None, None)),  # a step of 2 is no row
    ([(0, 1)], False, False, (None, None), (None, None)),
])
def test_one_hot_groups_side_by_side(standin, groups, one_way, two_way, da3, da4):
    q = ts.BinarySymbolGenerator().array(5)
    for version, kind, expected in [("v3", tc.FujitsuDA3SolverClient, da3),
                                    ("v4", tc.FujitsuDA4SolverClient, da4)]:
        standin.reset()
        switches = dict(set_one_way_one_hot_groups=one_way, set_two_way_one_hot_groups=two_way)
        if isinstance(expected, str):
            service_for(standin, version=version)
            with pytest.raises(RuntimeError, match=expected):
                client_for(standin, kind, **switches).solve(q[0], one_hots(q, *groups))
            assert standin.requests == []
            continue
        body, _ = sent_body(standin, kind, version, q[0], one_hots(q, *groups), **switches)
        declared = tuple((body["fujitsuDA3"].get(f"{way}_one_hot_groups") or {}).get("numbers")
                         for way in ("one_way", "two_way"))
        assert declared == expected, version


@pytest.mark.parametrize("internal_penalty, kept", [(0, 3), (1, 1)])
def test_internal_penalty_drops_the_constraints_the_groups_stand_for(standin, internal_penalty,
                                                                     kept):
    q = ts.BinarySymbolGenerator().array(5)
    constraints = one_hots(q, (0, 1), (2, 3), (1, 4))  # (1, 4) overlaps: no group
    client_settings = dict(set_one_way_one_hot_groups=True, set_inequalities=False)
    service = service_for(standin, final(), version="v4")
    client = client_for(standin, tc.FujitsuDA4SolverClient, **client_settings)
    client.parameters.internal_penalty = internal_penalty
    client.solve(q[0], constraints)
    body = json.loads(service.requests("submit")[0].body)
    assert body["fujitsuDA3"]["one_way_one_hot_groups"] == {"numbers": [2, 2]}
    expected = ts.BinaryPoly()
    for term in list(constraints)[3 - kept:]:
        expected += term[0].penalty * term[1]
    assert ts.BinaryPoly(as_dict(body["penalty_binary_polynomial"]["terms"])) == expected
