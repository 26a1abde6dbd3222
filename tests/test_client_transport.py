"""What every remote client sends and how it reads what comes back, against
the stand-in: settings that would break a request header are refused before
any request, outside text of any length is read without recursion (in child
processes, which a stack overflow would kill), and a lost reply to a job's
result request names the job."""

import subprocess
import sys
import textwrap

import pytest

import tessary as ts
import tessary.client as tc
from standin import JobService, Reply

HTTP_CLIENTS = ["VantrellClient", "FujitsuDASolverClient", "FujitsuDA2SolverClient",
                "FujitsuDA3SolverClient", "FujitsuDA4SolverClient", "ToshibaClient",
                "ToshibaSQBM2Client", "HitachiClient", "NECClient", "ABSClient", "DWaveClient",
                "QiskitClient"]
HEADER_SETTINGS = ["url", "token", "proxy", "user_name", "password"]
DUMP_SETTINGS = ["write_request_data", "write_response_data"]
# A crafted header, a token read from a file with its newline, a lone CR, a NUL.
BROKEN = ["t\r\nX-Injected: 1", "abc\n", "a\rb", "a\0b"]


def settings_of(names):
    return [pytest.param(client, name, id=f"{client}-{name}") for client in HTTP_CLIENTS
            for name in names if hasattr(getattr(tc, client)(), name)]


@pytest.mark.parametrize("client, name", settings_of(HEADER_SETTINGS))
def test_header_settings_with_line_breaks_are_refused(standin, client, name):
    kind = getattr(tc, client)
    made = kind()
    before = getattr(made, name)
    for value in BROKEN:
        with pytest.raises(ValueError, match=f"^{name} must not contain CR, LF or NUL$"):
            setattr(made, name, value)
        assert getattr(made, name) == before
    if (client, name) != ("NECClient", "url"):  # the only setting no constructor takes
        with pytest.raises(ValueError):
            kind(**{name: BROKEN[0]})
    assert standin.requests == []


@pytest.mark.parametrize("client, name", settings_of(DUMP_SETTINGS))
def test_dump_paths_with_nul_are_refused(tmp_path, client, name):
    made = getattr(tc, client)()
    with pytest.raises(ValueError, match=f"^{name} must not contain NUL$"):
        setattr(made, name, str(tmp_path / "dump\0.json"))
    assert getattr(made, name) is None
    setattr(made, name, str(tmp_path / "line\nbreak.json"))  # a legal file name


def test_an_endpoint_from_the_environment_is_checked_before_any_request(standin, monkeypatch):
    monkeypatch.setenv("TESSARY_DA_URL", standin.url + "/da\r\nX-Injected: 1")
    client = tc.FujitsuDA3SolverClient()
    client.token = "k"
    with pytest.raises(ValueError, match="^Invalid URL: "):
        client.solve(ts.BinaryPoly({(0, 1): 1.0}))
    assert standin.requests == []


# ---- outside text of any length ------------------------------------------------------

CHILD = textwrap.dedent(
    """
    import sys
    import tessary as ts
    from tessary.client import ABSClient, VantrellClient
    case, url = sys.argv[1], sys.argv[2]
    poly = ts.BinaryPoly({(0, 1): -1.0})
    if case.startswith("abs"):
        client = ABSClient(url=url, user_name="user", password="secret")
        client.parameters.timeout = 1
    else:
        client = VantrellClient(url=url)
    try:
        client.solve(poly)
        print("solved")
    except Exception as error:
        print(type(error).__name__, str(error)[:40])
    """
)

LONG = 60000
UPLOAD_ANSWER = Reply(200, '<script>\n  xmlhttp.open("GET", "../result/AbC123.txt");\n</script>\n')


def abs_service(server, answer, page):
    server.script("GET", "/v1", Reply(200, "{}"))
    server.script("POST", "/solver/upload.cgi", answer)
    server.script("GET", "/result/AbC123.txt", page)


@pytest.mark.parametrize("case, answer, page, expected", [
    ("abs-answer", Reply(200, " " * LONG + 'xmlhttp.open("GET", "../result/' + "a" * LONG),
     None, "ValueError no filename found"),
    ("abs-failed", UPLOAD_ANSWER, Reply(200, "FILE ERROR " + "x" * LONG),
     "RuntimeError FILE ERROR " + "x" * 29),
    ("abs-page", UPLOAD_ANSWER,
     Reply(200, "[ABS QUBO Solver Terminated]\n" + "RunTime: Actual=" + "1" * LONG),
     "ValueError no runtime information in file"),
    ("abs-solution", UPLOAD_ANSWER,
     Reply(200, "[ABS QUBO Solver Terminated]\nRunTime: Actual=1.5s Specified=1s\n"
                "Result: Energy=-" + "0" * LONG + "1 TimeToSolution=0.25s \n"
                "---Final Solution---\n" + "1" * 32 + "\n"),
     "solved"),
    ("url-malformed", None, None, "ValueError Invalid URL: http://127.0.0.1:1/a?"),
    ("url-long-host", None, None, "ValueError Invalid URL: http://aaaa"),
])
def test_long_outside_text_is_read_without_recursion(standin, case, answer, page, expected):
    url = standin.url
    if case.startswith("abs"):
        abs_service(standin, answer, page or Reply(200, "running\n"))
    elif case == "url-malformed":
        url = "http://127.0.0.1:1/" + "a?" * 50000
    else:
        url = "http://" + "a" * 100000 + ":1"
    run = subprocess.run([sys.executable, "-c", CHILD, case, url], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.startswith(expected), run.stdout


# ---- a lost result reply ---------------------------------------------------------------


@pytest.mark.parametrize("kind, version", [(tc.FujitsuDA2SolverClient, "v2"),
                                           (tc.FujitsuDA3SolverClient, "v3")])
def test_a_lost_result_reply_names_the_job_and_is_not_asked_for_again(standin, kind, version):
    service = JobService(standin, submit=("POST", f"/{version}/async/qubo/solve"),
                         result=("DELETE", f"/{version}/async/jobs/result/"),
                         listing=("GET", f"/{version}/async/jobs"))
    service.script_results({"status": "Running"}, Reply(200, b"", action="drop_after_body"))
    client = kind(url=standin.url, token="k")
    with pytest.raises(RuntimeError, match=r"job job-1 was lost; if the job had finished, its "
                                           r"result may be gone$"):
        client.solve(ts.BinaryPoly({(0, 1): -1.0}))
    assert len(service.requests("result")) == 2
