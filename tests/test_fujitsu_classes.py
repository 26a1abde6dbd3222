"""The Python surface of the Digital Annealer clients: class names, constants,
settings and their rules, parameter classes, docstrings, independent copies."""

import gc

import pytest

import tessary as ts
import tessary.client as tc

KINDS = [  # kind, generation, display name
    ("DAPTSolver", 0, "FujitsuDAPTSolver"),
    ("DA2PTSolver", 1, "FujitsuDA2PTSolver"),
    ("DASolverExpert", 0, "FujitsuDASolver expert mode"),
    ("DA2SolverExpert", 1, "FujitsuDA2Solver expert mode"),
    ("DAMixedModeSolver", 0, "FujitsuDAMixedModeSolver"),
    ("DA2MixedModeSolver", 1, "FujitsuDA2MixedModeSolver"),
    ("DASolver", 0, "FujitsuDASolver"),
    ("DA2Solver", 1, "FujitsuDA2Solver"),
]
IDS = [k[0] for k in KINDS]
COMPANIONS = ["", "Parameters", "Result", "ResultTiming", "ResultTimingDetailed"]

# Python properties of each parameter class, in order.
PROPERTIES = {
    "DAPTSolver": ["solution_mode", "number_iterations", "guidance_config", "number_replicas",
                   "offset_increase_rate"],
    "DA2PTSolver": ["solution_mode", "number_iterations", "guidance_config", "number_replicas",
                    "offset_increase_rate", "maximum_replica_temperature"],
    "DASolverExpert": ["solution_mode", "number_iterations", "guidance_config", "expert_mode",
                       "noise_model", "number_runs", "offset_increase_rate", "temperature_decay",
                       "temperature_interval", "temperature_start", "temperature_mode"],
    "DAMixedModeSolver": ["solution_mode", "number_iterations", "guidance_config", "noise_model",
                          "number_runs", "offset_increase_rate", "temperature_decay",
                          "temperature_interval", "temperature_start", "temperature_mode"],
    "DASolver": ["solution_mode", "number_iterations", "guidance_config", "number_runs"],
}
PROPERTIES["DA2SolverExpert"] = [p for p in PROPERTIES["DASolverExpert"] if p != "noise_model"]
PROPERTIES["DA2MixedModeSolver"] = [p for p in PROPERTIES["DAMixedModeSolver"]
                                    if p != "noise_model"]
PROPERTIES["DA2Solver"] = PROPERTIES["DASolver"]


def client_class(kind):
    return getattr(tc, f"Fujitsu{kind}Client")


@pytest.mark.parametrize("kind, generation, display", KINDS, ids=IDS)
def test_classes_and_constants(kind, generation, display):
    name = f"Fujitsu{kind}Client"
    for suffix in COMPANIONS:
        assert getattr(tc, name + suffix).__name__ == name + suffix
    cls = client_class(kind)
    client = cls()
    assert cls.__doc__ == f"A class for using {display}."
    assert client.version == "v2"
    assert client.num_bits == (1024 if generation == 0 else 8192)
    assert cls.solve.__doc__ is None
    assert cls.version.__doc__ == ("Get the API version string of the Fujitsu Digital Annealer."
                                   "\n\n:type: :obj:`str`")
    assert cls.parameters.__doc__.endswith(f":obj:`~tessary.client.{name}Parameters`")
    assert cls.write_request_data.__doc__ == cls.write_response_data.__doc__
    params = type(client.parameters)
    assert params.__doc__ == ("A class that handles the parameters of "
                              f":obj:`~tessary.client.{name}`.")
    assert [p for p in dir(params) if not p.startswith("_")] == sorted(PROPERTIES[kind])
    with pytest.raises(TypeError, match="No constructor defined"):
        params()


def test_one_shared_solution_class():
    assert [n for n in dir(tc) if n.endswith("ClientSolution")] == ["ClientSolution"]


@pytest.mark.parametrize("kind", IDS)
def test_client_settings(kind):
    cls = client_class(kind)
    for client in (cls(), cls("", "", "")):
        assert client.url.endswith("/da") and client.token == ""
        assert (client.proxy, client.write_request_data, client.write_response_data) == (None,) * 3
    client = cls(token="t", url="http://127.0.0.1:9/x", proxy="http://127.0.0.1:8")
    assert (client.token, client.url, client.proxy) == ("t", "http://127.0.0.1:9/x",
                                                        "http://127.0.0.1:8")
    with pytest.raises(ValueError, match=r"^url is empty\.$"):
        client.url = ""
    with pytest.raises(ValueError, match=r"^token is not provided\.$"):
        client.token = ""
    assert (client.url, client.token) == ("http://127.0.0.1:9/x", "t")
    client.proxy = client.write_request_data = ""
    assert (client.proxy, client.write_request_data) == ("", "")
    with pytest.raises(TypeError):
        client.proxy = None
    with pytest.raises(AttributeError):
        client.parameters = client.parameters
    with pytest.raises(AttributeError):
        client.anything = 1


@pytest.mark.parametrize("kind", IDS)
def test_new_parameters_are_unset(kind):
    p = client_class(kind)().parameters
    for name in PROPERTIES[kind]:
        assert getattr(p, name) is (True if name == "expert_mode" else None)


@pytest.mark.parametrize("kind, name, value, read", [
    ("DASolverExpert", "solution_mode", "quick", "QUICK"),
    ("DASolverExpert", "noise_model", "gibbs", "GIBBS"),
    ("DA2MixedModeSolver", "temperature_mode", "Inverse_Root", "INVERSE_ROOT"),
    ("DA2Solver", "number_runs", 8, 8),
    ("DASolver", "number_runs", True, 1),
    ("DASolver", "number_iterations", 2**31 - 1, 2**31 - 1),
    ("DASolverExpert", "temperature_start", 0.1, 0.10000000149011612),
    ("DA2PTSolver", "offset_increase_rate", 16777217, 16777216.0),
    ("DA2PTSolver", "maximum_replica_temperature", 3, 3.0),
    ("DAPTSolver", "guidance_config", {}, {}),
])
def test_setters_store(kind, name, value, read):
    p = client_class(kind)().parameters
    setattr(p, name, value)
    assert getattr(p, name) == read


@pytest.mark.parametrize("kind, name, value, error", [
    ("DASolverExpert", "solution_mode", "FAST", IndexError),
    ("DASolverExpert", "solution_mode", "", IndexError),
    ("DASolverExpert", "temperature_mode", " INVERSE", IndexError),
    ("DASolverExpert", "offset_increase_rate", 2.5, TypeError),
    ("DASolver", "number_iterations", 2**31, TypeError),
    ("DASolver", "number_iterations", None, TypeError),
    ("DASolver", "number_runs", 2.0, TypeError),
    ("DA2PTSolver", "offset_increase_rate", float("nan"), ValueError),
    ("DA2PTSolver", "offset_increase_rate", float("inf"), ValueError),
    ("DA2SolverExpert", "temperature_start", 1e39, ValueError),
    ("DA2SolverExpert", "temperature_decay", "1", TypeError),
    ("DAPTSolver", "guidance_config", {"0": "yes"}, TypeError),
    ("DAPTSolver", "guidance_config", [("0", True)], TypeError),
])
def test_setters_refuse_and_keep_the_value(kind, name, value, error):
    p = client_class(kind)().parameters
    before = {"solution_mode": "QUICK", "temperature_mode": "INVERSE",
              "guidance_config": {"1": True}}.get(name, 1)
    setattr(p, name, before)
    with pytest.raises(error):
        setattr(p, name, value)
    assert getattr(p, name) == before


@pytest.mark.parametrize("kind, name", [("DA2SolverExpert", "noise_model"),
                                        ("DAPTSolver", "maximum_replica_temperature"),
                                        ("DASolver", "expert_mode")])
def test_absent_settings(kind, name):
    p = client_class(kind)().parameters
    with pytest.raises(AttributeError):
        getattr(p, name)


def test_expert_mode_is_read_only():
    p = tc.FujitsuDASolverExpertClient().parameters
    with pytest.raises(AttributeError):
        p.expert_mode = False
    assert p.expert_mode is True


def test_guidance_config_is_copied_both_ways():
    p = tc.FujitsuDASolverClient().parameters
    given = {"0": True, "2": False}
    p.guidance_config = given
    given["0"] = False
    read = p.guidance_config
    read["2"] = True
    assert p.guidance_config == {"0": True, "2": False}


def test_parameters_are_the_clients_own_and_keep_it_alive():
    client = tc.FujitsuDA2PTSolverClient(token="t")
    p = client.parameters
    p.number_replicas = 32
    assert client.parameters.number_replicas == 32
    del client
    gc.collect()
    p.number_iterations = 5
    assert (p.number_replicas, p.number_iterations) == (32, 5)


def test_docstrings_of_parameters():
    g0 = tc.FujitsuDASolverExpertClientParameters
    g1 = tc.FujitsuDA2SolverExpertClientParameters
    assert g0.number_runs.__doc__.endswith(":type: :obj:`int`")
    assert g1.temperature_decay.__doc__ == (
        "Annealing temperature decay rate.\nEnabled only when "
        ":obj:`~tessary.client.FujitsuDA2SolverExpertClientParameters.expert_mode` is set to "
        ":obj:`True`.\n\n:type: :obj:`float`\n")
    assert g0.temperature_decay.__doc__ == "Annealing temperature decay rate.\n\n:type: :obj:`float`\n"
    doc = tc.FujitsuDAPTSolverClientParameters.solution_mode.__doc__
    assert doc.startswith('Specifies how solutions are returned.\nCan be set to \\"COMPLETE\\" or')
    assert "FujitsuDAPTSolverClientParameters.number_replicas`" in doc
    guidance = tc.FujitsuDA2MixedModeSolverClientParameters.guidance_config.__doc__
    assert "from tessary.client import FujitsuDA2MixedModeSolverClient" in guidance


def test_result_classes_have_no_constructor():
    for suffix in ("Result", "ResultTiming", "ResultTimingDetailed"):
        with pytest.raises(TypeError):
            getattr(tc, "FujitsuDASolverClient" + suffix)()
