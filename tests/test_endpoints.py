"""Where the clients send their requests while their url is left at its
default: the endpoint variables (read at each request) reach the stand-in, a
variable without an explicit scheme or with a line break is refused before
anything is sent, and a
Digital Annealer client with no service named says so before any
connection."""

import hashlib
import json

import pytest

import tessary as ts
import tessary.client as tc
import test_fujitsu as fujitsu
from standin import JobService, Reply

DA_KINDS = [name for name, *_ in fujitsu.KINDS] + ["FujitsuDA3SolverClient"]
DA4_RELAY_TOKEN = "rly" + "t" * 32
DWAVE_RELAY_TOKEN = "VT/ae1" + "x" * 32
HITACHI_RELAY_TOKEN = "VTh1" + "a" * 32
TOSHIBA_RELAY_TOKEN = "vtrly_" + "x" * 32
NEC_DEFAULT_URL = "https://annealing.vantrell.net/api/nec"
ENDPOINT_VARIABLES = ["TESSARY_DA_URL", "TESSARY_DA4_CLOUD_URL", "TESSARY_DA4_RELAY_URL",
                      "TESSARY_SBM_RELAY_URL", "TESSARY_SQBM_RELAY_URL", "TESSARY_VANTRELL_URL",
                      "TESSARY_NEC_URL", "TESSARY_ABS_URL", "TESSARY_HITACHI_RELAY_URL",
                      "TESSARY_DWAVE_RELAY_URL"]


@pytest.fixture(autouse=True)
def no_endpoint_variables(monkeypatch):
    for name in ENDPOINT_VARIABLES + ["TESSARY_DWAVE_RELAY_KEY"]:
        monkeypatch.delenv(name, raising=False)


def poly():
    return ts.BinaryPoly({(0, 1): -1.0, (0,): 0.5})


# ---- a Digital Annealer client without a url --------------------------------------------

NO_DA_URL = "^No url is set: set url, or the environment variable TESSARY_DA_URL.$"
NO_DA4_URL = (r"^No url is set: set url, or the environment variable TESSARY_DA4_CLOUD_URL "
              r"\(TESSARY_DA4_RELAY_URL for a relay token\).$")


@pytest.mark.parametrize("kind, token, message", [
    *[(name, "k", NO_DA_URL) for name in DA_KINDS],
    ("FujitsuDA4SolverClient", "k", NO_DA4_URL),
    ("FujitsuDA4SolverClient", DA4_RELAY_TOKEN, NO_DA4_URL),
])
def test_a_digital_annealer_without_a_url_says_so(kind, token, message):
    client = getattr(tc, kind)(token=token)
    with pytest.raises(RuntimeError, match=message):
        client.solve(poly())
    with pytest.raises(RuntimeError, match=message):
        ts.Solver(client).solve(poly())


def test_the_placeholder_set_by_hand_names_no_service_either():
    client = tc.FujitsuDA3SolverClient(token="k", url="http://127.0.0.1:9/x")
    client.url = tc.FujitsuDA3SolverClient().url
    with pytest.raises(RuntimeError, match=NO_DA_URL):
        client.solve(poly())


def test_da_url_is_read_at_each_request(standin, monkeypatch):
    client = tc.FujitsuDA2SolverClient(token="k")
    default = client.url
    with pytest.raises(RuntimeError, match=NO_DA_URL):
        client.solve(poly())
    service = JobService(standin, base="/da")
    service.script_results(fujitsu.answer("Deleted"))
    monkeypatch.setenv("TESSARY_DA_URL", standin.url + "/da")
    assert client.solve(poly())[0].energy == -1
    assert service.requests("submit")[0].header("X-Api-Key") == "k"
    assert client.url == default  # the setting itself is left alone


# ---- the endpoint variables, one stand-in each ---------------------------------------------


def serve_vantrell(server, base):
    server.script("GET", base + "/health", Reply(200, b'{"status":"ok"}'))
    server.script("POST", base + "/solve", Reply(200, b"{}"))


def serve_nec(server, base):
    server.script("POST", base + "/solve",
                  Reply(200, b'{"result":[{"spin":{"0":1,"1":1},"energy":-0.5}]}'))


def serve_abs(server, base):
    server.script("GET", base + "/v1", Reply(200, b"{}"))
    server.script("POST", base + "/solver/upload.cgi",
                  Reply(200, '<script>\n  xmlhttp.open("GET", "../result/AbC123.txt");\n</script>\n'))
    server.script("GET", base + "/result/AbC123.txt",
                  Reply(200, "[ABS QUBO Solver Terminated]\nRunTime: Actual=1s Specified=1s\n"
                             "Result: Energy=0 TimeToSolution=0s \n---Final Solution---\n"
                             + "0" * 32 + "\n"))


def serve_hitachi(server, base):
    server.script("POST", base + "/solve", Reply(200, b""), Reply(200, b'{"result":{}}'))


def serve_dwave(server, base):
    server.script_prefix("GET", base + "/solvers/remote", Reply(
        200, b"[]",
        headers={"Content-Type": "application/vnd.dwave.sapi.solver-definition-list+json; "
                                 "version=3.0.0"}))


def abs_client():
    client = tc.ABSClient(user_name="user", password="secret")
    client.parameters.timeout = 1
    return client


def bearer(token):
    return ("Authorization", f"Bearer {token}")


def relay_digest(token):
    key = "5a0d63c1e2b84f7a9c31d6e0b2f48a57c9e13d8064b7f2a5e1c0d9b36a84f7e2"
    return hashlib.sha256((key + token).encode()).hexdigest()


# (variable, base path, serve, client, call, request that carries the
# credential, (header, value))
REACHED = [
    pytest.param("TESSARY_VANTRELL_URL", "/v1", serve_vantrell,
                 lambda: tc.VantrellClient(token="secret"), lambda c: c.solve(poly()),
                 ("POST", "/solve"), bearer("secret"), id="vantrell"),
    pytest.param("TESSARY_NEC_URL", "/api/nec", serve_nec,
                 lambda: tc.NECClient(token="secret"), lambda c: c.solve(poly()),
                 ("POST", "/solve"), bearer("secret"), id="nec"),
    pytest.param("TESSARY_ABS_URL", "/api/abs", serve_abs, abs_client,
                 lambda c: c.solve(poly()), ("POST", "/solver/upload.cgi"),
                 ("Authorization", "Basic dXNlcjpzZWNyZXQ="), id="abs"),
    pytest.param("TESSARY_HITACHI_RELAY_URL", "/api/acw", serve_hitachi,
                 lambda: tc.HitachiClient(token=HITACHI_RELAY_TOKEN),
                 lambda c: c.solve(ts.IsingPoly({(0, 1): -1.0})), ("POST", "/solve"),
                 bearer(HITACHI_RELAY_TOKEN), id="hitachi-relay"),
    pytest.param("TESSARY_DWAVE_RELAY_URL", "/api/dwave", serve_dwave,
                 lambda: tc.DWaveClient(token=DWAVE_RELAY_TOKEN), lambda c: c.solver_names,
                 ("GET", "/solvers/remote/"), ("X-Auth-Token", relay_digest(DWAVE_RELAY_TOKEN)),
                 id="dwave-relay"),
]


@pytest.mark.parametrize("set_by_hand", [False, True], ids=["default", "default's text set"])
@pytest.mark.parametrize("variable, base, serve, make, call, carrier, credential", REACHED)
def test_an_endpoint_variable_reaches_its_service(standin, monkeypatch, variable, base, serve,
                                                  make, call, carrier, credential, set_by_hand):
    if variable == "TESSARY_DWAVE_RELAY_URL":
        pytest.importorskip("dwave.cloud")
    serve(standin, base)
    client = make()
    default = client.url
    if set_by_hand:
        # The variable applies while the url is the default's text, however
        # it got there (NEC's url is unset by default).
        client.url = default if default is not None else NEC_DEFAULT_URL
        default = client.url
    # Set after the client was made: the variable is read at the request.
    monkeypatch.setenv(variable, standin.url + base)
    call(client)
    assert standin.requests and all(r.path.startswith(base + "/") for r in standin.requests)
    method, path = carrier
    request = standin.requests_for(method, base + path)[-1]
    assert request.header(credential[0]) == credential[1]
    assert client.url == default


@pytest.mark.parametrize("make", [
    pytest.param(lambda url: tc.VantrellClient(token="secret", url=url), id="vantrell"),
    pytest.param(lambda url: tc.HitachiClient(token=HITACHI_RELAY_TOKEN, url=url + "/api/acw"),
                 id="hitachi"),
])
def test_a_url_of_the_users_own_wins_over_the_variable(standin_factory, monkeypatch, make):
    own, other = standin_factory(), standin_factory()
    for server in (own, other):
        serve_vantrell(server, "")
        serve_hitachi(server, "/api/acw")
    monkeypatch.setenv("TESSARY_VANTRELL_URL", other.url)
    monkeypatch.setenv("TESSARY_HITACHI_RELAY_URL", other.url + "/api/acw")
    client = make(own.url)
    client.solve(ts.IsingPoly({(0, 1): -1.0}))
    assert own.requests and not other.requests


def test_a_dwave_sampler_follows_the_relay_variable(monkeypatch):
    pytest.importorskip("dimod")
    samplers = pytest.importorskip("dwave.system.samplers")
    import dimod

    built = []

    class Sampler:
        parameters = {}

        def __init__(self, **kwargs):
            built.append(kwargs["endpoint"])

        def sample_qubo(self, Q, **kwargs):
            return dimod.ExactSolver().sample_qubo(Q).lowest()

    monkeypatch.setattr(samplers, "DWaveSampler", Sampler)
    client = tc.DWaveClient(token=DWAVE_RELAY_TOKEN)
    monkeypatch.setenv("TESSARY_DWAVE_RELAY_URL", "https://one.example/api")
    client.solve(poly())
    client.solve(poly())
    monkeypatch.setenv("TESSARY_DWAVE_RELAY_URL", "https://two.example/api")
    client.solve(poly())
    monkeypatch.delenv("TESSARY_DWAVE_RELAY_URL")
    client.solve(poly())
    assert built == ["https://one.example/api", "https://two.example/api",
                     "https://relay01.vantrell.net/api/dwave"]


# ---- a variable must name its scheme ---------------------------------------------------------


def dwave_solve(client):
    pytest.importorskip("dwave.system")
    client.solve(poly())


# (variable, client, call)
SCHEMELESS = [
    ("TESSARY_DA_URL", lambda: tc.FujitsuDASolverClient(token="k"), None),
    ("TESSARY_DA_URL", lambda: tc.FujitsuDA3SolverClient(token="k"), None),
    ("TESSARY_DA4_CLOUD_URL", lambda: tc.FujitsuDA4SolverClient(token="k"), None),
    ("TESSARY_DA4_RELAY_URL", lambda: tc.FujitsuDA4SolverClient(token=DA4_RELAY_TOKEN), None),
    ("TESSARY_SBM_RELAY_URL", lambda: tc.ToshibaClient(token=TOSHIBA_RELAY_TOKEN), None),
    ("TESSARY_SQBM_RELAY_URL", lambda: tc.ToshibaSQBM2Client(token=TOSHIBA_RELAY_TOKEN + "x"),
     None),
    ("TESSARY_VANTRELL_URL", lambda: tc.VantrellClient(token="k"), None),
    ("TESSARY_NEC_URL", lambda: tc.NECClient(token="k"), None),
    ("TESSARY_ABS_URL", lambda: tc.ABSClient(user_name="u", password="p"), None),
    ("TESSARY_HITACHI_RELAY_URL", lambda: tc.HitachiClient(token=HITACHI_RELAY_TOKEN), None),
    ("TESSARY_DWAVE_RELAY_URL", lambda: tc.DWaveClient(token=DWAVE_RELAY_TOKEN), dwave_solve),
]


@pytest.mark.parametrize("variable, make, call", SCHEMELESS,
                         ids=[f"{v}-{i}" for i, (v, _, _) in enumerate(SCHEMELESS)])
@pytest.mark.parametrize("scheme", ["", "HTTPS://", "ftp://"])
def test_a_variable_without_its_scheme_is_refused_before_any_request(standin, monkeypatch,
                                                                      variable, make, call,
                                                                      scheme):
    # Without a scheme the address would be read as plain http: the token
    # would reach this stand-in in the clear.
    monkeypatch.setenv(variable, f"{scheme}127.0.0.1:{standin.port}/api")
    client = make()
    with pytest.raises(ValueError, match=f"^{variable} must begin with https:// or http://$"):
        (call or (lambda c: c.solve(ts.IsingPoly({(0, 1): -1.0}))))(client)
    assert standin.requests == []


# A value written to a file by a shell keeps its line end; a crafted one adds
# a header. (A process environment cannot hold a NUL at all.)
@pytest.mark.parametrize("variable, make, call", SCHEMELESS,
                         ids=[f"{v}-{i}" for i, (v, _, _) in enumerate(SCHEMELESS)])
@pytest.mark.parametrize("end", ["\r\n", "\n", "\r\nX-Injected: 1"], ids=["CRLF", "LF", "header"])
def test_a_variable_with_a_line_break_is_refused_before_any_request(standin, monkeypatch,
                                                                     variable, make, call, end):
    monkeypatch.setenv(variable, f"{standin.url}/api{end}")
    client = make()
    with pytest.raises(ValueError, match=f"^{variable} must not contain CR, LF or NUL$"):
        (call or (lambda c: c.solve(ts.IsingPoly({(0, 1): -1.0}))))(client)
    assert standin.requests == []
