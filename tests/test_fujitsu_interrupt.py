"""Ctrl-C during the poll wait of a DA2 solve: a child Python process waits on
a job that never finishes and is sent SIGINT from here; its job is then
remembered as abandoned, so the next request-limit recovery deletes it."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from standin import JobService, wait_until as wait_for

CHILD = textwrap.dedent(
    """
    import signal, sys, time
    import tessary as ts
    from tessary.client import FujitsuDA2SolverClient

    client = FujitsuDA2SolverClient(url=sys.argv[1], token="t")
    problem = ts.BinaryPoly({(0,): 1.0})
    try:
        client.solve(problem)
        print("finished", flush=True)
    except BaseException as error:
        print(type(error).__name__, time.monotonic(), flush=True)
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
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [env.get("PYTHONPATH", "")] + sys.path if p)
    child = subprocess.Popen([sys.executable, "-c", CHILD, standin.url], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        # Nine polls: the pauses have reached a whole second.
        assert wait_for(lambda: len(service.requests("result")) >= 9), "no polls came"
        time.sleep(0.2)
        sent = time.monotonic()
        os.kill(child.pid, signal.SIGINT)
        name, ended = child.stdout.readline().split()
        assert name == "KeyboardInterrupt"
        assert float(ended) - sent < 1.0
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
