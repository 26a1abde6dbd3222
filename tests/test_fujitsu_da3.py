"""FujitsuDA3SolverClient against the stand-in's job service ("v3"): the
request sequence, plain bodies, results with penalty energies, progress and
timing, settings and parameters, and solves through Solver."""

import json
import math

import pytest

import tessary as ts
import tessary.client as tc
from standin import JobService, Reply

V3 = dict(submit=("POST", "/v3/async/qubo/solve"), result=("DELETE", "/v3/async/jobs/result/"),
          listing=("GET", "/v3/async/jobs"))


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


def service_for(server, *results):
    service = JobService(server, **V3)
    service.script_results(*(results or [{"status": "Running"}, final()]))
    return service


def client_for(server, **settings):
    client = tc.FujitsuDA3SolverClient(url=server.url)
    for key, value in settings.items():
        setattr(client, key, value)
    return client


def test_request_sequence_body_and_result(standin):
    service = service_for(standin)
    client = client_for(standin, token="k")
    client.parameters.time_limit_sec = 10
    client.parameters.num_run = 16
    client.parameters.guidance_config = {"0": True}
    result = client.solve(ts.BinaryPoly({(0, 1): 2.0, (2,): -1.5, (): 0.5}))

    # One health check, before the submission; none before the polls.
    assert [(r.method, r.path) for r in standin.requests] == [
        ("GET", "/v1/healthcheck"), ("POST", "/v3/async/qubo/solve"),
        ("DELETE", "/v3/async/jobs/result/job-1"), ("DELETE", "/v3/async/jobs/result/job-1")]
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


def test_final_reply_with_a_message_is_an_error(standin):
    service_for(standin, final(message="job failed"))
    with pytest.raises(RuntimeError, match="^job failed$"):
        client_for(standin).solve(ts.BinaryPoly({(0,): 1.0}))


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
