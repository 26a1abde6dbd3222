"""Solver end to end against the stand-in service: what the service is sent,
how its answer becomes the logical and the final result, the settings, the
result classes, and objects that must outlive later solves and clients."""

import gc
import json
import math
import re

import pytest

import tessary as ts
from tessary import constraint as cn
from tessary.client import VantrellClient

from standin import Reply

HEALTHY = Reply(200, b'{"status":"ok"}')


def q(*indices, coef=1.0):
    return ts.BinaryPoly((tuple(indices), coef))


def qi(*indices, coef=1):
    return ts.BinaryIntPoly((tuple(indices), coef))


def s(*indices, coef=1.0):
    return ts.IsingPoly((tuple(indices), coef))


def answer(server, spins=(), energies=(), **members):
    """Scripts the service: healthy, and one solve reply."""
    reply = {"spins": [list(row) for row in spins], "energies": list(energies)}
    reply.update(members)
    server.script("GET", "/health", HEALTHY)
    server.script("POST", "/solve", Reply(200, json.dumps(reply).encode()))


def sent(server, index=-1):
    return json.loads(server.requests_for("POST", "/solve")[index].body)


def solver_for(server, **settings):
    solver = ts.Solver(VantrellClient(url=server.url))
    for name, value in settings.items():
        setattr(solver, name, value)
    return solver


def rows(result):
    return [(sol.values, sol.energy, sol.frequency, sol.is_feasible) for sol in result]


def terms_of(polynomial_json):
    """The sent term list as {indices: coefficient}; the constant under ()."""
    out = {}
    for term in polynomial_json:
        term = term if isinstance(term, list) else [term]
        out[tuple(term[:-1])] = term[-1]
    return out


# ---- the road of a solve -------------------------------------------------------------


@pytest.fixture
def server(standin):
    return standin


def test_sent_problem_is_logical_and_energies_come_from_the_objective(server):
    # Variables 2, 4 and 7 become logical 0, 1 and 2.
    objective = q(7, coef=3.0) + q(2, 7, coef=-2.0) + q(4) + 5.0
    answer(server, spins=[[1, 0, 1], [0, 1, 0]], energies=[-100.0, -200.0])
    solver = solver_for(server, sort_solution=False)
    result = solver.solve(objective)

    assert terms_of(sent(server)["polynomial"]) == {(2,): 3.0, (0, 2): -2.0, (1,): 1.0, (): 5.0}
    assert type(result) is ts.SolverResult
    # The machine's energies are replaced by the objective's own value.
    assert rows(result) == [({2: 1, 4: 0, 7: 1}, 6.0, 1, True), ({2: 0, 4: 1, 7: 0}, 6.0, 1, True)]
    # The logical result keeps the machine's energies, in logical numbers.
    logical = solver.logical_result
    assert type(logical) is ts.LogicalResult
    assert [(sol.values, sol.energy) for sol in logical] == [([1, 0, 1], -100.0), ([0, 1, 0], -200.0)]


def test_ancillary_variables_appear_only_in_the_logical_result(server):
    # x0 x1 x2 needs an ancillary variable (logical 3).
    objective = q(0, 1, 2, coef=-1.0)
    answer(server, spins=[[1, 1, 1, 1], [0, 0, 0, 0]], energies=[-1.0, 0.0])
    solver = solver_for(server, sort_solution=False)
    result = solver.solve(objective)
    assert [sol.energy for sol in result] == [-1.0, 0.0]
    assert all(set(sol.values) == {0, 1, 2} for sol in result)
    assert all(len(sol.values) == 4 for sol in solver.logical_result)


def test_energies_switched_off_are_recomputed_from_the_problem_sent(server):
    # x0 x1 x2 needs an ancillary variable (logical 3); the request asked for
    # no energies, so the reply has none.
    objective = q(0, 1, 2, coef=-1.0)
    server.script("GET", "/health", HEALTHY)
    server.script("POST", "/solve", Reply(200, b'{"spins":[[1,1,1,1],[0,0,0,0]]}'))
    solver = solver_for(server, sort_solution=False)
    solver.client.parameters.outputs.energies = False
    result = solver.solve(objective)
    assert sent(server)["outputs"]["energies"] is False
    assert all(math.isnan(sol.energy) for sol in solver.client_result)
    sent_poly = terms_of(sent(server)["polynomial"])
    for sol in solver.logical_result:
        expected = sum(c * math.prod(sol.values[i] for i in key) for key, c in sent_poly.items())
        assert sol.energy == expected
    assert [sol.energy for sol in result] == [-1.0, 0.0]


def test_missing_energies_are_refused_by_the_client(server):
    answer(server, spins=[[1, 1, 1, 1], [0, 0, 0, 0]], energies=[])
    solver = solver_for(server)
    with pytest.raises(RuntimeError, match=r'^Invalid response: "spins" and "energies" differ '
                                           r"in length \(2 and 0\)$"):
        solver.solve(q(0, 1, 2, coef=-1.0))
    assert solver.client_result is None and solver.logical_result is None


def test_solutions_without_values_are_refused(server):
    # Rows for fewer solutions than energies, or none at all (the spin output
    # switched off): the client refuses the reply.
    answer(server, spins=[[1]], energies=[4.0, 2.0])
    with pytest.raises(RuntimeError, match=r'^Invalid response: "spins" and "energies" differ '
                                           r"in length \(1 and 2\)$"):
        solver_for(server).solve(qi(3, coef=-2))
    server.script("POST", "/solve", Reply(200, b'{"energies":[4.0]}'))
    solver = solver_for(server)
    with pytest.raises(RuntimeError, match='^Invalid response: "energies" without "spins"$'):
        solver.solve(q(3, coef=-2.0))
    assert solver.client_result is None and solver.logical_result is None


def test_constraints_go_out_as_such_and_decide_feasibility(server):
    objective = q(2) + q(7, coef=2.0)
    one_hot = cn.equal_to(q(2) + q(7), 1)
    model = ts.BinaryQuadraticModel(objective, one_hot * 5.0)
    # The service's own feasibility flags are not what decides.
    answer(server, spins=[[1, 1], [0, 1], [1, 0]], energies=[0, 0, 0], feasibilities=[True, False, False])
    solver = solver_for(server, filter_solution=False)
    result = solver.solve(model)

    body = sent(server)
    assert terms_of(body["polynomial"]) == {(0,): 1.0, (1,): 2.0}  # no penalty added
    (term,) = body["constraints"]
    assert term["multiplier"] == 5.0
    assert rows(result) == [({2: 1, 7: 0}, 1.0, 1, True), ({2: 0, 7: 1}, 2.0, 1, True),
                            ({2: 1, 7: 1}, 3.0, 1, False)]
    solver.filter_solution = True
    answer(server, spins=[[1, 1], [0, 1], [1, 0]], energies=[0, 0, 0])
    assert [sol.values for sol in solver.solve(model)] == [{2: 1, 7: 0}, {2: 0, 7: 1}]
    assert len(solver.logical_result) == 3  # the logical result is never filtered


SPINS = [[1, 1], [0, 1], [1, 1], [1, 0], [0, 1]]  # objective values 3, 2, 3, 1, 2


@pytest.mark.parametrize("deduplicate, filter_solution, sort_solution, expected", [
    (False, False, False, [(3, 1), (2, 1), (3, 1), (1, 1), (2, 1)]),
    (True, False, False, [(3, 2), (2, 2), (1, 1)]),
    (False, True, False, [(2, 1), (1, 1), (2, 1)]),
    (False, False, True, [(1, 1), (2, 1), (2, 1), (3, 1), (3, 1)]),
    (True, True, True, [(1, 1), (2, 2)]),
])
def test_each_flag_switches_its_step(server, deduplicate, filter_solution, sort_solution, expected):
    model = ts.BinaryQuadraticModel(q(0) + q(1, coef=2.0), cn.equal_to(q(0) + q(1), 1))
    answer(server, spins=SPINS, energies=[0.0] * 5)
    solver = solver_for(server, deduplicate=deduplicate, filter_solution=filter_solution,
                        sort_solution=sort_solution)
    result = solver.solve(model)
    assert [(sol.energy, sol.frequency) for sol in result] == expected
    assert len(solver.logical_result) == (3 if deduplicate else 5)


@pytest.mark.parametrize("poly, result_class", [(ts.IsingPoly, ts.SolverResult),
                                                (ts.IsingIntPoly, ts.SolverResultInt)])
def test_ising_problems_are_sent_in_binary_and_answered_in_spins(server, poly, result_class):
    objective = poly(((1,), 3)) + poly(((1, 5), -1))
    answer(server, spins=[[1, 0]], energies=[4.0])
    solver = solver_for(server)
    result = solver.solve(objective)
    (sol,) = result
    # s = 2q - 1: 3 (2 q0 - 1) - (2 q0 - 1)(2 q1 - 1) = 8 q0 - 4 q0 q1 + 2 q1 - 4
    assert terms_of(sent(server)["polynomial"]) == {(0,): 8, (0, 1): -4, (1,): 2, (): -4}
    assert type(result) is result_class
    assert sol.values == {1: 1, 5: -1} and sol.energy == 4
    assert solver.logical_result[0].values == [1, -1] and solver.logical_result[0].energy == 4.0


def test_ising_matrix_and_model_constraints_go_out_as_penalties(server):
    answer(server, spins=[[1, 1]], energies=[5.0])
    result = solver_for(server).solve(ts.IsingIntMatrix([[1, 2], [0, -3]]), 5)
    assert rows(result) == [({0: 1, 1: 1}, 5, 1, True)]  # 1 + 2 - 3 + 5
    model = ts.IsingQuadraticModel(s(0), cn.equal_to(s(0) + s(1), 0) * 2.0)
    # Logical energies with the penalty 2 (s0 + s1)^2 that was sent.
    answer(server, spins=[[1, 1], [1, 0]], energies=[9.0, 1.0])
    solver = solver_for(server, filter_solution=False, sort_solution=False)
    result = solver.solve(model)
    assert "constraints" not in sent(server)
    assert [sol.is_feasible for sol in result] == [False, True]
    assert [sol.energy for sol in result] == [1.0, 1.0]
    assert [sol.energy for sol in solver.logical_result] == [9.0, 1.0]


def test_matrix_with_constant_is_its_own_logical_problem(server):
    answer(server, spins=[[1, 1]], energies=[8.0])
    matrix = ts.BinaryIntMatrix([[2, -5], [0, 1]])
    result = solver_for(server).solve(matrix, 10)
    assert type(result) is ts.SolverResultInt
    assert rows(result) == [({0: 1, 1: 1}, 8, 1, True)]
    assert sent(server)["constant"] == 10


def test_integer_constraint_alone_gives_a_real_result(server):
    c = cn.equal_to(qi(4) + qi(9), 1)
    answer(server, spins=[[1, 0], [1, 1]], energies=[7.0, 7.0])
    solver = solver_for(server, filter_solution=False)
    result = solver.solve(c)
    assert type(result) is ts.SolverResult
    assert rows(result) == [({4: 1, 9: 0}, 0.0, 1, True), ({4: 1, 9: 1}, 0.0, 1, False)]
    assert type(solver.logical_result) is ts.LogicalResult
    assert type(solver.solve(c * 2)) is ts.SolverResultInt


def test_execution_time_is_whole_milliseconds(server):
    solver = solver_for(server)
    assert solver.execution_time is None
    answer(server, spins=[[1]], energies=[0.0], execution_time={"annealing_time": 12.9})
    solver.solve(q(0))
    assert solver.execution_time == 12
    assert type(solver.client_result) is ts.client.VantrellClientResult


def test_a_failed_solve_keeps_the_previous_results(server):
    answer(server, spins=[[1]], energies=[0.0])
    solver = solver_for(server)
    solver.solve(q(0))
    server.script("POST", "/solve", Reply(500, b'{"error":"busy"}'))
    with pytest.raises(RuntimeError, match="busy"):
        solver.solve(q(0) + q(1))
    assert solver.logical_result[0].values == [1]


# ---- objects that outlive what they came from ---------------------------------------


def test_results_and_their_solutions_outlive_later_solves_and_the_solver(server):
    answer(server, spins=[[1, 0]], energies=[-1.0])
    solver = solver_for(server)
    solver.solve(q(0) + q(1))
    client_result, logical = solver.client_result, solver.logical_result
    client_solutions, logical_solutions = client_result.solutions, list(logical)
    assert solver.client_result is client_result

    answer(server, spins=[[0, 1, 1], [1, 1, 1]], energies=[0.0, 1.0])
    solver.solve(q(0) + q(1) + q(2))
    solver.client = VantrellClient(url=server.url)  # drops the stored results
    assert solver.client_result is None and solver.logical_result is None
    del solver
    gc.collect()
    assert [sol.values for sol in client_solutions] == [[1, 0]]
    assert [(sol.values, sol.energy) for sol in logical_solutions] == [([1, 0], -1.0)]
    assert len(client_result) == 1 and logical[0].values == [1, 0]


def test_client_is_the_solvers_own_copy_and_outlives_it(server):
    passed = VantrellClient(url=server.url)
    solver = ts.Solver(passed)
    passed.token = "changed"
    held = solver.client
    assert held.token == "" and held is solver.client and held is not passed
    held.token = "abc"
    assert solver.client.token == "abc"
    # A client of the same kind is assigned in place.
    solver.client = VantrellClient(url=server.url + "/v2")
    assert held.url == server.url + "/v2"
    parameters = held.parameters
    del solver, held
    gc.collect()
    parameters.timeout = 5
    assert parameters.timeout == 5


def test_solver_copies_are_independent(server):
    answer(server, spins=[[1]], energies=[0.0])
    solver = solver_for(server, chain_strength=2.0, deduplicate=False)
    solver.solve(q(0))
    copy = ts.Solver(solver)
    assert (copy.chain_strength, copy.deduplicate, len(copy.logical_result)) == (2.0, False, 1)
    copy.client.token = "other"
    copy.chain_strength = 3.0
    assert (solver.client.token, solver.chain_strength) == ("", 2.0)


# ---- settings and arguments ---------------------------------------------------------


def test_defaults_and_setters():
    solver = ts.Solver()
    assert (solver.embedding_time_limit, solver.chain_strength) == (1000, 1.0)
    assert (solver.deduplicate, solver.filter_solution, solver.sort_solution) == (True, True, True)
    assert (solver.client_result, solver.logical_result, solver.execution_time) == (None, None, None)
    assert type(solver.client) is VantrellClient
    solver.embedding_time_limit = -5
    solver.chain_strength = 2
    solver.filter_solution = 0
    solver.sort_solution = None
    assert (solver.embedding_time_limit, solver.chain_strength) == (-5, 2.0)
    assert (solver.filter_solution, solver.sort_solution) == (False, False)
    for name, value in (("deduplicate", "yes"), ("embedding_time_limit", 1.5),
                        ("embedding_time_limit", 2 ** 63)):
        with pytest.raises(TypeError):
            setattr(solver, name, value)
    assert solver.deduplicate is True
    with pytest.raises(AttributeError):
        solver.other = 1


def test_assigning_a_client_starts_afresh():
    solver = ts.Solver()
    solver.chain_strength, solver.embedding_time_limit, solver.deduplicate = 2.0, 5000, False
    solver.client = solver.client
    assert (solver.chain_strength, solver.embedding_time_limit, solver.deduplicate) == (1.0, 1000, True)
    for bad in (None, "client", 3, VantrellClient().parameters):
        with pytest.raises(ValueError, match="^Invalid type of client$"):
            solver.client = bad

    class Derived(VantrellClient):
        pass

    solver.client = Derived(url="http://127.0.0.1:1")
    assert type(solver.client) is VantrellClient and solver.client.url == "http://127.0.0.1:1"


@pytest.mark.parametrize("args", [(None,), ([],), (), ([cn.equal_to(q(0), 1) * 1.0],), (ts.BinaryIntMatrix([[1]]), 2.5),
                                  (ts.BinaryIntMatrix([[1]]), 2 ** 31)])
def test_arguments_that_match_no_overload(args):
    with pytest.raises(TypeError):
        ts.Solver().solve(*args)


@pytest.mark.parametrize("args", [(None,), (1,), (VantrellClient(), 1.0)])
def test_constructor_arguments_that_match_no_form(args):
    with pytest.raises(TypeError):
        ts.Solver(*args)


def test_constructor_error_names_every_client_by_its_class():
    # The forms were bound before the client classes existed; the list of
    # accepted calls still names each client as Python knows it.
    import tessary.client as tc
    import tessary.client.ocean as ocean

    with pytest.raises(TypeError, match="incompatible constructor arguments") as error:
        ts.Solver(1)
    message = str(error.value)
    assert "libsorn" not in message and "::" not in message
    forms = re.findall(r"^ +\d+\. tessary\.Solver\(client: ([\w.]+)\)$", message, re.M)
    clients = {f"{cls.__module__}.{cls.__name__}" for module in (tc, ocean)
               for cls in vars(module).values()
               if isinstance(cls, type) and cls.__name__.endswith("Client")}
    assert "tessary.client.FujitsuDA2MixedModeSolverClient" in clients
    assert sorted(forms) == sorted(clients)


def test_keywords_select_the_same_overloads(server):
    answer(server, spins=[[1]], energies=[1.0])
    solver = solver_for(server)
    assert solver.solve(poly=q(0))[0].energy == 1.0
    assert solver.solve(matrix=ts.BinaryMatrix([[1.0]]), constant=2)[0].energy == 3.0
    assert solver.solve(constraint=cn.equal_to(q(0), 1))[0].is_feasible
    assert ts.Solver(client=VantrellClient()).client.url == VantrellClient().url


def test_docstrings():
    assert ts.Solver.solve.__doc__.startswith("solve(*args, **kwargs)\nSolve a given input or logical model.")
    assert ts.Solver.__init__.__doc__.startswith("__init__(client=None)\nConstructor")
    assert ts.Solver.embedding_time_limit.__doc__ == ""
    assert ts.Solver.chain_strength.__doc__.endswith(":type: :obj:`float`\n")


# ---- result classes -----------------------------------------------------------------


def test_result_sequences(server):
    answer(server, spins=[[1], [0]], energies=[0.0, 0.0])
    result = solver_for(server).solve(qi(0, coef=3))
    assert len(result) == 2 and [sol.energy for sol in result] == [0, 3]
    assert type(result[0].energy) is int and type(result[0].frequency) is int
    copy = result[1]
    copy.values[0] = 99
    assert result[1].values == {0: 1}
    with pytest.raises(IndexError) as raised:
        result[2]
    assert str(raised.value) == ""
    with pytest.raises(TypeError):
        result[-1]
    iterator = iter(result)
    del result
    gc.collect()
    assert next(iterator).values == {0: 0} and next(iterator).energy == 3
    with pytest.raises(StopIteration):
        next(iterator)
    for name in ("LogicalResultInt", "SolverResultInt", "LogicalSolutionInt", "SolverSolutionInt",
                 "LogicalResult", "SolverResult", "LogicalSolution", "SolverSolution"):
        with pytest.raises(TypeError):
            getattr(ts, name)()


def test_empty_reply_gives_empty_results(server):
    answer(server)
    solver = solver_for(server)
    result = solver.solve(q(0))
    assert len(result) == 0 and result.solutions == [] and list(result) == []
    assert len(solver.logical_result) == 0
