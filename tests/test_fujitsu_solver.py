"""Solver over the Digital Annealer clients against the stand-in: size
limits, penalties folded into the problem, spins, matrix constants, results
kept after a failure, value lists completed to the logical variables."""

import json

import pytest

import tessary as ts
import tessary.client as tc
from tessary import constraint as cn
from standin import JobService, Reply

HEALTH = "/v1/healthcheck"
SOLVE = "/v1/qubo/solve"


def q(*indices, coef=1.0):
    return ts.BinaryPoly((tuple(indices), coef))


def s(*indices, coef=1.0):
    return ts.IsingPoly((tuple(indices), coef))


def answer(*configurations, energy=0.0, status="Done"):
    return {"status": status, "qubo_solution": {"result_status": True, "solutions": [
        {"energy": energy, "frequency": 1, "configuration": c} for c in configurations]}}


def serve(server, *configurations, energy=0.0):
    server.script("GET", HEALTH, Reply(200, b"{}"))
    server.script("POST", SOLVE, Reply(200, json.dumps(answer(*configurations, energy=energy))))


def sent_terms(server):
    body = json.loads(server.requests_for("POST", SOLVE)[-1].body)
    return {tuple(t.get("polynomials", ())): t["coefficient"]
            for t in body["binary_polynomial"]["terms"]}


def solver_for(server, name="FujitsuDASolverClient", **settings):
    solver = ts.Solver(getattr(tc, name)(url=server.url))
    for key, value in settings.items():
        setattr(solver, key, value)
    return solver


@pytest.mark.parametrize("name, limit", [("FujitsuDAPTSolverClient", 1024),
                                         ("FujitsuDA2PTSolverClient", 8192)])
def test_size_limit_of_the_generation(standin, name, limit):
    service = JobService(standin) if "DA2" in name else None
    if service:
        service.script_results(answer({"0": True}, status="Deleted"))
    else:
        serve(standin, {"0": True})
    solver = solver_for(standin, name)
    result = solver.solve(ts.BinaryPoly({(i,): 1.0 for i in range(limit)}))
    assert result[0].values[0] == 1 and len(result[0].values) == limit
    standin.reset()
    with pytest.raises(IndexError, match=f"^The problem size is {limit + 1} and exceeds the "
                                         f"maximum number of bits of {limit}$"):
        solver.solve(ts.BinaryPoly({(i,): 1.0 for i in range(limit + 1)}))
    assert standin.requests == []


def test_constraints_are_folded_into_the_problem(standin):
    serve(standin, {"0": True}, {"0": True, "1": True})
    model = ts.BinaryQuadraticModel(q(2) + q(7, coef=2.0), cn.equal_to(q(2) + q(7), 1) * 5.0)
    solver = solver_for(standin, filter_solution=False)
    result = solver.solve(model)
    # 5 (q0 + q1 - 1)^2 + q0 + 2 q1, in logical variables
    assert sent_terms(standin) == {(0,): -4.0, (1,): -3.0, (0, 1): 10.0, (): 5.0}
    assert [(r.values, r.energy, r.is_feasible) for r in result] == [
        ({2: 1, 7: 0}, 1.0, True), ({2: 1, 7: 1}, 3.0, False)]


def test_ising_models_answer_in_spins(standin):
    serve(standin, {"1": True})
    result = solver_for(standin).solve(s(0, 1, coef=-1.0) + s(0))
    assert result[0].values == {0: -1, 1: 1}
    assert result[0].energy == 0.0  # -(-1)(1) + (-1)


def test_matrix_constants_reach_the_logical_energies(standin):
    serve(standin, {"0": True, "1": True}, energy=-2.0)
    solver = solver_for(standin)
    result = solver.solve(ts.BinaryIntMatrix([[2, -5], [0, 1]]), 10)
    assert type(result) is ts.SolverResultInt
    assert [(r.values, r.energy) for r in result] == [({0: 1, 1: 1}, 8)]
    assert solver.logical_result[0].energy == 8.0  # the service's -2 plus the constant
    body = json.loads(standin.requests_for("POST", SOLVE)[0].body)
    assert body["qubo_matrix"]["qubo"] == [{"qubo_row": [2, -5]}, {"qubo_row": [0, 1]}]


def test_ising_matrix_through_the_solver(standin):
    serve(standin, {"0": True, "1": False})
    result = solver_for(standin).solve(ts.IsingMatrix([[0.0, 1.0], [0.0, 0.0]]), 0.5)
    assert [(r.values, r.energy) for r in result] == [({0: 1, 1: -1}, -0.5)]


@pytest.mark.parametrize("model, values", [
    (ts.BinaryQuadraticModel(q(0), cn.equal_to(q(0) + q(1), 1) * 0.0), {0: 1, 1: 0}),
    (ts.IsingQuadraticModel(s(0), cn.equal_to(s(0) + s(1), 0) * 0.0), {0: 1, 1: -1}),
])
def test_variables_absent_from_the_problem_sent_are_completed(standin, model, values):
    serve(standin, {"0": True})
    solver = solver_for(standin, filter_solution=False)
    result = solver.solve(model)
    assert {key for key in sent_terms(standin) if key} == {(0,)}  # variable 1 is not sent
    assert result[0].values == values


def test_a_failed_solve_keeps_the_previous_results(standin):
    serve(standin, {"0": True})
    solver = solver_for(standin)
    solver.solve(q(0))
    standin.script("POST", SOLVE, Reply(500, json.dumps({"message": "busy"})))
    with pytest.raises(RuntimeError, match="^busy$"):
        solver.solve(q(0) + q(1))
    assert solver.logical_result[0].values == [1]
    assert solver.client_result[0].values == [1]
    assert type(solver.client_result) is tc.FujitsuDASolverClientResult


def test_the_solver_holds_its_own_copy_of_the_client(standin):
    client = tc.FujitsuDA2SolverExpertClient(url=standin.url)
    client.parameters.number_runs = 16
    solver = ts.Solver(client)
    client.parameters.number_runs = 32
    client.url = "http://127.0.0.1:1"
    assert solver.client.parameters.number_runs == 16 and solver.client.url == standin.url
    service = JobService(standin)
    service.script_results(answer({"0": True}, status="Deleted"))
    solver.solve(q(0))
    (submission,) = service.requests("submit")
    assert json.loads(submission.body)["fujitsuDA2"]["number_runs"] == 16
