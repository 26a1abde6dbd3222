"""VantrellClient against the local stand-in service: settings, request
bodies and headers, error replies, retries, TLS trust, dumps, results."""

import gc
import json
import math
import os
import subprocess
import sys
import warnings

import pytest

import tessary as ts
from tessary.client import (
    ClientSolution,
    VantrellClient,
    VantrellClientResult,
    VantrellClientResultTiming,
)
from resident import under_sanitizer
from standin import Reply, StandIn

HEALTHY = Reply(200, b'{"status":"ok","version":"2.4.1"}')
NO_REPLY_MEMBERS = Reply(200, b"{}")


def poly(cls, terms):
    return cls(dict(terms))


def client_for(server, **settings):
    client = VantrellClient(url=server.url)
    for name, value in settings.items():
        setattr(client, name, value)
    return client


def serve(server, solve_reply=NO_REPLY_MEMBERS, health=HEALTHY):
    server.script("GET", "/health", health)
    server.script("POST", "/solve", solve_reply)


def sent_body(server):
    (request,) = server.requests_for("POST", "/solve")
    return request.body.decode()


def elements(array_text):
    """The top-level elements of a JSON array text, as texts."""
    assert array_text[0] == "[" and array_text[-1] == "]"
    parts, depth, start = [], 0, 1
    for i, c in enumerate(array_text[1:-1], 1):
        depth += c == "["
        depth -= c == "]"
        if c == "," and depth == 0:
            parts.append(array_text[start:i])
            start = i + 1
    if start < len(array_text) - 1:
        parts.append(array_text[start:-1])
    return parts


def assert_body(text, head, terms, tail="}"):
    """`text` is head + a term list holding exactly `terms` (in any order, as
    the term map yields them) + tail."""
    assert text.startswith(head) and text.endswith(tail), text
    assert sorted(elements(text[len(head):len(text) - len(tail)])) == sorted(terms)


# ---- settings -----------------------------------------------------------------------


def test_defaults_are_the_same_with_empty_arguments():
    for client in (VantrellClient(), VantrellClient("", "", "")):
        assert client.url.startswith("https://")
        assert (client.token, client.proxy, client.compression) == ("", None, True)
        assert (client.write_request_data, client.write_response_data) == (None, None)
        p = client.parameters
        assert (p.timeout, p.num_gpus, p.penalty_calibration) == (None, None, None)
        o = p.outputs
        assert [o.spins, o.energies, o.sort, o.duplicate, o.feasibilities, o.num_outputs] == [None] * 6
        assert client.num_bits == 65536
    assert VantrellClient(url="http://example.invalid:1/x").url == "http://example.invalid:1/x"


@pytest.mark.parametrize(
    "owner, name, value, message",
    [
        (lambda c: c, "url", "", "url is empty"),
        (lambda c: c.parameters, "timeout", -1, "time_out must be >= 0"),
        (lambda c: c.parameters, "num_gpus", -1, "num_gpus must be >= 0"),
        (lambda c: c.parameters.outputs, "num_outputs", -1, "num_outputs must be >= 0"),
    ],
)
def test_setters_refuse_invalid_values_and_keep_the_previous(owner, name, value, message):
    target = owner(VantrellClient())
    before = getattr(target, name)
    with pytest.raises(ValueError, match=f"^{message}$"):
        setattr(target, name, value)
    assert getattr(target, name) == before
    if name != "url":
        setattr(target, name, 0)
        assert getattr(target, name) == 0


def test_setting_values():
    client = VantrellClient()
    client.proxy = ""
    assert client.proxy == ""
    client.parameters.outputs.spins = None
    assert client.parameters.outputs.spins is False
    with pytest.raises(TypeError):
        client.parameters.timeout = 1.5
    with pytest.raises(TypeError):
        client.parameters.num_gpus = 2**31


def test_parameters_and_outputs_refer_into_their_client():
    client = VantrellClient()
    parameters = client.parameters
    outputs = parameters.outputs
    outputs.num_outputs = 7
    parameters.timeout = 5
    assert (client.parameters.outputs.num_outputs, client.parameters.timeout) == (7, 5)
    del client, parameters
    gc.collect()
    outputs.sort = True  # the client is kept alive
    assert (outputs.num_outputs, outputs.sort) == (7, True)


def test_num_unit_steps_is_obsolete():
    parameters = VantrellClient().parameters
    with pytest.warns(RuntimeWarning, match="The 'num_unit_steps' parameter is obsolte and removed."):
        assert parameters.num_unit_steps == 0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            parameters.num_unit_steps = 3


def test_docstrings():
    doc = VantrellClient.solve.__doc__
    assert doc.startswith("solve(*args, **kwargs)\nSolves a given polynomial or matrix model.")
    assert "(self:" not in doc
    assert VantrellClientResultTiming.queue_time.__doc__.endswith("\n" + " " * 8)
    assert ClientSolution.__doc__.startswith("A class that provides infomation")


# ---- request bodies -----------------------------------------------------------------

B, BI, I, II = ts.BinaryPoly, ts.BinaryIntPoly, ts.IsingPoly, ts.IsingIntPoly


def set_timeout_and_num_outputs(client):
    client.parameters.timeout = 1000
    client.parameters.outputs.num_outputs = 0


def set_everything(client):
    p = client.parameters
    p.num_gpus = 2
    p.penalty_calibration = False
    p.timeout = 2**40
    o = p.outputs
    o.num_outputs, o.feasibilities, o.duplicate = 5, True, False
    o.sort, o.energies, o.spins = True, False, True


@pytest.mark.parametrize(
    "configure, problem, head, terms",
    [
        (None, (B, {}), '{"polynomial":', []),
        (set_timeout_and_num_outputs, (B, {(0, 1): -2.0, (1,): 1.0, (): 3.0}),
         '{"timeout":1000,"outputs":{"num_outputs":0},"polynomial":', ["[0,1,-2.0]", "[1,1.0]", "3.0"]),
        (set_everything, (B, {(3,): 1.0}),
         '{"timeout":1099511627776,"num_gpus":2,"penalty_calibration":false,"outputs":'
         '{"spins":true,"energies":false,"sort":true,"duplicate":false,"feasibilities":true,'
         '"num_outputs":5},"polynomial":', ["[3,1.0]"]),
        (None, (B, {(): 3.5}), '{"polynomial":', ["3.5"]),
        (None, (B, {(7,): 1.0}), '{"polynomial":', ["[7,1.0]"]),
        (None, (B, {(0,): 2.0, (1,): 1e21, (2,): 1.5e-7, (3,): -0.25, (4,): 1e-7, (5,): 0.000001,
                    (6,): 1e20, (7,): 12.34}),
         '{"polynomial":', ["[0,2.0]", "[1,1e21]", "[2,1.5e-7]", "[3,-0.25]", "[4,1e-7]",
                            "[5,0.000001]", "[6,100000000000000000000.0]", "[7,12.34]"]),
        (None, (BI, {(0, 1): -2, (2,): 7, (): -4}), '{"polynomial":', ["[0,1,-2]", "[2,7]", "-4"]),
        # Ising problems go out in binary variables: s = 2q - 1.
        (None, (I, {(0,): 1.0}), '{"polynomial":', ["[0,2.0]", "-1.0"]),
        (None, (II, {(0, 1): 1}), '{"polynomial":', ["[0,1,4]", "[0,-2]", "[1,-2]", "1"]),
    ],
    ids=["empty", "parameters", "all-parameters", "constant", "linear", "number-forms", "int",
         "ising", "ising-int"],
)
def test_request_body(standin, configure, problem, head, terms):
    serve(standin)
    client = client_for(standin)
    if configure:
        configure(client)
    client.solve(poly(*problem))
    assert_body(sent_body(standin), head, terms)


@pytest.mark.parametrize("compression", [True, False])
def test_headers_and_compression(standin, compression):
    serve(standin)
    client = client_for(standin, compression=compression)
    client.solve(poly(B, {(0,): 1.0}))
    client.token = "secret-token"
    client.solve(poly(B, {(0,): 1.0}))
    first, second = standin.requests_for("POST", "/solve")
    health = standin.requests_for("GET", "/health")
    for request in [first, second, *health]:
        assert request.header("User-Agent") == "VantrellTessary/0.11.1"
        assert request.header("Accept-Encoding") is None
    assert first.header("Authorization") is None and health[0].header("Authorization") is None
    assert second.header("Authorization") == "Bearer secret-token"
    assert health[1].header("Authorization") == "Bearer secret-token"
    assert first.header("Content-Type") == "application/json"
    assert first.body == b'{"polynomial":[[0,1.0]]}'
    if compression:
        assert first.content_encoding == "gzip"
    else:
        assert first.content_encoding is None
        assert first.header("Content-Length") == str(len(first.body))


@pytest.mark.parametrize(
    "problem, error, message",
    [
        ((B, {(0, 1, 2): 1.0}), IndexError, "^Poly must be quadratic$"),
        ((I, {(0, 1, 2): 1.0}), IndexError, "^Poly must be quadratic$"),
        ((B, {(0,): float("nan")}), ValueError, "nan"),
        ((B, {(0,): float("inf")}), ValueError, "inf"),
        ((B, {(): float("-inf")}), ValueError, "inf"),
    ],
)
def test_unsendable_problems_fail_before_any_request(standin, problem, error, message):
    serve(standin)
    with pytest.raises(error, match=message):
        client_for(standin).solve(poly(*problem))
    assert standin.requests == []


@pytest.mark.parametrize(
    "solve, body",
    [
        (lambda c: c.solve(ts.BinaryMatrix([[0.0, 0.0, 4.0], [0.0] * 3, [0.0] * 3])),
         '{"matrix":[[0.0,0.0,4.0],[0.0,0.0],[0.0]]}'),
        (lambda c: c.solve(matrix=ts.BinaryMatrix([[1.0]])), '{"matrix":[[1.0]]}'),
        (lambda c: c.solve(ts.BinaryMatrix([[1.0]]), 5e-11), '{"matrix":[[1.0]]}'),
        (lambda c: c.solve(ts.BinaryMatrix([[1.0]]), -2.5), '{"matrix":[[1.0]],"constant":-2.5}'),
        (lambda c: c.solve(ts.BinaryMatrix([[1.0]]), 3), '{"matrix":[[1.0]],"constant":3.0}'),
        (lambda c: c.solve(ts.BinaryIntMatrix([[1, 2], [0, 3]])), '{"matrix":[[1,2],[3]],"constant":0}'),
        (lambda c: c.solve(ts.BinaryIntMatrix([[1, 2], [0, 3]]), constant=-4),
         '{"matrix":[[1,2],[3]],"constant":-4}'),
        # Ising matrices go out in binary variables, with the conversion constant.
        (lambda c: c.solve(ts.IsingMatrix([[1.0]])), '{"matrix":[[2.0]],"constant":-1.0}'),
        (lambda c: c.solve(ts.IsingIntMatrix([[0, 1], [0, 0]]), 3),
         '{"matrix":[[-2,4],[-2]],"constant":4}'),
    ],
)
def test_matrix_request_body(standin, solve, body):
    serve(standin)
    solve(client_for(standin))
    assert sent_body(standin) == body


@pytest.mark.parametrize(
    "arguments",
    [(ts.BinaryIntMatrix([[1]]), 1.5), (None,), (ts.BinaryMatrix([[1.0]]), "1")],
)
def test_solve_arguments_of_the_wrong_type(arguments):
    with pytest.raises(TypeError):
        VantrellClient().solve(*arguments)


def test_polynomial_is_not_taken_by_keyword():
    with pytest.raises(TypeError):
        VantrellClient().solve(poly=poly(B, {(0,): 1.0}))


# ---- errors, retries, trust -------------------------------------------------------------


@pytest.mark.parametrize(
    "health, solve, message",
    [
        (HEALTHY, Reply(401, b'{"error":"invalid token"}'), "invalid token"),
        (HEALTHY, Reply(400, b'{"detail":"x"}'), "400"),
        (HEALTHY, Reply(400, b'{"error":""}'), "400"),
        (HEALTHY, Reply(502, b"<html>bad</html>"), "502: Bad Gateway"),
        (Reply(503, b'{"status":"maintenance"}'), None, "status: maintenance"),
        (Reply(503, b"[1]"), None, "status: "),
        (Reply(503, b"down"), None, "503: Service Unavailable"),
        (HEALTHY, Reply(200, b"not json"), "Response json parse failed: Invalid value."),
        (HEALTHY, Reply(200, b'{"a":1'),
         "Response json parse failed: Missing a comma or '}' after an object member."),
    ],
)
def test_refused_and_unreadable_replies(standin, health, solve, message):
    standin.script("GET", "/health", health)
    if solve:
        standin.script("POST", "/solve", solve)
    with pytest.raises(RuntimeError) as failure:
        client_for(standin).solve(poly(B, {(0,): 1.0}))
    assert str(failure.value) == message
    if solve is None:
        assert standin.attempts("POST", "/solve") == 0  # a failed health check ends the solve


@pytest.mark.parametrize(
    "health, expected",
    [
        (HEALTHY, "2.4.1"),
        (Reply(200, b'{"version":3}'), ""),
        (Reply(200, b"[]"), ""),
    ],
)
def test_version(standin, health, expected):
    standin.script("GET", "/health", health)
    assert client_for(standin).version == expected


@pytest.mark.parametrize(
    "reply, message",
    [
        (Reply(503, b'{"status":"maintenance"}'), "status maintenance"),
        (Reply(503, b"{}"), "status "),
        (Reply(503, b"down"), "503: Service Unavailable"),
        (Reply(200, b"<html>"), "Response json parse failed: Invalid value."),
    ],
)
def test_version_errors(standin, reply, message):
    standin.script("GET", "/health", reply)
    with pytest.raises(RuntimeError) as failure:
        client_for(standin).version
    assert str(failure.value) == message


def test_health_check_is_retried_until_answered(standin):
    drop = Reply(action="drop_before_body")
    standin.script("GET", "/health", drop, drop, HEALTHY)
    standin.script("POST", "/solve", NO_REPLY_MEMBERS)
    client_for(standin).solve(poly(B, {(0,): 1.0}))
    assert standin.attempts("GET", "/health") == 3


def test_health_check_gives_up_after_four_attempts(standin):
    standin.script("GET", "/health", Reply(action="drop_before_body"))
    with pytest.raises(RuntimeError, match="^Response error$"):
        client_for(standin).solve(poly(B, {(0,): 1.0}))
    assert standin.attempts("GET", "/health") == 4
    assert standin.attempts("POST", "/solve") == 0


def test_a_solve_that_may_have_been_received_is_not_sent_again(standin):
    serve(standin, Reply(action="drop_after_body"))
    with pytest.raises(RuntimeError, match="^Response error$"):
        client_for(standin).solve(poly(B, {(0,): 1.0}))
    assert standin.attempts("POST", "/solve") == 1


def test_refused_connections_give_connection_failed():
    server = StandIn().start()
    url = server.url
    server.stop()
    with pytest.raises(RuntimeError, match="^Connection failed$"):
        VantrellClient(url=url).solve(poly(B, {(0,): 1.0}))


def test_https_with_a_trusted_certificate(standin_https):
    serve(standin_https)
    client = client_for(standin_https, token="t")
    client.solve(poly(B, {(1,): 1.0}))
    assert sent_body(standin_https) == '{"polynomial":[[1,1.0]]}'


def test_https_refuses_an_untrusted_certificate(standin_https, tmp_path, monkeypatch):
    serve(standin_https)
    other = tmp_path / "empty.pem"
    other.write_text("")
    monkeypatch.setenv("SSL_CERT_FILE", str(other))
    monkeypatch.setenv("SSL_CERT_DIR", str(tmp_path))
    with pytest.raises(RuntimeError, match="^SSL certificate verification failed$"):
        client_for(standin_https, token="t").solve(poly(B, {(1,): 1.0}))
    assert standin_https.requests == []  # nothing, the token included, was sent


def test_token_does_not_follow_a_redirect_to_another_origin(standin_factory):
    home, elsewhere = standin_factory(), standin_factory()
    home.redirect("GET", "/health", elsewhere.url + "/health")
    serve(elsewhere)
    home.script("POST", "/solve", NO_REPLY_MEMBERS)
    client_for(home, token="secret").solve(poly(B, {(0,): 1.0}))
    (followed,) = elsewhere.requests_for("GET", "/health")
    assert followed.header("Authorization") is None
    assert home.requests_for("POST", "/solve")[0].header("Authorization") == "Bearer secret"


@pytest.mark.parametrize("proxy", ["https://127.0.0.1:3128", "socks5://127.0.0.1:1080"])
def test_proxy_that_cannot_be_honoured_is_refused(standin, proxy):
    serve(standin)
    with pytest.raises(ValueError):
        client_for(standin, proxy=proxy).solve(poly(B, {(0,): 1.0}))
    assert standin.requests == []


@pytest.mark.parametrize("port", ["65536", "70000", "99999999999"])
@pytest.mark.parametrize("where", ["url", "proxy"])
def test_ports_beyond_65535_are_refused(standin, where, port):
    # 70000 would otherwise reach port 4464.
    serve(standin)
    client = client_for(standin)
    setattr(client, where, "http://127.0.0.1:" + port)
    with pytest.raises(IndexError, match="^stoi$"):
        client.solve(poly(B, {(0,): 1.0}))
    assert standin.requests == []


# ---- dumps ---------------------------------------------------------------------------------


def test_dumps_hold_the_raw_bodies(standin, tmp_path):
    reply = b'{"spins":[[1]],"energies":[1.5]}'
    serve(standin, Reply(200, reply))
    request_file, response_file = tmp_path / "request.json", tmp_path / "response.json"
    client = client_for(standin, write_request_data=str(request_file),
                        write_response_data=str(response_file))
    client.solve(poly(B, {(0,): 1.0}))
    assert request_file.read_text() == sent_body(standin) == '{"polynomial":[[0,1.0]]}'
    assert response_file.read_bytes() == reply


def test_unparseable_reply_is_still_dumped(standin, tmp_path):
    serve(standin, Reply(200, b"<html>"))
    response_file = tmp_path / "response.txt"
    with pytest.raises(RuntimeError, match="^Response json parse failed: "):
        client_for(standin, write_response_data=str(response_file)).solve(poly(B, {(0,): 1.0}))
    assert response_file.read_text() == "<html>"


def test_request_dump_failure_ends_the_solve_before_posting(standin, tmp_path):
    serve(standin)
    path = str(tmp_path / "missing" / "request.json")
    with pytest.raises(RuntimeError, match=f"^Failed to write file: {path}$"):
        client_for(standin, write_request_data=path).solve(poly(B, {(0,): 1.0}))
    assert standin.attempts("GET", "/health") == 1
    assert standin.attempts("POST", "/solve") == 0


def test_response_dump_failure_keeps_the_answer(standin, tmp_path):
    serve(standin, Reply(200, b'{"spins":[[1]],"energies":[-2.0]}'))
    path = str(tmp_path / "missing" / "response.json")
    with pytest.warns(RuntimeWarning, match=f"Failed to write file: {path}"):
        result = client_for(standin, write_response_data=path).solve(poly(B, {(0,): 1.0}))
    assert [(s.values, s.energy) for s in result] == [([1], -2.0)]


def test_empty_dump_paths_write_nothing(standin, tmp_path, monkeypatch):
    serve(standin)
    monkeypatch.chdir(tmp_path)
    client_for(standin, write_request_data="", write_response_data="").solve(poly(B, {(0,): 1.0}))
    assert list(tmp_path.iterdir()) == []


# ---- results -------------------------------------------------------------------------------

FULL_REPLY = {
    "spins": [[1, 0], [0, 1], [1, 0]],
    "energies": [-1.5, 2, 0.25],
    "execution_time": {"annealing_time": 1.9, "queue_time": 3, "cpu_time": 0.5,
                       "time_stamps": [0.25, "x", 7]},
    "execution_parameters": {"timeout": 1000, "num_gpus": 2, "num_iterations": 2.0,
                             "penalty_calibration": True, "penalty_multipliers": [1, None, 2.5],
                             "version": "v9"},
    "feasibilities": [True, False, 1, "true"],
}


def solve_with_reply(server, reply, problem=(B, {(0, 1): 1.0})):
    serve(server, Reply(200, json.dumps(reply).encode()))
    return client_for(server).solve(poly(*problem))


def test_full_reply(standin):
    result = solve_with_reply(standin, FULL_REPLY)
    assert isinstance(result, VantrellClientResult)
    assert [s.values for s in result] == [[1, 0], [0, 1], [1, 0]]
    assert [s.energy for s in result.solutions] == [-1.5, 2.0, 0.25]
    assert {s.frequency for s in result} == {1}
    timing = result.timing
    assert (timing.annealing_time, timing.queue_time, timing.cpu_time) == (1.9, 3.0, 0.5)
    assert timing.time_stamps == [0.25, 0.0, 7.0] and timing() == 1.9
    assert result.annealing_time_ms == 1
    ep = result.execution_parameters
    assert (ep.timeout, ep.num_gpus, ep.num_iterations, ep.penalty_calibration) == (1000.0, 2, 0, True)
    assert (ep.penalty_multipliers, ep.version) == ([1.0, 0.0, 2.5], "v9")
    assert result.feasibilities == [True, False, False, False]


@pytest.mark.parametrize(
    "reply",
    [[1, 2], {"execution_time": 5, "execution_parameters": [], "feasibilities": {}},
     {"spins": [], "energies": []}],
)
def test_replies_without_the_expected_members_give_defaults(standin, reply):
    result = solve_with_reply(standin, reply)
    assert len(result) == 0 and result.feasibilities == []
    t = result.timing
    assert (t.annealing_time, t.queue_time, t.cpu_time, t.time_stamps) == (0.0, 0.0, 0.0, [])
    ep = result.execution_parameters
    assert (ep.timeout, ep.num_gpus, ep.penalty_calibration, ep.version) == (0.0, 0, False, "")


@pytest.mark.parametrize("reply, message", [
    ({"energies": [1, 2]}, '"energies" without "spins"'),
    ({"spins": [[1, 0]]}, '"spins" without "energies"'),
    ({"spins": 3}, '"spins" is not an array'),
    ({"spins": {"0": [1, 0]}, "energies": [1]}, '"spins" is not an array'),
    ({"spins": [[1, 0]], "energies": None}, '"energies" is not an array'),
    ({"spins": [[1, 0]], "energies": -1.0}, '"energies" is not an array'),
    ({"spins": [[1, 0], [0, 1], [1, 1]], "energies": [1, 2]},
     '"spins" and "energies" differ in length (3 and 2)'),
    ({"spins": [[1, 0]], "energies": [1, 2]}, '"spins" and "energies" differ in length (1 and 2)'),
    ({"spins": [[1, 0]], "energies": ["1"]}, "solution 0 has an energy that is no number"),
    ({"spins": [[1, 0], [0, 0]], "energies": [0, [1]]}, "solution 1 has an energy that is no number"),
])
def test_impossible_solution_lists_are_refused(standin, reply, message):
    with pytest.raises(RuntimeError) as failure:
        solve_with_reply(standin, {**reply, "execution_time": {"annealing_time": -1.5}})
    assert str(failure.value) == "Invalid response: " + message


@pytest.mark.parametrize("switched_off, reply, expected", [
    ("spins", {"energies": [1.5, 2]}, [([], 1.5), ([], 2.0)]),
    ("energies", {"spins": [[1, 0]]}, [([1, 0], None)]),
])
def test_a_member_the_request_switched_off_may_be_missing(standin, switched_off, reply, expected):
    serve(standin, Reply(200, json.dumps(reply).encode()))
    client = client_for(standin)
    setattr(client.parameters.outputs, switched_off, False)
    result = client.solve(poly(B, {(0, 1): 1.0}))
    assert [(s.values, None if math.isnan(s.energy) else s.energy) for s in result] == expected
    # The other member stays required.
    other = {"spins": {"spins": [[1, 0]]}, "energies": {"energies": [1.0]}}[switched_off]
    serve(standin, Reply(200, json.dumps(other).encode()))
    client = client_for(standin)
    setattr(client.parameters.outputs, switched_off, False)
    with pytest.raises(RuntimeError, match="^Invalid response: .* without "):
        client.solve(poly(B, {(0, 1): 1.0}))


def test_members_the_client_does_not_read_are_passed_over(standin):
    reply = {"extra": [[1, 2], {"spins": [[1]]}], "spins": [[1, 0]], "energies": [-0.5],
             "execution_time": {"annealing_time": -1.5}, "message": ""}
    result = solve_with_reply(standin, reply)
    assert [(s.values, s.energy) for s in result] == [([1, 0], -0.5)]
    assert result.annealing_time_ms == -1


@pytest.mark.parametrize(
    "spins",
    [[[1, 0, 1]], [[1]], [[1, 0], 5], [[1, 2]], [[1, -1]], [[1, 1.0]], [[1, "1"]], [[1, 3000000000]]],
)
def test_rows_of_the_wrong_length_or_with_other_values_are_refused(standin, spins):
    with pytest.raises(RuntimeError, match="^Invalid response: solution "):
        solve_with_reply(standin, {"spins": spins, "energies": [0.0] * len(spins)})


LARGE_REPLY_CHILD = """
import sys
import tessary as ts
from resident import peak_growth, restart_peak
from tessary.client import VantrellClient
url, n = sys.argv[1], int(sys.argv[2])
problem = ts.BinaryPoly({(i,): 1.0 for i in range(n)})
client = VantrellClient(url=url)
before = restart_peak()
result = client.solve(problem)
grown = peak_growth(before)
print(len(result), sum(map(sum, (s.values for s in result[:3]))), grown)
"""


def test_a_large_reply_costs_a_small_multiple_of_its_size(standin):
    # 20 MB of solution rows: as document values they once cost 16 bytes a
    # value, eleven times the reply.
    n, count = 1000, 10000
    row = "[" + ",".join("1" if i % 3 == 0 else "0" for i in range(n)) + "]"
    body = ('{"spins":[' + ",".join([row] * count) + '],"energies":[' + ",".join(["-2.5"] * count)
            + '],"message":""}').encode()
    serve(standin, Reply(200, body))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", LARGE_REPLY_CHILD, standin.url, str(n)], env=env,
                         text=True, capture_output=True, timeout=120)
    solutions, ones, grown = map(int, out.stdout.split())
    assert (solutions, ones) == (count, 3 * 334)
    assert under_sanitizer() or grown < 5 * len(body), grown / len(body)


def test_row_length_counts_every_index_up_to_the_highest(standin):
    result = solve_with_reply(standin, {"spins": [[0, 0, 0, 1]], "energies": [0]}, (B, {(3,): 1.0}))
    assert result[0].values == [0, 0, 0, 1]


@pytest.mark.parametrize(
    "problem",
    [lambda: poly(I, {(0, 1): 1.0}), lambda: poly(II, {(0, 1): 2}),
     lambda: ts.IsingMatrix([[0.0, 1.0], [0.0, 0.0]]), lambda: ts.IsingIntMatrix([[1, 0], [0, 1]])],
)
def test_ising_values_come_back_as_spins(standin, problem):
    serve(standin, Reply(200, b'{"spins":[[0,1],[1,1]],"energies":[3,4]}'))
    result = client_for(standin).solve(problem())
    assert [s.values for s in result] == [[-1, 1], [1, 1]]
    assert [s.energy for s in result] == [3.0, 4.0]


def test_binary_values_are_returned_as_sent(standin):
    serve(standin, Reply(200, b'{"spins":[[0,1]],"energies":[0]}'))
    assert client_for(standin).solve(ts.BinaryIntMatrix([[1, 1], [0, 1]]))[0].values == [0, 1]


def test_sequence_protocol(standin):
    result = solve_with_reply(standin, FULL_REPLY)
    assert len(result) == 3
    last = result[2]
    assert last.values == [1, 0]
    with pytest.raises(IndexError) as failure:
        result[3]
    assert str(failure.value) == ""
    with pytest.raises(TypeError):
        result[-1]
    assert [s.values for s in result[::-1]] == [[1, 0], [0, 1], [1, 0]]
    assert [s.energy for s in result[-2:]][0] == 2.0
    assert result[5:] == []
    # Stored solutions keep their result alive; copies do not need it.
    stored, iterator = result.solutions[1], iter(result)
    del result
    gc.collect()
    assert stored.values == [0, 1] and next(iterator).values == [1, 0]
    assert last.energy == 0.25


def test_service_message_becomes_one_runtime_warning(standin):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = solve_with_reply(standin, {"spins": [[1, 0]], "energies": [1], "message": "50% done\nbusy"})
    assert [(w.category, str(w.message)) for w in caught] == [(RuntimeWarning, "50% done\nbusy")]
    assert len(result) == 1


def test_empty_message_issues_no_warning(standin):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(solve_with_reply(standin, {"spins": [[1, 0]], "energies": [1], "message": ""})) == 1


def test_service_message_under_an_error_filter_fails_the_solve(standin):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="^quota low$"):
            solve_with_reply(standin, {"spins": [[1, 0]], "energies": [1], "message": "quota low"})


# ---- hostile replies -----------------------------------------------------------------------

DEEP = b"[" * 10**6 + b"]" * 10**6
FFFD = "\ufffd"


def redirect_to(port):
    return Reply(302, b"", {"Location": f"http://127.0.0.1:{port}/health"})


@pytest.mark.parametrize(
    "health, solve, outcome",
    [
        # A reply nested a million deep is read without recursion: not an
        # object, so a result without solutions, or the refusal's status.
        (HEALTHY, Reply(200, DEEP), []),
        (HEALTHY, Reply(200, b'{"energies":[0],"spins":' + DEEP + b"}"),
         RuntimeError("Invalid response: solution 0 holds a value other than 0 and 1")),
        (HEALTHY, Reply(400, DEEP), RuntimeError("400")),
        (Reply(503, DEEP), None, RuntimeError("status: ")),
        (HEALTHY, Reply(200, b'{"energies":[-1.0],"spins":[[1]]}', action="drip", interval=0.005),
         [([1], -1.0)]),
        (HEALTHY, Reply(200, b'{"spins":[[0],[1'), RuntimeError(
            "Response json parse failed: Missing a comma or ']' after an array element.")),
        (HEALTHY, Reply(401, b'{"error":"no \xff\xfe entry"}'), RuntimeError(f"no {FFFD}{FFFD} entry")),
        (HEALTHY, Reply(401, b'{"error":"lone \\udc00 half"}'), RuntimeError(f"lone {FFFD}{FFFD}{FFFD} half")),
        (Reply(503, b'{"status":"\xc3"}'), None, RuntimeError(f"status: {FFFD}")),
        (redirect_to(0), None, RuntimeError("Invalid redirect location")),
        (redirect_to(99999999999), None, RuntimeError("Invalid redirect location")),
    ],
    ids=["deep", "deep-spins", "deep-refusal", "deep-health", "drip", "truncated",
         "invalid-utf8-error", "surrogate-error", "invalid-utf8-status", "port-0", "port-huge"],
)
def test_hostile_replies_end_in_the_clients_error_or_a_result(standin, health, solve, outcome):
    standin.script("GET", "/health", health)
    if solve:
        standin.script("POST", "/solve", solve)
    client = client_for(standin)
    if isinstance(outcome, Exception):
        with pytest.raises(type(outcome)) as failure:
            client.solve(poly(B, {(0,): 1.0}))
        assert str(failure.value) == str(outcome)
    else:
        assert [(s.values, s.energy) for s in client.solve(poly(B, {(0,): 1.0}))] == outcome


def test_redirect_port_does_not_wrap_around(standin):
    standin.script("GET", "/health", redirect_to(standin.port + 65536))
    standin.script("GET", "/landing", HEALTHY)
    with pytest.raises(RuntimeError, match="^Invalid redirect location$"):
        client_for(standin).version
    assert standin.attempts("GET", "/health") == 1


@pytest.mark.parametrize("where", ["version", "message"])
def test_invalid_utf8_in_a_reply_is_replaced_not_fatal(standin, where):
    if where == "version":
        standin.script("GET", "/health", Reply(200, b'{"version":"2.\xff"}'))
        assert client_for(standin).version == f"2.{FFFD}"
        return
    serve(standin, Reply(200, b'{"spins":[[1]],"energies":[1],"message":"bad \xe2\x82 text"}'))
    with pytest.warns(RuntimeWarning) as caught:
        result = client_for(standin).solve(poly(B, {(0,): 1.0}))
    assert [str(w.message) for w in caught] == [f"bad {FFFD} text"]
    assert len(result) == 1
