"""Ctrl-C during a ToshibaClient request: a child Python process waits on a
stand-in that delays its reply and is sent SIGINT from here."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from standin import Reply
from test_vantrell_interrupt import finish, wait_for

CHILD = textwrap.dedent(
    """
    import signal, sys, time
    import tessary as ts
    from tessary.client import ToshibaClient

    url, action = sys.argv[1], sys.argv[2]
    client = ToshibaClient(url=url)
    started = time.monotonic()
    try:
        if action == "version":
            client.version
        else:
            client.solve(ts.BinaryPoly({(0,): 1.0}))
        print("finished", flush=True)
    except BaseException as error:
        print(type(error).__name__, repr(str(error)), time.monotonic(), time.monotonic() - started,
              flush=True)
    print("handler", signal.getsignal(signal.SIGINT) is signal.default_int_handler, flush=True)
    """
)


@pytest.mark.parametrize(
    "action, slow_method, slow_path",
    [("solve", "POST", "/solver/ising"), ("solve", "GET", "/healthcheck"),
     ("version", "GET", "/version")],
    ids=["upload", "health-check", "version"],
)
def test_sigint_raises_keyboard_interrupt_within_a_second(standin, action, slow_method, slow_path):
    standin.script("GET", "/healthcheck", Reply(200, b""))
    standin.script(slow_method, slow_path, Reply(200, b"{}", delay=30))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [env.get("PYTHONPATH", "")] + sys.path if p)
    child = subprocess.Popen([sys.executable, "-c", CHILD, standin.url, action], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert wait_for(lambda: standin.attempts(slow_method, slow_path) >= 1), "no request came"
        time.sleep(0.2)  # well inside the wait
        sent = time.monotonic()
        os.kill(child.pid, signal.SIGINT)
    finally:
        (name, message, ended, _), handler = finish(child)
    assert (name, message) == ("KeyboardInterrupt", "''")
    assert float(ended) - sent < 1.0
    assert handler == "handler True"
    assert standin.attempts(slow_method, slow_path) == 1
