"""The D-Wave clients against the vendor's real packages with only their
remote parts replaced: settings, parameters and the keywords they become,
sampling, retries, the relay rule, results and timing, and the Solver's
embedded chain (built-in cliques and the vendor's clique search)."""

import gc
import hashlib
import math
import types

import pytest

dimod = pytest.importorskip("dimod")
pytest.importorskip("dwave.system")
dnx = pytest.importorskip("dwave_networkx")

import dwave.cloud  # noqa: E402
import dwave.cloud.client.hybrid  # noqa: E402
import dwave.cloud.client.qpu  # noqa: E402
import dwave.system  # noqa: E402
import dwave.system.samplers  # noqa: E402

import tessary as ts  # noqa: E402
import tessary.client as tc  # noqa: E402
from tessary import constraint as cn  # noqa: E402
from tessary.client.ocean import (  # noqa: E402
    DWaveSamplerClient,
    LeapHybridSamplerClient,
)

DEFAULT_URL = "https://cloud.dwavesys.com/sapi"
RELAY_URL = "https://relay01.vantrell.net/api/dwave"
BUILD_KEY = "5a0d63c1e2b84f7a9c31d6e0b2f48a57c9e13d8064b7f2a5e1c0d9b36a84f7e2"
MAKER_TOKEN = "VT/ae1" + "x" * 32


class RequestTimeout(Exception):
    pass


class RequestTimeoutLater(Exception):
    pass


class Timeout(Exception):
    pass


class Vendor:
    """Records every call of the replaced remote parts and answers them."""

    def __init__(self):
        self.calls = []
        self.default_id = "Advantage_system4.1"
        self.accepted = {"chains": [], "num_reads": []}
        self.failures = []  # exceptions raised by the next sampling calls, in order
        self.reply = None  # (kind, problem) -> SampleSet; lowest states by default
        self.info = {}
        self.graph = None
        self.num_qubits = 0
        self.solver_names = ["DW_2000Q_6", "Advantage_system4.1"]

    def of(self, kind):
        return [args for name, args in self.calls if name == kind]

    def sample(self, kind, problem):
        if self.failures:
            raise self.failures.pop(0)
        if self.reply is not None:
            sampleset = self.reply(kind, problem)
        else:
            exact = dimod.ExactSolver()
            sampleset = (exact.sample_qubo(problem) if kind == "qubo" else exact.sample_ising(*problem))
            sampleset = sampleset.lowest()
        sampleset.info.update(self.info)
        return sampleset


@pytest.fixture
def vendor(monkeypatch):
    v = Vendor()

    def sampler_class(kind):
        class FakeSampler:
            def __init__(self, **kwargs):
                v.calls.append((kind, kwargs))
                self.solver = types.SimpleNamespace(id=kwargs.get("solver") or v.default_id)
                self.parameters = v.accepted

            def sample_qubo(self, Q, **kwargs):
                v.calls.append(("sample_qubo", (Q, kwargs)))
                return v.sample("qubo", Q)

            def sample_ising(self, h, J, **kwargs):
                v.calls.append(("sample_ising", (h, J, kwargs)))
                return v.sample("ising", (h, J))

            def to_networkx_graph(self):
                v.calls.append(("graph", None))
                return v.graph

        return FakeSampler

    def cloud_class(kind):
        class FakeCloud:
            def __init__(self, **kwargs):
                v.calls.append((kind, kwargs))

            def get_solvers(self, **kwargs):
                v.calls.append(("get_solvers", kwargs))
                return [types.SimpleNamespace(name=n) for n in v.solver_names]

            def get_solver(self):
                return types.SimpleNamespace(num_qubits=v.num_qubits)

        return FakeCloud

    for module in (dwave.system, dwave.system.samplers):
        monkeypatch.setattr(module, "DWaveSampler", sampler_class("DWaveSampler"))
        monkeypatch.setattr(module, "LeapHybridSampler", sampler_class("LeapHybridSampler"))
    monkeypatch.setattr(dwave.cloud, "Client", cloud_class("Client"))
    monkeypatch.setattr(dwave.cloud.client.qpu, "Client", cloud_class("QpuClient"))
    monkeypatch.setattr(dwave.cloud.client.hybrid, "Client", cloud_class("HybridClient"))
    monkeypatch.delenv("TESSARY_DWAVE_RELAY_KEY", raising=False)
    return v


def q(*indices, coef=1.0, cls=ts.BinaryPoly):
    return cls((tuple(indices), coef))


def sampleset(rows, vartype="BINARY", energies=None, occurrences=None):
    ss = dimod.SampleSet.from_samples(rows, vartype, energy=energies or [0.0] * len(rows),
                                      num_occurrences=occurrences)
    return ss


CLIENTS = [DWaveSamplerClient, LeapHybridSamplerClient]


# ---- settings and classes ------------------------------------------------------------


@pytest.mark.parametrize("cls, num_bits", [(DWaveSamplerClient, 18446744073709551615),
                                           (LeapHybridSamplerClient, 1000000)])
def test_new_client_settings(vendor, cls, num_bits):
    client = cls()
    assert (client.token, client.solver, client.proxy, client.url) == ("", None, None, DEFAULT_URL)
    assert client.num_bits == num_bits
    assert vendor.calls == []  # reading `solver` without a token asks nobody
    client = cls("tok", "name", "", "http://proxy:1")
    assert (client.token, client.solver, client.url, client.proxy) == ("tok", "name", DEFAULT_URL, "http://proxy:1")
    client.url = ""
    assert client.url == ""
    client.solver = ""
    assert client.solver == "Advantage_system4.1"  # the token rule: asks the vendor
    with pytest.raises(TypeError):
        client.proxy = None
    with pytest.raises(AttributeError):
        client.parameters = None
    with pytest.raises(AttributeError):
        client.parameters.num_read = 1


def test_classes_aliases_and_docstrings():
    assert tc.DWaveClient is DWaveSamplerClient
    assert tc.DWaveClientQuantumSolverParameters is tc.ocean.DWaveSamplerClientQuantumSolverParametersOcean
    assert tc.DWaveClientResult is tc.ocean.DWaveSamplerClientResult
    assert tc.DWaveClientResultTiming is tc.ocean.DWaveSamplerClientResultTiming
    assert not hasattr(tc.ocean, "ClientSolution") and tc.ocean.__doc__ is None
    for cls in CLIENTS:
        assert cls.solve.__doc__.startswith("solve(*args, **kwargs)\nSolves a given polynomial or matrix model.")
        with pytest.raises(TypeError):
            type(cls().parameters)()
    assert DWaveSamplerClient.num_bits.__doc__ == "N/A"
    assert "Not available for Advantage_system4.1" in tc.DWaveClientQuantumSolverParameters.chains.__doc__


# ---- parameters ----------------------------------------------------------------------


@pytest.mark.parametrize("name, value, read", [
    ("num_reads", 2147483647, 2147483647),
    ("beta", 1, 1.0),
    ("answer_mode", "RAW", "raw"),
    ("postprocess", "", ""),
    ("postprocess", "Optimization", "optimization"),
    ("auto_scale", None, False),
    ("auto_scale", 2, True),
    ("chains", [], []),
    ("initial_state", [[5, 1], (10, 0)], [(5, 1), (10, 0)]),
    ("anneal_schedule", [[0.0, 0.0], [2, 0.3], [5, 1.0, 9]], [[0.0, 0.0], [2.0, 0.3], [5.0, 1.0, 9.0]]),
])
def test_parameter_values_read_back(name, value, read):
    p = DWaveSamplerClient().parameters
    setattr(p, name, value)
    assert getattr(p, name) == read


@pytest.mark.parametrize("name, value, error, message", [
    ("num_reads", 0, ValueError, "num_reads must be > 0"),
    ("annealing_time", -5, ValueError, "annealing_time must be > 0"),
    ("beta", 0.0, ValueError, "beta must be > 0.0"),
    ("beta", math.nan, ValueError, "beta must be > 0.0"),
    ("answer_mode", "", IndexError, "bimap<>: invalid key"),
    ("postprocess", "none", IndexError, "bimap<>: invalid key"),
    ("anneal_schedule", [[1.0]], ValueError, "anneal_schedule rows must hold two numbers"),
    ("h_gain_schedule", [[0.0, 1.0], []], ValueError, "h_gain_schedule rows must hold two numbers"),
    ("num_reads", 2147483648, TypeError, None),
    ("num_reads", 10.0, TypeError, None),
    ("auto_scale", "yes", TypeError, None),
    ("initial_state", [(1, 2, 3)], TypeError, None),
])
def test_refused_parameters_keep_their_value(name, value, error, message):
    p = DWaveSamplerClient().parameters
    with pytest.raises(error) as caught:
        setattr(p, name, value)
    if message:
        assert str(caught.value) == message
    assert getattr(p, name) is None


def test_time_limit_and_list_copies():
    p = LeapHybridSamplerClient().parameters
    p.time_limit = 3
    assert p.time_limit == 3.0
    with pytest.raises(ValueError, match="time_limit must be > 0"):
        p.time_limit = 0
    client = DWaveSamplerClient()
    client.parameters.chains = [[0, 1], [2, 3]]
    client.parameters.chains[0] = [4, 5, 6]
    assert client.parameters.chains == [[0, 1], [2, 3]]
    params = client.parameters
    del client
    gc.collect()
    assert params.chains == [[0, 1], [2, 3]]  # the parameters keep their client alive


ALL_SET = [
    ("annealing_time", 20), ("answer_mode", "histogram"), ("auto_scale", True), ("beta", 2.5),
    ("chains", [[0, 4]]), ("max_answers", 3), ("num_reads", 10), ("num_spin_reversal_transforms", 2),
    ("postprocess", "sampling"), ("programming_thermalization", 7), ("readout_thermalization", 8),
    ("anneal_offsets", [0.1, 0.2]), ("anneal_schedule", [[0, 0], [1, 0.5, 7]]),
    ("initial_state", [(0, 1), (4, 0), (0, 0)]), ("reinitialize_state", False), ("flux_biases", [0.5]),
    ("flux_drift_compensation", True), ("reduce_intersample_correlation", False),
    ("h_gain_schedule", [[0, 1]]),
]


def test_keywords_in_order_and_form(vendor):
    client = DWaveSamplerClient(token="t", solver="DW_2000Q_6")
    for name, value in ALL_SET:
        setattr(client.parameters, name, value)
    client.solve(q(0, 4))
    (_, kwargs), = vendor.of("sample_qubo")
    assert list(kwargs.items()) == [
        ("anneal_offsets", [0.1, 0.2]), ("anneal_schedule", [(0.0, 0.0), (1.0, 0.5)]),
        ("annealing_time", 20), ("answer_mode", "histogram"), ("auto_scale", True), ("beta", 2.5),
        ("chains", [[0, 4]]), ("flux_biases", [0.5]), ("flux_drift_compensation", True),
        ("h_gain_schedule", [(0.0, 1.0)]), ("initial_state", {0: 0, 4: 0}),
        ("reinitialize_state", False), ("max_answers", 3), ("num_reads", 10),
        ("num_spin_reversal_transforms", 2), ("postprocess", "sampling"),
        ("programming_thermalization", 7), ("readout_thermalization", 8),
        ("reduce_intersample_correlation", False)]


@pytest.mark.parametrize("settings, sent", [
    ({}, {}),
    ({"initial_state": [(1, 1)]}, {}),
    ({"reinitialize_state": True}, {}),
    ({"initial_state": [(1, 1)], "reinitialize_state": True}, {"initial_state": {1: 1}, "reinitialize_state": True}),
    ({"postprocess": ""}, {"postprocess": ""}),
])
def test_initial_state_goes_only_with_reinitialize_state(vendor, settings, sent):
    client = DWaveSamplerClient(token="t", solver="x")
    for name, value in settings.items():
        setattr(client.parameters, name, value)
    client.solve(q(1))
    assert vendor.of("sample_qubo")[0][1] == sent


def test_chains_withheld_from_a_sampler_without_them(vendor):
    vendor.accepted = {"num_reads": []}
    client = DWaveSamplerClient(token="t", solver="x")
    client.parameters.chains = [[1]]
    with pytest.warns(RuntimeWarning, match="chains"):
        client.solve(q(1))
    assert vendor.of("sample_qubo")[0][1] == {}


def test_hybrid_keywords(vendor):
    client = LeapHybridSamplerClient(token="t")
    client.solve(q(0))
    client.parameters.time_limit = 3
    client.solve(q(0))
    assert [kwargs for _, kwargs in vendor.of("sample_qubo")] == [{}, {"time_limit": 3.0}]


# ---- sampling ------------------------------------------------------------------------


@pytest.mark.parametrize("cls", CLIENTS)
def test_problem_dicts_and_constants(vendor, cls):
    vendor.reply = lambda kind, problem: (
        sampleset([{0: 1, 2: 0}], energies=[-1.0]) if kind == "qubo"
        else sampleset([{0: 1, 1: -1, 2: -1}], vartype="SPIN"))
    client = cls(token="t", solver="x")
    result = client.solve(q(0, 2, coef=2.0) + q(0, coef=-1.0) + 2.5)
    assert vendor.of("sample_qubo")[-1][0] == {(0, 2): 2.0, (0, 0): -1.0}
    (sol,) = result
    # Variable 1, which no term names, is not sampled: it reads 0.
    assert (sol.values, sol.energy, sol.frequency) == ([1, 0, 0], 1.5, 1)
    client.solve(ts.IsingIntPoly({(1,): 3, (0, 2): -2, (): 1}))
    h, J, _ = vendor.of("sample_ising")[-1]
    assert (h, J) == ({1: 3}, {(0, 2): -2}) and type(h[1]) is int
    result = client.solve(ts.BinaryIntMatrix([[1, 0, 0], [0, 0, 0], [0, 0, 5]]), 3)
    assert vendor.of("sample_qubo")[-1][0] == {(0, 0): 1, (2, 2): 5}
    assert result[0].energy == 2.0 and result[0].values == [1, 0, 0]
    client.solve(ts.IsingMatrix([[1e-11, 0, -2e-10], [0, 0, 0], [0, 0, 0]]))
    assert vendor.of("sample_ising")[-1][:2] == ({}, {(0, 2): -2e-10})


@pytest.mark.parametrize("problem, error", [
    (q(0, 1, 2), "Input polynomial must be quadratic"),
    (q(0, coef=math.nan), "coefficients must be finite numbers"),
    (q(0, 1, coef=math.inf), "coefficients must be finite numbers"),
])
def test_bad_problems_fail_before_any_vendor_call(vendor, problem, error):
    with pytest.raises(ValueError, match=error):
        DWaveSamplerClient(token="t", solver="x").solve(problem)
    assert vendor.calls == []


def test_labels_outside_the_problem_are_refused(vendor):
    vendor.reply = lambda kind, problem: sampleset([{0: 1, 7: 1}])
    with pytest.raises(ValueError, match="sample label 7"):
        DWaveSamplerClient(token="t", solver="x").solve(q(0, 1))


def test_numpy_samples_and_several_reads(vendor):
    vendor.reply = lambda kind, problem: sampleset([{0: -1, 1: 1}, {0: 1, 1: 1}], "SPIN",
                                                  energies=[1.0, -1.0], occurrences=[3, 4])
    result = DWaveSamplerClient(token="t", solver="x").solve(ts.IsingPoly({(0, 1): -1.0}))
    assert [(s.values, s.energy, s.frequency) for s in result] == [([-1, 1], 1.0, 3), ([1, 1], -1.0, 4)]
    assert [s.values for s in result[0:2:1]] == [[-1, 1], [1, 1]]
    assert len(result[5:]) == 0
    with pytest.raises(IndexError):
        result[2]


@pytest.mark.parametrize("failures, attempts, raised", [
    ([RequestTimeout("slow")] * 3, 4, None),
    ([RequestTimeout("slow")] * 4, 4, RequestTimeout),
    ([RequestTimeoutLater("slow")], 2, None),
    ([Timeout("slow")], 1, Timeout),
    ([KeyboardInterrupt()], 1, KeyboardInterrupt),
])
def test_request_timeouts_are_retried(vendor, failures, attempts, raised):
    vendor.failures = list(failures)
    client = DWaveSamplerClient(token="t", solver="x")
    if raised:
        with pytest.raises(raised):
            client.solve(q(0))
    else:
        assert len(client.solve(q(0))) == 1
    assert len(vendor.of("sample_qubo")) == attempts
    assert len(vendor.of("DWaveSampler")) == 1


def test_sampler_is_built_once_per_setting_and_shared_by_copies(vendor):
    client = DWaveSamplerClient(token="t", solver="DW_2000Q_6")
    client.solve(q(0))
    client.solve(q(0))
    assert vendor.of("DWaveSampler") == [{"token": "t", "endpoint": DEFAULT_URL, "proxy": None,
                                          "solver": "DW_2000Q_6"}]
    client.parameters.num_reads = 5
    client.solve(q(0))
    assert len(vendor.of("DWaveSampler")) == 1
    solver = ts.Solver(client)  # the solver's copy shares the sampler
    client.token = "t"
    client.solve(q(0))
    assert len(vendor.of("DWaveSampler")) == 2
    solver.solve(q(0))
    assert len(vendor.of("DWaveSampler")) == 2


# ---- relay rule and discovery ----------------------------------------------------------


def digest(token, key=BUILD_KEY):
    return hashlib.sha256((key + token).encode()).hexdigest()


@pytest.mark.parametrize("token, url, sent_token, sent_url", [
    (MAKER_TOKEN, DEFAULT_URL, digest(MAKER_TOKEN), RELAY_URL),
    (MAKER_TOKEN, DEFAULT_URL + "/", digest(MAKER_TOKEN), DEFAULT_URL + "/"),
    (MAKER_TOKEN, "http://127.0.0.1:9/sapi", digest(MAKER_TOKEN), "http://127.0.0.1:9/sapi"),
    ("x" * 38, DEFAULT_URL, "x" * 38, DEFAULT_URL),
    (MAKER_TOKEN + "y", DEFAULT_URL, MAKER_TOKEN + "y", DEFAULT_URL),
    (MAKER_TOKEN[:-1], DEFAULT_URL, MAKER_TOKEN[:-1], DEFAULT_URL),
])
def test_relay_rule_for_every_vendor_call(vendor, token, url, sent_token, sent_url):
    client = DWaveSamplerClient(token=token, url=url)
    client.version
    client.solver_names
    client.solver = "x"
    client.solve(q(0))
    sent = [kwargs for name, kwargs in vendor.calls if name in ("DWaveSampler", "QpuClient")]
    assert len(sent) == 3
    assert all((k["token"], k["endpoint"]) == (sent_token, sent_url) for k in sent)
    assert digest(MAKER_TOKEN) != hashlib.sha256((MAKER_TOKEN + BUILD_KEY).encode()).hexdigest()


def test_relay_key_setting(vendor, monkeypatch):
    key = "0123456789abcdef" * 4
    monkeypatch.setenv("TESSARY_DWAVE_RELAY_KEY", key)
    DWaveSamplerClient(token=MAKER_TOKEN, solver="x").solve(q(0))
    assert vendor.of("DWaveSampler")[0]["token"] == digest(MAKER_TOKEN, key)
    for bad in ("0123456789ABCDEF" * 4, key[:-1], key + "0"):
        monkeypatch.setenv("TESSARY_DWAVE_RELAY_KEY", bad)
        with pytest.raises(ValueError, match="64 lowercase hexadecimal digits"):
            DWaveSamplerClient(token=MAKER_TOKEN, solver="x").solve(q(0))
    monkeypatch.setenv("TESSARY_DWAVE_RELAY_KEY", bad)
    DWaveSamplerClient(token="plain", solver="x").solve(q(0))  # the key is read only when it applies


@pytest.mark.parametrize("cls, module, filters", [
    (DWaveSamplerClient, "QpuClient", {"online": True}),
    (LeapHybridSamplerClient, "HybridClient", {"online": True, "supported_problem_types__contains": "bqm"}),
])
def test_solver_names_and_default_solver(vendor, cls, module, filters):
    client = cls(token="t", proxy="http://p:1")
    assert client.solver_names == ["DW_2000Q_6", "Advantage_system4.1"]
    assert vendor.of(module) == [{"token": "t", "endpoint": DEFAULT_URL, "proxy": "http://p:1"}]
    assert list(vendor.of("get_solvers")[0].items()) == list(filters.items())
    assert client.version == client.solver == "Advantage_system4.1"
    assert all("solver" not in kwargs for kwargs in vendor.of(cls.__name__.replace("Client", "")))
    assert cls().version == "Advantage_system4.1"  # `version` asks even without a token


# ---- results and timing ------------------------------------------------------------------


def test_qpu_timing_reads_missing_keys_as_zero(vendor):
    vendor.info = {"timing": {"qpu_access_time": 1999.9, "qpu_sampling_time": 5}}
    result = DWaveSamplerClient(token="t", solver="x").solve(q(0))
    timing = result.timing
    assert (timing.qpu_access_time, timing.qpu_sampling_time, timing.qpu_programming_time) == (1999.9, 5.0, 0.0)
    assert result.annealing_time_ms == 1 and timing() == pytest.approx(1.9999)
    solutions = result.solutions
    del result
    gc.collect()
    assert timing.qpu_access_time == 1999.9 and solutions[0].values == [0]
    vendor.info = {}
    assert DWaveSamplerClient(token="t", solver="x").solve(q(0)).timing() == 0.0


def test_hybrid_timing(vendor):
    vendor.info = {"run_time": 1999}
    result = LeapHybridSamplerClient(token="t").solve(q(0))
    t = result.timing
    assert (t.run_time, t.charge_time, t.qpu_access_time, t(), result.annealing_time_ms) == (1999, 0, 0, 1.999, 1)
    vendor.info = {"run_time": 1.5}
    with pytest.raises(RuntimeError):
        LeapHybridSamplerClient(token="t").solve(q(0))


# ---- the Solver ---------------------------------------------------------------------------


def test_embedded_solve_on_a_cached_2000q(vendor):
    vendor.reply = lambda kind, problem: sampleset([{0: 1, 4: 0}], energies=[-1.0])
    client = DWaveSamplerClient(token="t", solver="DW_2000Q_6")
    solver = ts.Solver(client)
    result = solver.solve(q(0, 1, coef=2.0) - q(0))
    assert vendor.of("DWaveSampler") == [{"token": "t", "endpoint": DEFAULT_URL, "proxy": None,
                                          "solver": "DW_2000Q_6"}]
    assert vendor.of("sample_qubo") == [({(0, 4): 2.0, (0, 0): -1.0}, {"chains": [[0], [4]]})]
    assert solver.client_result[0].values == [1, 0, 0, 0, 0]  # qubits 1 to 3 carry no chain
    assert solver.logical_result[0].values == [1, 0] and solver.logical_result[0].energy == -1.0
    assert result[0].values == {0: 1, 1: 0} and result[0].energy == -1.0
    assert client.parameters.chains is None and solver.client.parameters.chains == [[0], [4]]


def test_advantage_keeps_the_users_chains_and_size_limits(vendor):
    client = DWaveSamplerClient(token="t", solver="Advantage_system4.1")
    ts.Solver(client).solve(q(0, 1, coef=2.0) - q(0))
    assert vendor.of("sample_qubo")[0][1] == {}
    client.parameters.chains = [[1]]
    solver = ts.Solver(client)
    solver.solve(q(0, 1, coef=2.0) - q(0))
    assert vendor.of("sample_qubo")[1][1] == {"chains": [[1]]}
    assert solver.client.parameters.chains == [[1]]
    gen = ts.BinarySymbolGenerator()
    x = gen.array(65)
    big = sum((x[i] * x[i + 1] for i in range(64)), ts.BinaryPoly())
    vendor.calls.clear()
    solver.client = DWaveSamplerClient(token="t", solver="DW_2000Q_6")
    with pytest.raises(RuntimeError, match="The polynomial size is too big to embed."):
        solver.solve(big)
    assert vendor.calls == []
    with pytest.raises(ValueError, match="Solver name is not specified in the client"):
        ts.Solver(DWaveSamplerClient()).solve(big)


def test_default_solver_is_resolved_once_per_solve(vendor):
    vendor.default_id = "DW_2000Q_6"
    solver = ts.Solver(DWaveSamplerClient(token="t"))
    solver.solve(q(0, 1))
    built = vendor.of("DWaveSampler")
    assert [("solver" in k, k.get("solver")) for k in built] == [(False, None), (True, "DW_2000Q_6")]
    assert solver.client.parameters.chains == [[0], [4]]


@pytest.mark.parametrize("strength, error", [(-0.5, IndexError), (math.nan, IndexError)])
def test_negative_chain_strength_fails_before_sampling(vendor, strength, error):
    solver = ts.Solver(DWaveSamplerClient(token="t", solver="DW_2000Q_6"))
    solver.chain_strength = strength
    with pytest.raises(error, match="chain_strength_ratio must be >= 0"):
        solver.solve(q(0, 1))
    assert vendor.of("sample_qubo") == [] and solver.client_result is None


def test_chains_are_voted_back(vendor):
    # Three variables on DW_2000Q_6 ride the chains {0, 4}, {5, 1}, {6, 2}.
    rows = [{0: 1, 4: 0, 1: 1, 5: 1, 2: 0, 6: 0}, {0: 1, 4: 1, 1: 0, 5: 0, 2: 1, 6: 1}]
    vendor.reply = lambda kind, problem: sampleset(rows)
    solver = ts.Solver(DWaveSamplerClient(token="t", solver="DW_2000Q_6"))
    solver.sort_solution = solver.deduplicate = False
    solver.solve(q(0, 1) + q(1, 2) + q(0, 2))
    assert [s.values for s in solver.logical_result] == [[0, 1, 0], [1, 0, 1]]
    assert [s.energy for s in solver.logical_result] == [0.0, 1.0]
    (_, kwargs), = vendor.of("sample_qubo")
    assert sorted(map(sorted, kwargs["chains"])) == [[0, 4], [1, 5], [2, 6]]


MODELS = [
    pytest.param(lambda: q(0, 1, coef=2.0) - q(0) - q(1), -1.0, id="binary"),
    pytest.param(lambda: ts.BinaryIntPoly({(0, 1): 2, (0,): -1, (1,): -1}), -1, id="binary-int"),
    pytest.param(lambda: ts.IsingPoly({(0, 1): 1.0, (0,): 0.5}), -1.5, id="ising"),
    pytest.param(lambda: ts.IsingIntPoly({(0, 1): 2, (1,): 1}), -3, id="ising-int"),
    pytest.param(lambda: cn.equal_to(ts.BinaryIntPoly({(0,): 1, (1,): 1, (2,): 1}), 1), 0.0,
                 id="int-constraint"),
]


@pytest.mark.parametrize("cls, solver_name", [(DWaveSamplerClient, "DW_2000Q_6"),
                                              (DWaveSamplerClient, "Advantage2_prototype1.1"),
                                              (LeapHybridSamplerClient, "hybrid")])
@pytest.mark.parametrize("make, best", MODELS)
def test_solver_finds_the_optimum(vendor, cls, solver_name, make, best):
    result = ts.Solver(cls(token="t", solver=solver_name)).solve(make())
    assert result[0].energy == best and result[0].is_feasible
    assert type(result[0].energy) is type(best)


def test_leap_limit_and_matrix_form(vendor):
    solver = ts.Solver(LeapHybridSamplerClient(token="t"))
    solver.solve(ts.BinaryMatrix([[1.0, -2.0], [0.0, 1.0]]), 0.5)
    assert vendor.of("sample_qubo")[0][0] == {(0, 0): 1.0, (0, 1): -2.0, (1, 1): 1.0}
    assert solver.client_result[0].energy == 0.5


# ---- the vendor's clique search -------------------------------------------------------------


def test_unknown_solver_embeds_through_busclique(vendor):
    vendor.graph = dnx.chimera_graph(2)
    vendor.num_qubits = 32
    client = DWaveSamplerClient(token=MAKER_TOKEN, solver="DW_2000Q_7")
    solver = ts.Solver(client)
    result = solver.solve(q(0, 1) + q(1, 2) + q(0, 2) - q(0) - q(1) - q(2))
    assert result[0].energy == -1.0
    kinds = [name for name, _ in vendor.calls]
    assert kinds[:3] == ["Client", "DWaveSampler", "graph"]
    relayed = [k for name, k in vendor.calls if name in ("Client", "DWaveSampler")]
    assert all(k["token"] == digest(MAKER_TOKEN) and k["endpoint"] == RELAY_URL for k in relayed)
    chains = solver.client.parameters.chains
    assert len(chains) == 3 and all(vendor.graph.has_node(c) for chain in chains for c in chain)


@pytest.mark.parametrize("answer", [{}, {0: [1], 1: [2], 5: [3]}, {0: [1], 1: [40], 2: [3]},
                                    {0: [1], 1: [1], 2: [3]}, {0: [1], 1: [2], 2**70: [3]},
                                    {0: [1], 1: [2**64 + 2], 2: [3]}, {0: [1], 1: ["2"], 2: [3]}])
def test_bad_clique_answers_fail(vendor, monkeypatch, answer):
    import minorminer.busclique
    vendor.graph = dnx.chimera_graph(2)
    vendor.num_qubits = 32
    monkeypatch.setattr(minorminer.busclique, "find_clique_embedding", lambda n, g: answer)
    with pytest.raises(RuntimeError, match="Complete embedding not found."):
        ts.Solver(DWaveSamplerClient(token="t", solver="other")).solve(q(0, 1) + q(2))
    assert vendor.of("sample_qubo") == []


# ---- impossible samples and the hybrid completion -------------------------------------------


@pytest.mark.parametrize("cls", CLIENTS)
@pytest.mark.parametrize("problem, reply, message", [
    (q(0, 1), lambda: sampleset([{0: 1, 1: 2}], vartype="INTEGER"),
     "solution 0 holds a value other than 0 and 1"),
    (q(0, 1, cls=ts.IsingPoly), lambda: sampleset([{0: 1, 1: -7}], vartype="INTEGER"),
     "solution 0 holds a value other than -1 and 1"),
    (q(0, 1), lambda: sampleset([{0: 1, 1: 0}], occurrences=[-1]), "solution 0 occurs -1 times"),
    (q(0, 1), lambda: sampleset([{0: 1, 1: 0}], energies=[math.nan]), "solution 0 has the energy nan"),
], ids=["binary-2", "spin-minus-7", "count", "energy"])
def test_impossible_samples_are_refused(vendor, cls, problem, reply, message):
    vendor.reply = lambda kind, sent: reply()
    with pytest.raises(RuntimeError, match="^Invalid response: " + message):
        cls(token="t", solver="x").solve(problem)


def sent_variables(kind, problem):
    """The variables a sampling call was given, in order."""
    if kind == "qubo":
        return sorted({i for key in problem for i in key})
    h, J = problem
    return sorted(set(h) | {i for key in J for i in key})


def one_sample(vartype, first, rest, dtype=None, **data):
    """A sample set of one sample over the sent variables: `first` for the
    first of them, `rest` for the others; `dtype` forces the array's type."""
    def make(variables):
        values = [first] + [rest] * (len(variables) - 1)
        if dtype is None:
            samples = [dict(zip(variables, values))]
        else:
            import numpy
            samples = (numpy.array([values], dtype=dtype), variables)
        data.setdefault("energy", [0.0])
        return dimod.SampleSet.from_samples(samples, vartype, **data)
    return make


def leaving_out_the_last(variables):
    return dimod.SampleSet.from_samples([{v: 1 for v in variables[:-1]}], "BINARY", energy=[0.0])


# (spins, reply over the sent variables, message after "Invalid response: ")
IMPOSSIBLE_SHAPES = [
    pytest.param(False, one_sample("BINARY", 0.5, 1), "solution 0 holds a value other than 0 and 1$",
                 id="binary-half"),
    pytest.param(True, one_sample("SPIN", 0.5, 1), "solution 0 holds a value other than -1 and 1$",
                 id="spin-half"),
    pytest.param(True, one_sample("SPIN", 0.0, 1.0, dtype=float),
                 "solution 0 holds a value other than -1 and 1$", id="spin-zero-as-float"),
    pytest.param(False, one_sample("BINARY", math.nan, 1), "solution 0 holds a value other than 0 and 1$",
                 id="binary-nan"),
    # Cast to 32 bits, these would read 1 and -1.
    pytest.param(False, one_sample("INTEGER", 2**32 + 1, 1), "solution 0 holds a value other than 0 and 1$",
                 id="binary-wraps-to-one"),
    pytest.param(True, one_sample("INTEGER", 2**32 - 1, 1), "solution 0 holds a value other than -1 and 1$",
                 id="spin-wraps-to-minus-one"),
    pytest.param(False, leaving_out_the_last, r"solution 0 gives no value to the variable \d+$",
                 id="sent-variable-left-out"),
    pytest.param(False, one_sample("BINARY", 1, 1, energy=["x"]),
                 "solution 0 has the energy .*'x'.*, which is not a number$", id="energy-text"),
    pytest.param(False, one_sample("BINARY", 1, 1, num_occurrences=[2**70]),
                 "solution 0 occurs 1180591620717411303424, which is not a 64-bit integer$",
                 id="count-beyond-64-bits"),
]


def spread_model(spins):
    return ts.IsingPoly({(0, 1): 1.0, (1, 2): -1.0}) if spins else q(0, 1) + q(1, 2)


@pytest.mark.parametrize("via_solver", [False, True], ids=["client", "solver"])
@pytest.mark.parametrize("cls", CLIENTS)
@pytest.mark.parametrize("spins, reply, message", IMPOSSIBLE_SHAPES)
def test_impossible_sample_shapes_are_refused(vendor, via_solver, cls, spins, reply, message):
    vendor.reply = lambda kind, problem: reply(sent_variables(kind, problem))
    client = cls(token="t", solver="DW_2000Q_6")
    solver = ts.Solver(client)
    with pytest.raises(RuntimeError, match="^Invalid response: " + message):
        (solver.solve if via_solver else client.solve)(spread_model(spins))
    assert solver.client_result is None


@pytest.mark.parametrize("via_solver", [False, True], ids=["client", "solver"])
@pytest.mark.parametrize("cls", CLIENTS)
@pytest.mark.parametrize("spins, vartype, dtype", [
    (False, "BINARY", None), (False, "BINARY", float), (False, "INTEGER", "int64"),
    (True, "SPIN", None), (True, "SPIN", float), (True, "SPIN", "int32"),
], ids=["binary-int8", "binary-float", "binary-int64", "spin-int8", "spin-float", "spin-int32"])
@pytest.mark.parametrize("high", [False, True], ids=["low", "high"])
def test_possible_sample_shapes_still_read(vendor, via_solver, cls, spins, vartype, dtype, high):
    value = 1 if high else (-1 if spins else 0)
    make = one_sample(vartype, value, value, dtype=dtype)
    vendor.reply = lambda kind, problem: make(sent_variables(kind, problem))
    client = cls(token="t", solver="DW_2000Q_6")
    if via_solver:
        solver = ts.Solver(client)
        solver.filter_solution = False
        solver.solve(spread_model(spins))
        assert solver.logical_result[0].values == [value] * 3
        assert set(solver.client_result[0].values) <= {value, -1 if spins else 0}
    else:
        assert client.solve(spread_model(spins))[0].values == [value] * 3


def narrow_samples(rows):
    """A sample set whose sample array stays two bytes an item, whatever it
    is asked to become."""
    import numpy

    class Narrow(numpy.ndarray):
        def astype(self, *args, **kwargs):
            return self

    array = numpy.asarray(rows, dtype=numpy.int16).view(Narrow)
    return types.SimpleNamespace(
        variables=[0, 1], info={},
        data_vectors={"energy": [0.0] * len(rows), "num_occurrences": [1] * len(rows)},
        record=types.SimpleNamespace(sample=array))


def test_a_sample_array_of_another_item_size_is_refused_not_read_past(vendor):
    vendor.reply = lambda kind, problem: narrow_samples([[1, 0]] * 64)
    with pytest.raises(RuntimeError, match="^Invalid response: the sample array holds items of 2 bytes"):
        LeapHybridSamplerClient(token="t").solve(q(0, 1))


@pytest.mark.parametrize("make, values", [
    # The matrix sends only its non-zero entry: variables 1 and 2 are not sampled.
    (lambda: (ts.BinaryMatrix([[-1.0, 0.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]]), 0.0),
     {0: 1, 1: 0, 2: 0}),
    (lambda: (ts.IsingMatrix([[-1.0, 0.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]]), 0.0),
     {0: 1, 1: -1, 2: -1}),
    # x2 lies only in a constraint of weight 0: the highest variable is not sent.
    (lambda: (ts.BinaryQuadraticModel(q(0, coef=-1.0) + q(1), cn.equal_to(q(2), 1) * 0.0),),
     {0: 1, 1: 0, 2: 0}),
], ids=["binary-gaps", "spin-gaps", "highest-missing"])
def test_leap_completes_variables_the_problem_does_not_hold(vendor, make, values):
    solver = ts.Solver(LeapHybridSamplerClient(token="t"))
    solver.filter_solution = False
    result = solver.solve(*make())
    assert [s.values for s in result] == [values]
    assert 3 not in solver.client_result[0].values
