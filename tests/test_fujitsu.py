"""The Digital Annealer clients (eight kinds, two generations) against the
local stand-in: request bodies and headers, request sequences, error bodies,
reply shapes, job endings, the request-limit recovery, dumps, TLS trust."""

import json
import math
import warnings

import pytest

import tessary as ts
import tessary.client as tc
from standin import JobService, Reply

# (client class name, generation, parameter key, expert_mode in the body)
KINDS = [
    ("FujitsuDAPTSolverClient", 0, "fujitsuDAPT", None),
    ("FujitsuDA2PTSolverClient", 1, "fujitsuDA2PT", None),
    ("FujitsuDASolverExpertClient", 0, "fujitsuDA", True),
    ("FujitsuDA2SolverExpertClient", 1, "fujitsuDA2", True),
    ("FujitsuDAMixedModeSolverClient", 0, "fujitsuDAMixedMode", None),
    ("FujitsuDA2MixedModeSolverClient", 1, "fujitsuDA2MixedMode", None),
    ("FujitsuDASolverClient", 0, "fujitsuDA", False),
    ("FujitsuDA2SolverClient", 1, "fujitsuDA2", False),
]
KIND_IDS = [k[0] for k in KINDS]
DA = "FujitsuDASolverClient"
DA2 = "FujitsuDA2SolverClient"

HEALTH = "/v1/healthcheck"
SOLVE = "/v1/qubo/solve"


def answer(status="Done", solutions=None, **extra):
    document = {
        "status": status,
        "qubo_solution": {
            "result_status": True,
            "solutions": solutions if solutions is not None else [
                {"energy": -1, "frequency": 2, "configuration": {"0": True}}],
            "timing": {"cpu_time": 1, "queue_time": "2", "solve_time": 3,
                       "total_elapsed_time": 4, "detailed": {"anneal_time": 5}},
        },
        "solver_input_parameters": {"a": "1", "b": 2},
    }
    document.update(extra)
    return document


def make(name, server, **settings):
    client = getattr(tc, name)(url=server.url)
    for key, value in settings.items():
        setattr(client, key, value)
    return client


def serve(server, generation, document=None, results=None):
    """Scripts one solve; returns the JobService of generation 1."""
    if generation == 0:
        server.script("GET", HEALTH, Reply(200, b"{}"))
        server.script("POST", SOLVE, Reply(200, json.dumps(document or answer())))
        return None
    service = JobService(server)
    service.script_results(*(results or [{"status": "Running"}, document or answer("Deleted")]))
    return service


def term_list(body_text):
    body = json.loads(body_text)
    return body, sorted(json.dumps(t, sort_keys=True) for t in body["binary_polynomial"]["terms"])


def terms(*items):
    return sorted(json.dumps(t, sort_keys=True) for t in items)


# ---- bodies, headers, request sequences ---------------------------------------------------


@pytest.mark.parametrize("name, generation, key, expert", KINDS, ids=KIND_IDS)
def test_body_headers_and_request_sequence(standin, name, generation, key, expert):
    service = serve(standin, generation)
    client = make(name, standin)
    client.parameters.number_iterations = 1000
    client.parameters.guidance_config = {'0"x': True}
    result = client.solve(ts.BinaryPoly({(0, 1): 2.0, (1,): -1.0, (): 0.5}))

    methods = [(r.method, r.path) for r in standin.requests]
    if generation == 0:
        assert methods == [("GET", HEALTH), ("POST", SOLVE)]
        post = standin.requests[1]
    else:
        result_path = "/v2/async/jobs/result/job-1"
        assert methods == [("GET", HEALTH), ("POST", "/v2/async/qubo/solve"),
                           ("GET", HEALTH), ("DELETE", result_path),
                           ("GET", HEALTH), ("DELETE", result_path)]
        post = standin.requests[1]
        polls = [r.time for r in standin.requests if r.method == "DELETE"]
        assert polls[1] - polls[0] >= 0.009  # the first pause, 10 ms
    header = "X-API-Key" if generation == 0 else "X-Api-Key"
    names = [n for n, _ in post.headers]
    assert header in names and post.header("X-API-Key") == ""  # sent, empty token
    assert post.header("Accept") == "application/json"
    assert post.header("Content-Type") == "application/json"

    text = post.body.decode()
    assert " " not in text.replace('0\\"x', "")
    body, sent = term_list(text)
    assert list(body) == ["binary_polynomial", key]
    assert sent == terms({"coefficient": 2.0, "polynomials": [0, 1]},
                         {"coefficient": -1.0, "polynomials": [1]}, {"coefficient": 0.5})
    expected = {} if expert is None else {"expert_mode": expert}
    expected.update({"number_iterations": 1000, "guidance_config": {'0"x': True}})
    assert list(body[key].items()) == list(expected.items())
    assert [s.values for s in result] == [[1, 0]]


@pytest.mark.parametrize("generation, name", [(0, DA), (1, DA2)])
def test_token_header_and_matrix_body(standin, generation, name):
    serve(standin, generation, answer("Deleted" if generation else "Done"))
    client = make(name, standin, token="secret")
    m = ts.BinaryIntMatrix([[1, -2], [0, 0]])
    client.solve(m, 3)
    post = [r for r in standin.requests if r.method == "POST"][0]
    assert post.header("X-Api-Key") == "secret"
    assert post.body.decode().startswith('{"qubo_matrix":{"qubo":[{"qubo_row":[1,-2]},'
                                         '{"qubo_row":[0,0]}]},')


def test_number_texts_and_every_parameter_kind(standin):
    serve(standin, 0)
    client = make("FujitsuDASolverExpertClient", standin)
    p = client.parameters
    p.solution_mode, p.noise_model, p.temperature_mode = "quick", "Gibbs", "inverse_root"
    p.number_runs, p.offset_increase_rate, p.temperature_interval = 16, 3, 100
    p.temperature_start, p.temperature_decay = 0.1, 3
    client.solve(ts.BinaryPoly({(0,): 1e21, (1,): 1e-7, (0, 1): 1 / 3}))
    text = standin.requests[1].body.decode()
    assert ('"fujitsuDA":{"expert_mode":true,"number_runs":16,"solution_mode":"QUICK",'
            '"noise_model":"GIBBS","offset_increase_rate":3,"temperature_decay":3,'
            '"temperature_interval":100,"temperature_mode":"INVERSE_ROOT",'
            '"temperature_start":0.1}}') in text
    assert '"coefficient":1e21' in text and '"coefficient":1e-7' in text
    assert '"coefficient":0.3333333333333333' in text


# ---- results --------------------------------------------------------------------------------


@pytest.mark.parametrize("generation, name", [(0, DA), (1, DA2)])
def test_result_record(standin, generation, name):
    serve(standin, generation, answer("Deleted" if generation else "Done"))
    result = make(name, standin).solve(ts.BinaryMatrix([[1.0, 0.0], [0.0, 1.0]]), 2.5)
    assert len(result) == 1 and result[0].values == [1, 0]
    assert (result[0].energy, result[0].frequency) == (1.5, 2)
    t = result.timing
    assert (t.cpu_time, t.queue_time, t.solve_time, t.total_elapsed_time) == (1, 2, 3, 4)
    assert t.detailed.anneal_time == 5 and t() == 3.0 and result.annealing_time_ms == 3
    assert result.solver_input_parameters == {"a": "1"}
    assert result.status == ("Deleted" if generation else "Done")
    result.status = "done"
    assert result.status == "Done"
    with pytest.raises(IndexError, match="bimap<>: invalid key"):
        result.status = "Running"
    assert result.status == "Done"
    timing = result.timing
    del result
    assert timing.detailed.anneal_time == 5  # keeps its result alive


@pytest.mark.parametrize("problem, energy", [
    (ts.IsingPoly({(0, 1): 1.0}), -1.0),
    (ts.IsingIntPoly({(0, 1): 1}), -1.0),
    (ts.IsingMatrix([[0.0, 1.0], [0.0, 0.0]]), 0.0),
])
def test_ising_values_are_spins_and_constants_reach_the_energy(standin, problem, energy):
    serve(standin, 0, answer(solutions=[
        {"energy": -1.0, "frequency": 1, "configuration": {"0": True, "1": False}}]))
    result = make(DA, standin).solve(problem)
    assert result[0].values == [1, -1]
    assert result[0].energy == energy  # matrix: -1 plus the conversion constant 1


def test_ising_int_matrix_constant_overflows_before_any_request(standin):
    serve(standin, 0)
    client = make(DA, standin)
    with pytest.raises(OverflowError):
        client.solve(ts.IsingIntMatrix([[0, 1], [0, 0]]), 2**31 - 1)
    assert standin.requests == []


# ---- error bodies and reply shapes ---------------------------------------------------------------

ERROR_BODIES = [
    (503, b"<html>busy</html>", "503: Service Unavailable"),
    (599, b"not json", "599: "),
    (401, json.dumps({"error": {"code": "E1", "title": "Unauthorized", "message": "bad key"}}),
     "E1 Unauthorized: bad key"),
    (401, json.dumps({"error": {"code": 1, "title": "Unauthorized", "message": "m"}}),
     " Unauthorized: m"),
    (400, json.dumps({"message": "plain"}), "plain"),
    (400, json.dumps({}), "no error message"),
    (400, json.dumps({"message": [{"message": "a", "method": "b", "detail": "c", "time": "d"},
                                  {"message": "e"}]}),
     "message: a, method: b, detail: c, time: d\nmessage: e, method: , detail: , time: \n"),
    (400, json.dumps({"message": 5}), "400"),
    (400, json.dumps({"message": [{"message": "x Invalid job ID. y"}]}),
     "Invalid job ID was used in the request."),
]


@pytest.mark.parametrize("status, body, message", ERROR_BODIES)
def test_error_bodies(standin, status, body, message):
    standin.script("GET", HEALTH, Reply(200, b"{}"))
    standin.script("POST", SOLVE, Reply(status, body))
    with pytest.raises(RuntimeError) as error:
        make(DA, standin).solve(ts.BinaryPoly({(0,): 1.0}))
    assert str(error.value) == message


def test_health_check_failure_and_refused_connection(standin):
    standin.script("GET", HEALTH, Reply(500, json.dumps({"message": "down"})))
    with pytest.raises(RuntimeError, match="^Health Check failed: down$"):
        make(DA, standin).solve(ts.BinaryPoly({(0,): 1.0}))
    assert standin.requests_for("POST", SOLVE) == []
    client = tc.FujitsuDASolverClient(url="http://127.0.0.1:1")
    with pytest.raises(RuntimeError, match="^Health Check failed: Connection failed$"):
        client.solve(ts.BinaryPoly({(0,): 1.0}))


def untrusted(standin_factory, monkeypatch):
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    return standin_factory(https=True)


def test_untrusted_certificate_is_refused(standin_factory, monkeypatch):
    server = untrusted(standin_factory, monkeypatch)
    serve(server, 0)
    with pytest.raises(RuntimeError, match="^Health Check failed: SSL"):
        make(DA, server).solve(ts.BinaryPoly({(0,): 1.0}))
    assert server.requests_for("POST", SOLVE) == []


def test_trusted_certificate_is_accepted(standin_https):
    serve(standin_https, 0)
    assert len(make(DA, standin_https).solve(ts.BinaryPoly({(0,): 1.0}))) == 1


def solution(configuration, energy=0.0, frequency=1):
    return {"energy": energy, "frequency": frequency, "configuration": configuration}


REPLY_SHAPES = [
    # (document, exception, message); the problem sent has 3 variables
    ([1, 2], RuntimeError, "response json is not in the object form."),
    ({"status": "Done"}, ValueError, 'QuboResponse does not have "qubo_solution" key.'),
    ({"status": "Done", "qubo_solution": 1}, ValueError,
     'QuboResponse["qubo_solution"] is not in the object form.'),
    ({"qubo_solution": {}}, ValueError, 'QuboResponse does not have "status" key.'),
    ({"status": "done", "qubo_solution": {}}, ValueError,
     'QuboResponse["status"] has neither Done nor Delete; done'),
    ({"status": "Done", "qubo_solution": {"result_status": True}}, ValueError,
     'QuboResponse["qubo_solution"] does not have "solutions" key.'),
    ({"status": "Done", "qubo_solution": {"result_status": True, "solutions": {}}}, ValueError,
     'QuboResponse["qubo_solution"]["solutions"] is not in the array form.'),
    (answer(solutions=[{"energy": "1.5", "frequency": 1, "configuration": {}}]), ValueError,
     'QuboResponse["energy"] is missing'),
    (answer(solutions=[{"energy": 1, "configuration": {}}]), ValueError,
     'QuboResponse["frequency"] is missing'),
    (answer(solutions=[{"energy": 1, "frequency": 1}]), ValueError,
     'QuboResponse["configuration"] is missing'),
    (answer(solutions=[solution({"x": True})]), ValueError,
     'Invalid response: QuboResponse["configuration"] has the key "x", which is not a variable number.'),
    (answer(solutions=[solution({"99999999999999999999": True})]), RuntimeError,
     'Invalid response: QuboResponse["configuration"] names the variable 99999999999999999999 '
     'of a problem of 3 variables.'),
    (answer(solutions=[solution({"3": True})]), RuntimeError, "names the variable 3"),
    (answer(solutions=[solution({"-1": True})]), RuntimeError, "names the variable -1"),
    (answer(solutions=[7]), RuntimeError, "not an object"),
    (answer(solutions=[solution({}, frequency=-1)]), RuntimeError, "frequency"),
    (answer(solutions=[solution({}, frequency=2**31)]), RuntimeError, "frequency"),
    ({"status": "Done", "qubo_solution": {"timing": {"cpu_time": "abc"}}}, ValueError,
     'Invalid response: the time "cpu_time" "abc" is not a number'),
    ({"status": "Done", "qubo_solution": {"timing": {"cpu_time": "3000000000"}}}, RuntimeError,
     'Invalid response: the time "cpu_time" "3000000000" is beyond the 32-bit range of milliseconds'),
]


@pytest.mark.parametrize("document, exception, message", REPLY_SHAPES)
def test_reply_shapes_that_fail(standin, document, exception, message):
    serve(standin, 0, document)
    with pytest.raises(exception) as error:
        make(DA, standin).solve(ts.BinaryPoly({(0, 2): 1.0}))
    assert message in str(error.value)


@pytest.mark.parametrize("configuration, values", [
    ({"0": True, "2": True}, [1, 0, 1]),
    ({"1": False}, [0, 0, 0]),
    ({}, [0, 0, 0]),
    ({"0": 1, "x": 1}, [0, 0, 0]),
    ({"2x": True, " 1": True}, [0, 1, 1]),
])
def test_configurations_fill_the_variables_sent(standin, configuration, values):
    serve(standin, 0, answer(solutions=[solution(configuration)]))
    assert make(DA, standin).solve(ts.BinaryPoly({(0, 2): 1.0}))[0].values == values


def test_duplicate_configuration_names_and_times(standin):
    text = ('{"status":"Done","qubo_solution":{"result_status":true,"solutions":[{"energy":-10,'
            '"frequency":2.9,"configuration":{"0":true,"0":false}}],"timing":{"cpu_time":12.0,'
            '"queue_time":3000000000,"solve_time":"12"}}}')
    standin.script("GET", HEALTH, Reply(200, b"{}"))
    standin.script("POST", SOLVE, Reply(200, text))
    result = make(DA, standin).solve(ts.BinaryMatrix([[1.0]]), 2.5)
    assert (result[0].values, result[0].energy, result[0].frequency) == ([1], -7.5, 2)
    t = result.timing
    assert (t.cpu_time, t.queue_time, t.solve_time, t.detailed.anneal_time) == (0, 0, 12, 0)


def test_without_result_status_there_are_no_solutions(standin):
    serve(standin, 0, {"status": "Done", "qubo_solution": {"result_status": "true",
                                                            "solutions": [solution({})]}})
    assert len(make(DA, standin).solve(ts.BinaryPoly({(0,): 1.0}))) == 0


# ---- refused before any request -------------------------------------------------------------


@pytest.mark.parametrize("problem, exception", [
    (ts.BinaryPoly({(0,): float("nan")}), ValueError),
    (ts.BinaryPoly({(0, 1, 2): 1.0}), IndexError),
    ((ts.BinaryMatrix([[1.0]]), float("inf")), ValueError),
])
def test_unsendable_problems_fail_before_any_request(standin, problem, exception):
    serve(standin, 0)
    client = make(DA, standin)
    with pytest.raises(exception):
        client.solve(*problem) if isinstance(problem, tuple) else client.solve(problem)
    assert standin.requests == []


# ---- dumps ------------------------------------------------------------------------------------------


@pytest.mark.parametrize("generation, name", [(0, DA), (1, DA2)])
def test_dumps(standin, tmp_path, generation, name):
    final = answer("Deleted" if generation else "Done")
    serve(standin, generation, final)
    client = make(name, standin, write_request_data=str(tmp_path / "req"),
                  write_response_data=str(tmp_path / "res"))
    client.solve(ts.BinaryPoly({(0,): 1.0}))
    post = [r for r in standin.requests if r.method == "POST"][0]
    assert (tmp_path / "req").read_bytes() == post.body
    assert json.loads((tmp_path / "res").read_text()) == final


@pytest.mark.parametrize("generation, name", [(0, DA), (1, DA2)])
def test_unwritable_dumps(standin, tmp_path, generation, name):
    serve(standin, generation, answer("Deleted" if generation else "Done"))
    client = make(name, standin, write_response_data=str(tmp_path / "no" / "res"))
    with pytest.warns(RuntimeWarning, match="Failed to write file"):
        result = client.solve(ts.BinaryPoly({(0,): 1.0}))
    assert len(result) == 1  # the answer is kept
    client = make(name, standin, write_request_data=str(tmp_path / "no" / "req"))
    before = len(standin.requests_for("POST", SOLVE if generation == 0 else "/v2/async/qubo/solve"))
    with pytest.raises(RuntimeError, match="^Failed to write file: "):
        client.solve(ts.BinaryPoly({(0,): 1.0}))
    after = len(standin.requests_for("POST", SOLVE if generation == 0 else "/v2/async/qubo/solve"))
    assert after == before


# ---- the job protocol -----------------------------------------------------------------------------------


def test_job_endings(standin):
    service = serve(standin, 1, results=[{"status": "Running"}, {"no": "status"}])
    with pytest.raises(RuntimeError, match="^Missing the waiting job.$"):
        make(DA2, standin).solve(ts.BinaryPoly({(0,): 1.0}))
    service.script_results({"status": "Deleted", "error": None})
    with pytest.raises(RuntimeError, match="^$"):
        make(DA2, standin).solve(ts.BinaryPoly({(0,): 1.0}))
    service.script_results({"status": "Deleted", "error": {}, "message": "x", "code": 7})
    with pytest.raises(RuntimeError, match="^x$"):
        make(DA2, standin).solve(ts.BinaryPoly({(0,): 1.0}))
    service.limit("result", 1)
    with pytest.raises(RuntimeError, match="^Exceed limit of number of request.$"):
        make(DA2, standin).solve(ts.BinaryPoly({(0,): 1.0}))


def test_polls_until_the_final_status(standin):
    service = serve(standin, 1, results=[{"status": "Running"}, {"status": "Done"},
                                         {"status": 5}, answer("Deleted")])
    assert len(make(DA2, standin).solve(ts.BinaryPoly({(0,): 1.0}))) == 1
    polls = [r.time for r in service.requests("result")]
    assert len(polls) == 4
    gaps = [b - a for a, b in zip(polls, polls[1:])]
    assert gaps[0] >= 0.009 and gaps[1] >= 0.019 and gaps[2] >= 0.039


@pytest.mark.parametrize("job_id", [None, "", "x" * 257, "a\nb", "caf\u00e9", 5])
def test_invalid_job_ids_fail_before_any_poll(standin, job_id):
    service = serve(standin, 1)
    service.submission_reply = lambda job: Reply(200, json.dumps(
        {} if job_id is None else {"job_id": job_id}))
    with pytest.raises(RuntimeError, match="no valid job id"):
        make(DA2, standin).solve(ts.BinaryPoly({(0,): 1.0}))
    assert service.requests("result") == []


def test_job_id_is_percent_encoded_once(standin):
    service = serve(standin, 1)
    service.submission_reply = lambda job: Reply(200, json.dumps({"job_id": "a/b %2F?"}))
    service.add_job("a/b %2F?", results=[answer("Deleted")])
    make(DA2, standin).solve(ts.BinaryPoly({(0,): 1.0}))
    (poll,) = service.requests("result")
    assert poll.path == "/v2/async/jobs/result/a%2Fb%20%252F%3F"


def abandon_a_job(standin, service):
    """A solve whose poll fails: its job stays on the service, abandoned."""
    service.script_results(Reply(500, json.dumps({"message": "poll failed"})))
    with pytest.raises(RuntimeError, match="^poll failed$"):
        make(DA2, standin, token="t").solve(ts.BinaryPoly({(0,): 1.0}))
    service.jobs["job-1"].results = [answer("Deleted")]


def test_recovery_deletes_only_this_process_abandoned_job(standin):
    service = serve(standin, 1)
    abandon_a_job(standin, service)
    service.add_job("theirs", "Done", "2000-01-01T00:00:00")  # older, another user's
    service.add_job("running", "Running", "1999-01-01T00:00:00")
    service.script_results(answer("Deleted"))
    service.limit("submit", 1)
    result = make(DA2, standin, token="t").solve(ts.BinaryPoly({(0,): 1.0}))
    assert len(result) == 1
    assert service.deleted == ["job-1", "job-2"]  # ours, then the new job's hand-over
    assert set(service.jobs) == {"theirs", "running"}
    submissions = [r.time for r in service.requests("submit")]
    assert len(submissions) == 3 and submissions[2] - submissions[1] >= 0.95  # 1 s pause


def test_recovery_without_a_job_of_ours_deletes_nothing_and_backs_off(standin):
    service = serve(standin, 1)
    abandon_a_job(standin, service)
    service.add_job("theirs", "Done", "2000-01-01T00:00:00")
    service.script_results(answer("Deleted"))
    service.limit("submit", 1)
    # Another token is another owner: the abandoned job is not this one's.
    make(DA2, standin, token="other").solve(ts.BinaryPoly({(0,): 1.0}))
    assert "theirs" in service.jobs and "job-1" in service.jobs
    lists = service.requests("listing")
    submissions = service.requests("submit")
    assert len(lists) == 1 and submissions[-1].time - lists[0].time >= 0.95


def test_recovery_failures(standin):
    service = serve(standin, 1)
    abandon_a_job(standin, service)
    service.limit("submit", 1)
    service.jobs["job-1"].results = [Reply(500, b"{}")]
    with pytest.raises(RuntimeError, match="^Failed to delete a job.$"):
        make(DA2, standin, token="t").solve(ts.BinaryPoly({(0,): 1.0}))
    service.limit("submit", 1)
    service.add_job("bad", "done")
    with pytest.raises(ValueError, match=r"The result ->done$"):
        make(DA2, standin, token="t").solve(ts.BinaryPoly({(0,): 1.0}))
