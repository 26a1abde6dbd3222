"""Ctrl-C during a HitachiClient solve: a child Python process is sent
SIGINT from here while it waits on a stalled probe, and while the Solver
searches a King-graph layout."""

import os
import signal
import textwrap

import pytest

from cpu_time import cpu_seconds
from signalled_child import start_python
from standin import Reply, wait_until

CHILD = textwrap.dedent(
    """
    import signal, sys
    import tessary as ts
    from tessary.client import HitachiClient
    from cpu_time import cpu_seconds

    url, action = sys.argv[1], sys.argv[2]
    client = HitachiClient(token="tk", url=url + "/api/v2")
    if action == "probe":
        problem, solver = ts.IsingPoly({(0,): 1.0}), client
    elif action == "clique":
        # Just past the direct layout: every trial of the search weighs
        # hundreds of neighbours.
        import itertools
        problem = ts.BinaryPoly({pair: 1.0 for pair in itertools.combinations(range(513), 2)})
        solver = ts.Solver(client)
        solver.embedding_time_limit = 60000
    else:
        # A sparse graph too large to lay out quickly: cheap trials, long search.
        import random
        rng = random.Random(7)
        n = 32768
        problem = ts.BinaryPoly({(i, (i + 1 + rng.randrange(n - 1)) % n): 1.0 for i in range(n)})
        solver = ts.Solver(client)
        solver.embedding_time_limit = 60000
    print("ready", flush=True)
    try:
        solver.solve(problem)
        print("finished", flush=True)
    except BaseException as error:
        print(type(error).__name__, repr(str(error)), cpu_seconds(), flush=True)
    print("handler", signal.getsignal(signal.SIGINT) is signal.default_int_handler, flush=True)
    """
)


# The probe is answered only when the stand-in stops, after the test; the
# search runs far longer than the test may take. Time is the child's processor
# time, which a busy machine does not stretch.
@pytest.mark.parametrize("action", ["probe", "search", "clique"])
def test_sigint_raises_keyboard_interrupt_within_a_second(standin, action):
    standin.script("POST", "/api/v2/solve", Reply(200, b"{}", delay=3600))
    child = start_python(CHILD, standin.url, action)
    try:
        assert child.stdout.readline().strip() == "ready"
        if action == "probe":  # inside the probe's wait
            assert wait_until(lambda: standin.requests_for("POST", "/api/v2/solve")), "no probe"
        else:  # well into the search
            ready = cpu_seconds(child.pid)
            wait_until(lambda: child.poll() is not None or cpu_seconds(child.pid) - ready >= 2.0,
                       120)
        sent = cpu_seconds(child.pid)
        os.kill(child.pid, signal.SIGINT)
        out, err = child.communicate(timeout=60)
    except BaseException:
        child.kill()
        raise
    lines = out.splitlines()
    assert len(lines) == 2, (out, err)
    name, message, ended = lines[0].split(" ")
    assert (name, message) == ("KeyboardInterrupt", "''")
    assert float(ended) - sent < 1.0
    assert lines[1] == "handler True"
    # The search never reached the service.
    assert len(standin.requests_for("POST", "/api/v2/solve")) <= (1 if action == "probe" else 0)
