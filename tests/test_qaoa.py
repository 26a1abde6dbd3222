"""QiskitClient and QulacsClient: settings, what reaches the runner, how its
answer is read, the Solver's chains, and the tessary_qaoa runners themselves.

Most tests put a recording runner in place of the package's runners: it
records attribute assignments and `run` calls and answers from a script."""

import pytest

import tessary as ts
import tessary_qaoa
import tessary_qaoa.runners
from tessary import constraint as cn
from tessary.client import QiskitClient, QulacsClient, QulacsClientResult


class Recorder:
    """The log and the scripted answers shared by the recording runners."""

    def __init__(self):
        self.log = []
        self.answers = []

    def runner_class(self):
        recorder = self

        class RecordingRunner:
            def __init__(self, **kwargs):
                recorder.log.append(("new", kwargs))

            def __setattr__(self, name, value):
                recorder.log.append(("set", name, value))
                object.__setattr__(self, name, value)

            def run(self, *args, **kwargs):
                recorder.log.append(("run", args, kwargs))
                return recorder.answers.pop(0) if recorder.answers else [[], {}]

        return RecordingRunner

    def runs(self):
        return [entry[1:] for entry in self.log if entry[0] == "run"]

    def sets(self):
        return [entry[1:] for entry in self.log if entry[0] == "set"]


@pytest.fixture
def recorder(monkeypatch):
    r = Recorder()
    monkeypatch.setattr(tessary_qaoa.runners, "QulacsRunner", r.runner_class())
    monkeypatch.setattr(tessary_qaoa.runners, "QiskitRunner", r.runner_class())
    return r


def bvars(n, cls=ts.BinaryPoly):
    return [cls({(i,): 1}) for i in range(n)]


def one(c, w=1.0):
    return ts.BinaryConstraints([c * w])


# ---- settings ---------------------------------------------------------------------------


def test_defaults():
    qiskit, qulacs = QiskitClient(), QulacsClient()
    assert (qiskit.device, qiskit.backend, qiskit.token) == ("CPU", None, None)
    assert QiskitClient("", "").token is None
    for client, shots in ((qiskit, 1024), (qulacs, 1000000)):
        p = client.parameters
        assert (p.shots, p.reps, p.optimizer, p.n_hot_encoding) == (shots, 10, "COBYLA", True)
        assert client.num_bits == 64
        assert client.version == tessary_qaoa.__version__


@pytest.mark.parametrize("client, name, value, error", [
    (QiskitClient, "shots", 0, ValueError),
    (QiskitClient, "shots", -5, ValueError),
    (QiskitClient, "shots", 2**31, TypeError),
    (QulacsClient, "shots", 0, ValueError),
    (QulacsClient, "shots", -1, TypeError),
    (QulacsClient, "reps", 0, ValueError),
    (QiskitClient, "shots", 3.0, TypeError),
])
def test_refused_parameters_keep_the_value(client, name, value, error):
    p = client().parameters
    before = getattr(p, name)
    with pytest.raises(error):
        setattr(p, name, value)
    assert getattr(p, name) == before


def test_copies_are_independent():
    client = QulacsClient()
    client.parameters.shots = 2**40
    solver = ts.Solver(client)
    client.parameters.shots = 7
    assert solver.client.parameters.shots == 2**40


# ---- what the runner receives and returns ------------------------------------------------


def test_one_hot_group_and_answer(recorder):
    recorder.answers.append([[[[-1, 1, 1], 5], [[1, -1, 1], 3]], {}])
    q = bvars(3)
    result = QulacsClient().solve(q[0] + 2 * q[1], one(cn.one_hot(q[0] + q[1] + q[2]), 1))
    assert recorder.sets() == [("reps", 10), ("shots", 1000000), ("optimizer", "COBYLA")]
    ((args, kwargs),) = recorder.runs()
    assert args == ({(0,): -0.5, (1,): -1.0}, None)
    assert kwargs == {"parameters": None, "group_list": [[0, 1, 2]], "init_ones": None}
    assert type(result) is QulacsClientResult
    assert [(s.values, s.energy, s.frequency) for s in result] == [
        ([1, 0, 0], 1.0, 5), ([0, 1, 0], 2.0, 3)]


def test_without_n_hot_encoding_the_constraint_is_a_penalty(recorder):
    recorder.answers.append([[[[-1, -1, 1], 1]], {}])
    q = bvars(3)
    client = QulacsClient()
    client.parameters.n_hot_encoding = False
    (solution,) = client.solve(q[0] + 2 * q[1], one(cn.one_hot(q[0] + q[1] + q[2]), 2.0))
    ((args, kwargs),) = recorder.runs()
    assert kwargs["group_list"] == []
    assert (0, 1) in args[0]  # the penalty's coupling
    # q0 = q1 = 1 breaks the constraint: 1 + 2 plus twice its penalty (1)
    assert (solution.values, solution.energy) == ([1, 1, 0], 5.0)


def test_groups_that_share_variables(recorder):
    q = bvars(3)
    terms = ts.BinaryConstraints([cn.one_hot(q[0] + q[1]) * 1.0, cn.one_hot(q[1] + q[2]) * 1.0])
    recorder.answers.append([[[[1, -1, -1], 1]], {}])
    QulacsClient().solve(ts.BinaryPoly(), terms)
    ((args, kwargs),) = recorder.runs()
    assert [sorted(g) for g in kwargs["group_list"]] == [[0, 1]]
    assert (1, 2) in args[0]


def test_qiskit_runner_settings_and_token(recorder):
    client = QiskitClient(token="t", backend="b")
    client.device = "GPU"
    client.parameters.optimizer = "Powell"
    f = ts.IsingPoly({(0,): 1.0})
    client.solve(f)
    client.solve(f)
    assert [e for e in recorder.log if e[0] == "new"] == [("new", {"token": "t"})]
    assert recorder.sets()[:5] == [("device", "GPU"), ("backend_name", "b"), ("reps", 10),
                                   ("shots", 1024), ("optimizer", "Powell")]
    client.token = "u"
    client.solve(f)
    assert [e for e in recorder.log if e[0] == "new"][-1] == ("new", {"token": "u"})


@pytest.mark.parametrize("samples, error, message", [
    ([[[1], 1]], RuntimeError, "solution 0 has 1 values for 2 variables"),  # shorter
    ([[[1, 1, 1], 1]], RuntimeError, "solution 0 has 3 values for 2 variables"),  # longer
    ([[[1, 1], 1], [[1, 0], 1]], RuntimeError, "solution 1 holds a value other than -1 and 1"),
    ([[[2, 1], 1]], RuntimeError, "solution 0 holds a value other than -1 and 1"),
    ([[[1, 1], -1]], RuntimeError, "solution 0 occurs -1 times"),
    ([[[1, 1]]], IndexError, None),  # no count
])
def test_unusable_samples(recorder, samples, error, message):
    recorder.answers.append([samples, {}])
    with pytest.raises(error, match=message and "^Invalid response: " + message):
        QulacsClient().solve(ts.IsingPoly({(0, 1): 1.0}))


@pytest.mark.parametrize("client", [QiskitClient, QulacsClient])
@pytest.mark.parametrize("args", [
    (ts.BinaryPoly({(0, 1): float("nan")}),),
    (ts.IsingPoly({(0,): float("inf")}),),
    (ts.BinaryPoly({(0,): 1.0, (): float("-inf")}),),
    (ts.BinaryMatrix([[1.0, float("nan")], [0.0, 1.0]]), 0.0),
    (ts.IsingMatrix([[1.0, 0.0], [0.0, 1.0]]), float("inf")),
])
def test_non_finite_coefficients_never_reach_the_runner(recorder, client, args):
    with pytest.raises(ValueError, match="^coefficients must be finite numbers$"):
        client().solve(*args)
    assert recorder.runs() == []


@pytest.mark.parametrize("matrix, values", [
    (ts.BinaryMatrix([[1.0, 2.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 0.0]]), [1, 0, 0]),
    (ts.IsingMatrix([[1.0, 2.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 0.0]]), [-1, 1, -1]),
])
def test_zero_rows_are_completed(recorder, matrix, values):
    recorder.answers.append([[[[-1, 1], 2]], {}])
    (solution,) = QulacsClient().solve(matrix, 0.5)
    assert solution.values == values
    assert solution.frequency == 2


def test_timing(recorder):
    recorder.answers.append([[], {"tune_total_time": 1.5, "measure_total_time": 0.5,
                                  "tune_machine_running_time": 1, "measure_machine_running_time": 2,
                                  "tune_classical_opt_time": 4, "other": 9}])
    result = QiskitClient().solve(ts.IsingPoly())
    t = result.timing
    assert (t.total_time, t.machine_running_time, t.classical_optimization_time,
            t.execution_time) == (2.0, 3.0, 4.0, 7.0)
    assert (t(), result.annealing_time_ms, len(result)) == (7000.0, 7000, 0)


def test_ising_constraints_give_objective_energies(recorder):
    recorder.answers.append([[[[1, 1], 1]], {}])
    s0, s1 = ts.IsingPoly({(0,): 1.0}), ts.IsingPoly({(1,): 1.0})
    terms = ts.IsingConstraints([cn.equal_to(s0 + s1, 0) * 3.0])
    (solution,) = QulacsClient().solve(s0 - s1, terms)
    ((args, kwargs),) = recorder.runs()
    assert kwargs["group_list"] == [] and args[0][(0, 1)] == pytest.approx(6.0)
    assert (solution.values, solution.energy) == ([1, 1], 0.0)


# ---- through the Solver --------------------------------------------------------------------


@pytest.mark.parametrize("make, sample, result_class, values", [
    (lambda: bvars(2)[0] - bvars(2)[1], [1, -1], ts.SolverResult, {0: 0, 1: 1}),
    (lambda: bvars(2, ts.BinaryIntPoly)[0] + 2 * bvars(2, ts.BinaryIntPoly)[1], [1, 1],
     ts.SolverResultInt, {0: 0, 1: 0}),
    (lambda: ts.IsingPoly({(0, 1): 1.0}), [1, -1], ts.SolverResult, {0: 1, 1: -1}),
    (lambda: ts.IsingIntPoly({(0, 1): 1}), [-1, 1], ts.SolverResultInt, {0: -1, 1: 1}),
    (lambda: cn.one_hot(bvars(2, ts.BinaryIntPoly)[0] + bvars(2, ts.BinaryIntPoly)[1]), [-1, 1],
     ts.SolverResult, {0: 1, 1: 0}),
])
@pytest.mark.parametrize("client", [QiskitClient, QulacsClient])
def test_solver_end_to_end(recorder, client, make, sample, result_class, values):
    recorder.answers.append([[[sample, 4]], {}])
    solver = ts.Solver(client())
    result = solver.solve(make())
    assert type(result) is result_class
    assert [(dict(s.values), s.frequency) for s in result] == [(values, 4)]
    assert len(recorder.runs()) == 1


def test_solver_hands_binary_constraints_over_as_groups(recorder):
    recorder.answers.append([[[[1, -1, 1], 1]], {}])
    q = bvars(3)
    solver = ts.Solver(QulacsClient())
    model = ts.BinaryQuadraticModel(q[0] + 2 * q[1], cn.one_hot(q[0] + q[1] + q[2]))
    (solution,) = solver.solve(model)
    ((args, kwargs),) = recorder.runs()
    assert [sorted(g) for g in kwargs["group_list"]] == [[0, 1, 2]]
    assert (dict(solution.values), solution.energy) == ({0: 0, 1: 1, 2: 0}, 2.0)
    assert solver.logical_result[0].energy == 2.0  # no penalty for the group


def test_solver_matrix_model_sends_penalties_and_no_group(recorder):
    recorder.answers.append([[[[1, -1], 1]], {}])
    q = bvars(2)
    model = ts.BinaryQuadraticModel(ts.BinaryMatrix([[1.0, 0.0], [0.0, 2.0]]), 0.0,
                                    cn.one_hot(q[0] + q[1]))
    ts.Solver(QulacsClient()).solve(model)
    ((args, kwargs),) = recorder.runs()
    assert kwargs["group_list"] == [] and (0, 1) in args[0]


def test_solver_refuses_more_than_64_variables_before_the_runner(recorder):
    big = ts.BinaryPoly({(i,): 1.0 for i in range(65)})
    with pytest.raises(IndexError, match="The problem size is 65 and exceeds the maximum "
                                         "number of bits of 64"):
        ts.Solver(QiskitClient()).solve(big)
    assert recorder.log == []


# ---- the runner package itself --------------------------------------------------------------


def test_engine_keeps_groups_one_hot_and_finds_the_minimum():
    runner = tessary_qaoa.runners.QulacsRunner()
    runner.shots, runner.reps, runner.seed = 2000, 3, 7
    samples, timing = runner.run({(0,): -0.5, (1,): -1.0, (3,): 1.0}, None, parameters=None,
                                 group_list=[[0, 1, 2]], init_ones=None)
    assert sum(count for _, count in samples) == 2000
    assert all(sorted(spins[:3]) == [-1, 1, 1] for spins, _ in samples)
    assert samples[0][0] == [1, 1, -1, -1]
    assert set(timing) >= {"tune_total_time", "tune_qulacs_running_time",
                           "tune_classical_opt_time", "measure_total_time",
                           "measure_qulacs_running_time"}


def test_engine_limits():
    runner = tessary_qaoa.runners.QulacsRunner()
    with pytest.raises(ValueError, match="21 qubits"):
        runner.run({(20,): 1.0}, None, parameters=None, group_list=[], init_ones=None)
    with pytest.raises(ValueError, match="token"):
        tessary_qaoa.runners.QiskitRunner(token="secret")


def no_engine(*args, **kwargs):
    raise AssertionError("the engine ran")


TAILS = {"device": '(device "CPU")',
         "backend": '(backend "automatic" or "statevector", or leave backend unset)'}


@pytest.mark.parametrize("setting, value, named", [
    ("device", "GPU", 'device "GPU"'),
    ("device", "QPU", 'device "QPU"'),
    ("device", "cpu", 'device "cpu"'),
    ("device", "", 'device ""'),
    ("backend", "ibmq_bogota", 'backend "ibmq_bogota"'),
    ("backend", "aer_simulator", 'backend "aer_simulator"'),
    ("backend", "densitymatrix", 'backend "densitymatrix"'),  # a method it does not perform
    ("backend", "Automatic", 'backend "Automatic"'),  # the names are exact
    ("backend", "statevector ", 'backend "statevector "'),
    ("device", "CPU", None),
    ("backend", "automatic", None),  # the method an unset backend stands for
    ("backend", "statevector", None),  # what the local simulation is
    ("backend", "", None),  # unset
])
def test_qiskit_runner_runs_only_what_it_performs(monkeypatch, setting, value, named):
    client = QiskitClient()
    setattr(client, setting, value)
    poly = ts.BinaryPoly({(0,): -1.0})
    if named is None:
        assert client.solve(poly)[0].values == [1]
        assert dict(ts.Solver(client).solve(poly)[0].values) == {0: 1}
        assert getattr(client, setting) == value
        return
    monkeypatch.setattr(tessary_qaoa.engine, "run", no_engine)
    # The runner's refusal reaches the caller unchanged, before any work.
    message = ("QiskitRunner runs on the local simulator only: " + named
               + " is not available; it simulates locally on the CPU " + TAILS[setting])
    with pytest.raises(ValueError) as direct:
        client.solve(poly)
    with pytest.raises(ValueError) as solver:
        ts.Solver(client).solve(poly)
    assert str(direct.value) == str(solver.value) == message
    # Put back, the same client runs.
    setattr(client, setting, "CPU" if setting == "device" else "")
    monkeypatch.undo()
    assert client.solve(poly)[0].values == [1]


def test_solver_with_the_real_runner():
    q = bvars(3)
    client = QulacsClient()
    client.parameters.shots, client.parameters.reps = 500, 4
    result = ts.Solver(client).solve(2 * q[0] * q[1] - q[0] - q[2] + 1)
    assert (dict(result[0].values), result[0].energy) == ({0: 1, 1: 0, 2: 1}, -1.0)
