"""Ctrl-C during a VantrellClient request: a child Python process waits on a
stand-in that delays its reply and is sent SIGINT from here."""

import os
import signal
import subprocess
import textwrap
import threading
import time

import pytest

from signalled_child import start_python
from standin import Reply, wait_until as wait_for

CHILD = textwrap.dedent(
    """
    import signal, sys
    import tessary as ts
    from tessary.client import VantrellClient

    url, action = sys.argv[1], sys.argv[2]
    client = VantrellClient(url=url)
    if action == "alarm":
        def on_alarm(*_):
            raise TimeoutError("alarm")
        signal.signal(signal.SIGALRM, on_alarm)
        signal.setitimer(signal.ITIMER_REAL, 0.3)
    try:
        if action == "version":
            client.version
        else:
            client.solve(ts.BinaryPoly({(0,): 1.0}))
        print("finished", flush=True)
    except BaseException as error:
        print(type(error).__name__, repr(str(error)), flush=True)
    print("handler", signal.getsignal(signal.SIGINT) is signal.default_int_handler, flush=True)
    """
)

# Answered only when the stand-in stops, after the test: a child that ends
# before has ended its wait itself, however long it took on a busy machine.
SLOW = Reply(200, b"{}", delay=3600)


def start_child(url, action, child=CHILD):
    return start_python(child, url, action)


def finish(child):
    try:
        out, err = child.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        pytest.fail(f"the child did not end: {out!r} {err!r}")
    lines = out.splitlines()
    assert len(lines) == 2, (out, err)
    return lines[0].split(" "), lines[1]


def interrupt_during(server, child_text, action, slow_method, slow_path):
    """Starts the child, sends it SIGINT while it waits for the slow request
    and checks that the wait ended with KeyboardInterrupt before the answer,
    Python's handler back and the request not tried again."""
    child = start_child(server.url, action, child_text)
    try:
        assert wait_for(lambda: server.attempts(slow_method, slow_path) >= 1), "no request came"
        time.sleep(0.2)  # well inside the wait
        os.kill(child.pid, signal.SIGINT)
    finally:
        (name, message), handler = finish(child)
    assert (name, message) == ("KeyboardInterrupt", "''")
    assert handler == "handler True"  # Python's own handler is back
    assert server.attempts(slow_method, slow_path) == 1  # interrupted, not retried


@pytest.mark.parametrize(
    "action, slow_method, slow_path",
    [("solve", "POST", "/solve"), ("solve", "GET", "/health"), ("version", "GET", "/health")],
    ids=["posting", "health-check", "version"],
)
def test_sigint_raises_keyboard_interrupt_during_the_wait(standin, action, slow_method, slow_path):
    standin.script("GET", "/health", Reply(200, b"{}"))
    standin.script(slow_method, slow_path, SLOW)
    interrupt_during(standin, CHILD, action, slow_method, slow_path)


def test_pending_python_signal_handlers_run_during_the_wait(standin):
    standin.script("GET", "/health", Reply(200, b"{}"))
    standin.script("POST", "/solve", SLOW)
    child = start_child(standin.url, "alarm")
    (name, message), handler = finish(child)
    assert (name, message) == ("TimeoutError", "'alarm'")
    assert handler == "handler True"


def test_sigint_during_a_short_health_check_ends_the_solve(standin):
    # The signal goes out as the health check arrives, whose answer follows
    # 30 ms later, before the child's wait looks again: the upload must not
    # follow.
    child = []

    def health(request):
        os.kill(child[0].pid, signal.SIGINT)
        time.sleep(0.03)
        return Reply(200, b"{}")

    standin.route("GET", "/health", health)
    standin.script("POST", "/solve", SLOW)
    child.append(start_child(standin.url, "solve"))
    (name, message), handler = finish(child[0])
    assert (name, message) == ("KeyboardInterrupt", "''")
    assert handler == "handler True"
    assert standin.attempts("POST", "/solve") == 0



IGNORING_CHILD = textwrap.dedent(
    """
    import signal, sys
    import tessary as ts
    from tessary.client import VantrellClient

    signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        result = VantrellClient(url=sys.argv[1]).solve(ts.BinaryPoly({(0,): 1.0}))
        print("finished", [s.energy for s in result], flush=True)
    except BaseException as error:
        print(type(error).__name__, repr(str(error)), flush=True)
    print("ignored", signal.getsignal(signal.SIGINT) is signal.SIG_IGN, flush=True)
    """
)


def test_a_process_that_ignores_sigint_goes_on_waiting(standin):
    # SIGINT means nothing to a process that ignores it (a script's
    # background job, or a program that asked for it): the wait goes on to
    # the answer, and SIGINT stays ignored.
    sent = threading.Event()

    def solve(request):
        sent.wait(60)
        return Reply(200, b'{"spins": [[1]], "energies": [1.0]}')

    standin.script("GET", "/health", Reply(200, b"{}"))
    standin.route("POST", "/solve", solve)
    child = start_child(standin.url, "", IGNORING_CHILD)
    try:
        assert wait_for(lambda: standin.attempts("POST", "/solve") >= 1), "no request came"
        time.sleep(0.2)  # well inside the wait
        os.kill(child.pid, signal.SIGINT)
        time.sleep(0.2)
    finally:
        sent.set()
        outcome, handler = finish(child)
    assert outcome == ["finished", "[1.0]"]
    assert handler == "ignored True"

REPLACING_CHILD = textwrap.dedent(
    """
    import signal, sys
    import tessary as ts
    from tessary.client import ToshibaClient, VantrellClient

    solver = ts.Solver(VantrellClient(url=sys.argv[1]))

    def replace(*_):
        # While the solve waits: another kind of client, and new settings.
        solver.client = ToshibaClient()
        solver.sort_solution = False
        print("replaced", flush=True)

    signal.signal(signal.SIGUSR1, replace)
    result = solver.solve(ts.BinaryPoly({(0,): 1.0}))
    print([s.energy for s in result], type(solver.client).__name__, solver.client_result,
          solver.sort_solution, flush=True)
    """
)


def test_a_solve_goes_on_when_the_solver_is_given_another_client_meanwhile(standin):
    # The solve works on a solver of its own: the replaced client and its
    # results are never touched, and the held solver keeps its new client
    # without the results of the old one.
    child = []
    replaced = threading.Event()

    def solve(request):
        os.kill(child[0].pid, signal.SIGUSR1)
        replaced.wait(60)
        return Reply(200, b'{"spins":[[1]],"energies":[1.0]}')

    standin.script("GET", "/health", Reply(200, b"{}"))
    standin.route("POST", "/solve", solve)
    child.append(start_child(standin.url, "", REPLACING_CHILD))
    try:
        assert child[0].stdout.readline() == "replaced\n"
    finally:
        replaced.set()
    out, err = child[0].communicate(timeout=60)
    assert child[0].returncode == 0, err
    assert out == "[1.0] ToshibaClient None False\n"
