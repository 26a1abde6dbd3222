"""Ctrl-C during the poll wait of a DA2 solve: a child Python process waits on
a job that never finishes and is sent SIGINT from here; its job is then
remembered as abandoned, so the next request-limit recovery deletes it."""

import json
import os
import signal
import subprocess
import textwrap
import time

import pytest

from signalled_child import start_python
from standin import JobService, wait_until as wait_for

CHILD = textwrap.dedent(
    """
    import signal, sys
    import tessary as ts
    from tessary.client import FujitsuDA2SolverClient

    client = FujitsuDA2SolverClient(url=sys.argv[1], token="t")
    problem = ts.BinaryPoly({(0,): 1.0})
    try:
        client.solve(problem)
        print("finished", flush=True)
    except BaseException as error:
        print(type(error).__name__, flush=True)
    print("handler", signal.getsignal(signal.SIGINT) is signal.default_int_handler, flush=True)
    sys.stdin.readline()
    print("second", len(client.solve(problem)), flush=True)
    """
)

FINAL = {"status": "Deleted", "qubo_solution": {"result_status": True, "solutions": [
    {"energy": 0.0, "frequency": 1, "configuration": {"0": True}}]}}


def test_sigint_during_a_poll_pause_and_the_abandoned_job_is_recovered(standin):
    service = JobService(standin)
    service.script_results({"status": "Running"})
    child = start_python(CHILD, standin.url, stdin=subprocess.PIPE)
    try:
        # Nine polls: the pauses have reached a whole second. That a pause
        # ends at the interrupt rather than at its end is the native tests'
        # to show, where no busy machine blurs the two.
        assert wait_for(lambda: len(service.requests("result")) >= 9), "no polls came"
        time.sleep(0.2)
        os.kill(child.pid, signal.SIGINT)
        assert child.stdout.readline().strip() == "KeyboardInterrupt"
        assert child.stdout.readline().strip() == "handler True"

        service.jobs["job-1"].results = [FINAL]
        service.script_results(FINAL)
        service.limit("submit", 1)
        child.stdin.write("\n")
        child.stdin.flush()
        assert child.stdout.readline().strip() == "second 1"
    finally:
        try:
            child.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
    assert service.deleted == ["job-1", "job-2"]


# Ctrl-C while a short request is in flight: the stand-in sends SIGINT to the
# child as the request arrives and answers 30 ms later, before the child's
# wait looks again. The solve must end there, not run on to its result.
SHORT_CHILD = textwrap.dedent(
    """
    import signal, sys
    import tessary as ts
    import tessary.client as tc

    client = getattr(tc, sys.argv[2])(url=sys.argv[1], token="t")
    try:
        client.solve(ts.BinaryPoly({(0,): 1.0, (0, 1): -2.0}))
        print("finished", flush=True)
    except BaseException as error:
        print(type(error).__name__, flush=True)
    print("handler", signal.getsignal(signal.SIGINT) is signal.default_int_handler, flush=True)
    """
)


def job_service(standin, version):
    if version == "v2":
        return JobService(standin)
    return JobService(standin, submit=("POST", f"/{version}/async/qubo/solve"),
                      result=("DELETE", f"/{version}/async/jobs/result/"),
                      listing=("GET", f"/{version}/async/jobs"))


def interrupt_on(standin, child, method, path, answer, nth, prefix=False):
    """Answers method and path through `answer`; the nth request sends SIGINT
    to the child first and is answered 30 ms later. Returns the number of
    requests the stand-in had seen when the signal went out (a list, filled
    once it has)."""
    seen, sent = [], []

    def handler(request):
        seen.append(request)
        if len(seen) == nth:
            sent.append(len(standin.requests))
            os.kill(child[0].pid, signal.SIGINT)
            time.sleep(0.03)
        return answer(request)

    standin.route(method, path, handler, prefix=prefix)
    return sent


@pytest.mark.parametrize("kind, version", [("FujitsuDA2SolverClient", "v2"),
                                           ("FujitsuDA3SolverClient", "v3"),
                                           ("FujitsuDA4SolverClient", "v4")])
@pytest.mark.parametrize("during", ["poll", "health-check retry"])
def test_sigint_during_a_short_request_ends_the_solve(standin, kind, version, during):
    service = job_service(standin, version)
    service.script_results({"status": "Running"}, {"status": "Running"}, FINAL)
    child = []
    if during == "poll":
        sent = interrupt_on(standin, child, "DELETE", service.paths["result"], service._result,
                            nth=2, prefix=True)
    else:
        # The health check meets the request limit: the client would pause
        # and ask again.
        sent = interrupt_on(standin, child, "GET", service.paths["health"],
                            lambda request: service.limit_reply, nth=1)
    child.append(start_python(SHORT_CHILD, standin.url, kind))
    try:
        out, err = child[0].communicate(timeout=20)
    except subprocess.TimeoutExpired:
        child[0].kill()
        out, err = child[0].communicate()
    assert out.splitlines() == ["KeyboardInterrupt", "handler True"], (out, err)
    # Nothing was sent after the request that carried the signal.
    assert sent and len(standin.requests) == sent[0], [(r.method, r.path) for r in standin.requests]
