"""ABSClient against the local stand-in server: settings, the uploaded problem
text and form, the result polling, errors, and the Solver's chains."""

import hashlib
import os
import signal
import time
from email.parser import BytesParser
from email.policy import HTTP

import pytest

import tessary as ts
from tessary import constraint as cn
from tessary.client import ABSClient, ABSClientResult
from signalled_child import start_python
from standin import Reply, wait_until

UPLOAD = "/solver/upload.cgi"
RESULT = "/result/AbC123.txt"
ANSWER = Reply(200, '<script>\n  xmlhttp.open("GET", "../result/AbC123.txt");\n</script>\n')
RUNNING = Reply(200, "running\n")


def page(energy, solution, actual="1.5", extra="", specified="1", time="0.25"):
    return Reply(200, "[ABS QUBO Solver Terminated]\n"
                      f"RunTime: Actual={actual}s Specified={specified}s\n"
                      f"Result: Energy={energy} TimeToSolution={time}s \n"
                      f"{extra}---Final Solution---\n{solution}\n")


def serve(server, *pages):
    server.script("GET", "/v1", Reply(200, "{}"))
    server.script("POST", UPLOAD, ANSWER)
    server.script("GET", RESULT, *pages)


def client_for(server, **settings):
    client = ABSClient(url=server.url, user_name="user", password="secret")
    client.parameters.timeout = 1
    for name, value in settings.items():
        setattr(client.parameters, name, value)
    return client


def form(request):
    """name -> (filename, content type or None, content) of a multipart body."""
    message = BytesParser(policy=HTTP).parsebytes(
        b"Content-Type: " + request.header("Content-Type").encode() + b"\r\n\r\n" + request.body)
    return {part.get_param("name", header="content-disposition"):
            (part.get_filename(), part["Content-Type"], part.get_payload(decode=True))
            for part in message.iter_parts()}


# ---- settings -------------------------------------------------------------------------


def test_defaults():
    for client in (ABSClient(), ABSClient("", "", "", "")):
        assert client.url.startswith("https://")
        assert (client.user_name, client.password, client.proxy) == ("", "", None)
        assert (client.write_request_data, client.write_response_data) == (None, None)
        p = client.parameters
        assert (p.timeout, p.target_energy, p.word_size, p.arithmetic_precision, p.scale) == (
            10, None, None, None, True)
        assert (client.version, client.num_bits) == ("v1", 32768)


@pytest.mark.parametrize("name, value, error", [
    ("timeout", 0, "time_out must be between 1 to 100"),
    ("timeout", 101, "time_out must be between 1 to 100"),
    ("timeout", -1, "time_out must be between 1 to 100"),
    ("word_size", 8, "word_size"),
    ("arithmetic_precision", 16, "arithmetic_precision must be 32 or 64"),
])
def test_refused_parameters_keep_the_value(name, value, error):
    p = ABSClient().parameters
    before = getattr(p, name)
    with pytest.raises(ValueError, match=error):
        setattr(p, name, value)
    assert getattr(p, name) == before


def test_parameters_are_a_live_view():
    client = ABSClient()
    p = client.parameters
    p.timeout, p.target_energy, p.word_size, p.scale = 5, 3, 16, False
    del client
    assert (p.timeout, p.target_energy, p.word_size, p.scale) == (5, 3.0, 16, False)
    with pytest.raises(TypeError):
        p.timeout = 10.0


# ---- one solve ---------------------------------------------------------------------------


def test_upload_poll_and_result(standin):
    serve(standin, RUNNING, page("-2147483646", "101" + "0" * 29))
    q0, q1, q2 = (ts.BinaryPoly({(i,): 1.0}) for i in range(3))
    result = client_for(standin).solve(2 * q0 * q1 - q0 - q2 + 1)
    assert [(r.method, r.path) for r in standin.requests] == [
        ("GET", "/v1"), ("POST", UPLOAD), ("GET", RESULT), ("GET", RESULT)]
    parts = form(standin.requests_for("POST", UPLOAD)[0])
    assert list(parts) == ["filename", "precision", "runtime", "target"]
    filename, content_type, text = parts["filename"]
    assert (filename, content_type) == ("qubo.csv", "text/plain")
    assert len(text) == 1091
    assert hashlib.sha256(text).hexdigest() == (
        "6bb4510a84ba753b63e162d1f83b48d28dba456f5ef6b66a8ebc94dc7b115449")
    assert {k: v[2] for k, v in parts.items() if k != "filename"} == {
        "precision": b"64", "runtime": b"1", "target": b"0"}
    assert all(parts[k][1] is None for k in ("precision", "runtime", "target"))
    assert type(result) is ABSClientResult
    (solution,) = result
    assert solution.values == [1, 0, 1] + [0] * 29
    assert (solution.energy, solution.frequency) == (-1.0, 1)
    assert result.annealing_time_ms == 1500
    assert (result.timing.actual_time, result.timing.specified_time,
            result.timing.time_to_solution) == (1.5, 1.0, 0.25)
    assert (result.one_hot_row, result.one_hot_column) == (False, False)
    upload = standin.requests_for("POST", UPLOAD)[0]
    assert upload.header("Authorization", "").startswith("Basic ")
    assert standin.requests_for("GET", "/v1")[0].header("Authorization") is None


def test_ising_matrix_target_and_spins(standin):
    # s0 s1 with constant 0.5: sent as 4 q0 q1 - 2 q0 - 2 q1 (+1 conversion constant).
    serve(standin, page("-8", "01" + "0" * 30))
    client = client_for(standin, target_energy=-2.0, scale=False)
    result = client.solve(ts.IsingMatrix([[0.0, 1.0], [0.0, 0.0]]), 0.5)
    parts = form(standin.requests_for("POST", UPLOAD)[0])
    assert parts["filename"][2].splitlines()[:2] == [b"32,16", b"-2,4" + b",0" * 30]
    assert parts["target"][2] == b"-3"  # -2 - (0.5 + 1)
    assert parts["precision"][2] == b"32"
    assert result[0].values == [-1, 1] + [-1] * 30
    assert result[0].energy == -8 + 1.5


@pytest.mark.parametrize("make, error", [
    (lambda: ts.BinaryPoly({(0,): float("nan")}), ValueError),
    (lambda: ts.BinaryPoly({(32768,): 1.0}), ValueError),
    (lambda: ts.BinaryPoly({(0, 1, 2): 1.0}), ValueError),
])
def test_refused_before_any_request(standin, make, error):
    serve(standin)
    with pytest.raises(error):
        client_for(standin).solve(make())
    assert standin.requests == []


def test_non_finite_target_is_refused_before_any_request(standin):
    serve(standin)
    with pytest.raises(ValueError):
        client_for(standin, target_energy=float("inf")).solve(ts.BinaryPoly({(0,): 1.0}))
    assert standin.requests == []


@pytest.mark.parametrize("reach, answer, error, text", [
    (Reply(503, '{"message":"down"}'), ANSWER, RuntimeError, "message: down"),
    (Reply(404, "gone"), ANSWER, RuntimeError, "404: Not Found"),
    (Reply(200, "{}"), Reply(500, "oops"), RuntimeError, "500: Internal Server Error"),
    (Reply(200, "{}"), Reply(200, "<html></html>"), ValueError, "no filename found"),
])
def test_refusals_before_polling(standin, reach, answer, error, text):
    standin.script("GET", "/v1", reach)
    standin.script("POST", UPLOAD, answer)
    with pytest.raises(error) as caught:
        client_for(standin).solve(ts.BinaryPoly({(0,): 1.0}))
    assert str(caught.value) == text
    assert standin.requests_for("GET", RESULT) == []


@pytest.mark.parametrize("result_page, text", [
    (Reply(404, "gone"), "Not Found response: gone"),
    (Reply(200, "FILE ERROR: no space\n"), "FILE ERROR: no space"),
    (page("-1", "101"), "^Invalid response: solution 0 has 3 values for 32 variables$"),
])
def test_result_failures(standin, result_page, text):
    serve(standin, result_page)
    with pytest.raises(RuntimeError, match=text):
        client_for(standin).solve(ts.BinaryPoly({(0,): 1.0}))


def test_response_dump_holds_the_page(standin, tmp_path):
    finished = page("0", "0" * 32)
    serve(standin, finished)
    client = client_for(standin)
    client.write_request_data = str(tmp_path / "qubo.csv")
    client.write_response_data = str(tmp_path / "page.txt")
    client.solve(ts.BinaryPoly({(0,): 1.0}))
    assert (tmp_path / "page.txt").read_bytes() == finished.body
    assert (tmp_path / "qubo.csv").read_bytes().startswith(b"32,32\n")


# ---- through the Solver ------------------------------------------------------------------


@pytest.mark.parametrize("make, solution, result_class, values", [
    (lambda: ts.BinaryPoly({(0, 1): 2.0, (0,): -1.0, (2,): -1.0}), "101", ts.SolverResult,
     {0: 1, 1: 0, 2: 1}),
    (lambda: ts.BinaryIntPoly({(0, 1): 2, (0,): -1, (2,): -1}), "101", ts.SolverResultInt,
     {0: 1, 1: 0, 2: 1}),
    (lambda: ts.IsingPoly({(0, 1): 1.0, (2,): 1.0}), "100", ts.SolverResult,
     {0: 1, 1: -1, 2: -1}),
    (lambda: cn.one_hot(ts.BinaryIntPoly({(0,): 1}) + ts.BinaryIntPoly({(2,): 1})), "01",
     ts.SolverResult, {0: 0, 2: 1}),
])
def test_solver_end_to_end(standin, make, solution, result_class, values):
    serve(standin, page("0", solution + "0" * (32 - len(solution))))
    solver = ts.Solver(client_for(standin))
    result = solver.solve(make())
    assert type(result) is result_class
    assert [dict(s.values) for s in result] == [values]
    # the logical result keeps the padding the server returned
    assert len(solver.logical_result[0].values) == 32


def test_solver_uploads_every_logical_variable(standin):
    # q40 occurs only in a constraint of weight 0, so no term of the problem
    # names its logical variable (33); its row is uploaded all the same.
    serve(standin, page("0", "0" * 34))
    objective = ts.BinaryPoly({(i,): 1.0 for i in range(33)})
    model = ts.BinaryQuadraticModel(objective, cn.one_hot(ts.BinaryPoly({(40,): 1.0})) * 0.0)
    solver = ts.Solver(client_for(standin))
    solver.solve(model)
    assert form(standin.requests_for("POST", UPLOAD)[0])["filename"][2].startswith(b"34,")
    assert len(solver.logical_result[0].values) == 34


def test_solver_refuses_more_than_32768_variables_before_any_request(standin):
    serve(standin)
    big = ts.BinaryPoly({(i,): 1.0 for i in range(32769)})
    with pytest.raises(IndexError, match="The problem size is 32769 and exceeds the maximum "
                                         "number of bits of 32768"):
        ts.Solver(client_for(standin)).solve(big)
    assert standin.requests == []


# ---- Ctrl-C during the polling ------------------------------------------------------------

# A worker that still sleeps would live through the whole initial wait of
# 100 s; a stopped one ends at once, though on a busy machine perhaps after
# the interrupted call has returned: the child waits a while for it.
INTERRUPTED_CHILD = """
import os, sys, time
import tessary as ts
from tessary.client import ABSClient

client = ABSClient(url=sys.argv[1])
client.parameters.timeout = 100
threads = len(os.listdir("/proc/self/task"))
try:
    client.solve(ts.BinaryPoly({(0,): 1.0}))
    print("finished", flush=True)
except BaseException as error:
    print(type(error).__name__, flush=True)
end = time.monotonic() + 30
while len(os.listdir("/proc/self/task")) > threads and time.monotonic() < end:
    time.sleep(0.01)
print(len(os.listdir("/proc/self/task")) - threads, flush=True)
"""


def test_sigint_during_the_wait_leaves_no_sleeping_worker(standin):
    serve(standin)
    child = start_python(INTERRUPTED_CHILD, standin.url)
    try:
        assert wait_until(lambda: standin.requests_for("POST", UPLOAD)), "no upload came"
        time.sleep(0.3)  # inside the initial wait of 100 s
        os.kill(child.pid, signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
    name, extra_threads = out.split("\n")[:2]
    assert name == "KeyboardInterrupt", (out, err)
    assert extra_threads == "0"
    assert standin.requests_for("GET", RESULT) == []


def test_a_lost_upload_is_not_sent_again(standin):
    standin.script("GET", "/v1", Reply(200, "{}"))
    standin.script("POST", UPLOAD, Reply(action="drop_after_body"))
    with pytest.raises(RuntimeError):
        client_for(standin).solve(ts.BinaryPoly({(0,): 1.0}))
    assert standin.attempts("POST", UPLOAD) == 1
