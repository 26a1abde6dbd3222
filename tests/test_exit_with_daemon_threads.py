"""Daemon threads inside the module while the main thread returns. Once the
interpreter finalizes, Python ends every other thread that asks for the
interpreter lock, with a forced unwind of its stack; the module's calls that
run without the lock must neither meet a destructor on the way (which would
end the process with SIGABRT) nor let the unwind release Python objects
without the lock (which the children's debug allocator, PYTHONMALLOC=debug,
reports as a fatal error).

Each child starts daemon threads that go into such a call and returns while
they are in it. An exit function then keeps the lock for some 0.2 s running
no bytecode, as native work at exit would: the threads come back for the lock
meanwhile and are ended as the interpreter finalizes. The children run
without site customisation (-S), so that this exit function is the last:
one that ran Python code after it would let the threads take the lock back
early. Each child must exit normally every time."""

import subprocess

import pytest

from signalled_child import start_python
from standin import Reply, wait_until

# Longer than a client wait's interval between its looks at Python's signals.
HOLD_AT_EXIT = """
import atexit, time
started = time.perf_counter()
sum(range(10**6))
atexit.register(sum, range(int(10**6 * 0.2 / max(time.perf_counter() - started, 1e-6))))
"""

# The process's first NumPy call, made by four threads at once: each waits
# without the lock while a helper thread makes pybind11's table of NumPy's
# functions. The child returns once the first helper has started.
FIRST_NUMPY_CALL = """
import os, threading
import tessary as ts
import numpy
""" + HOLD_AT_EXIT + """
go = threading.Event()

def first_call():
    go.wait()
    ts.BinaryIntMatrix(4) == numpy.zeros((4, 4), numpy.int8)

for _ in range(4):
    threading.Thread(target=first_call, daemon=True).start()
threads = len(os.listdir("/proc/self/task"))
go.set()
while len(os.listdir("/proc/self/task")) == threads:  # until a helper has started
    pass
"""

# The QAOA kernel, which the runner package calls many times in a solve: the
# child returns once the thread is in it (its Python caller is the
# simulator's `_run`).
QAOA_KERNEL = """
import sys, threading, time
import tessary as ts
from tessary.client import QulacsClient
""" + HOLD_AT_EXIT + """
q = ts.BinarySymbolGenerator().array(14)
poly = sum((q[i] * q[(i + 1) % 14] for i in range(14)), ts.BinaryPoly())
worker = threading.Thread(target=QulacsClient().solve, args=(poly,), daemon=True)
worker.start()

def in_kernel():
    frame = sys._current_frames().get(worker.ident)
    return frame is not None and frame.f_code.co_name == "_run"

while worker.is_alive() and not in_kernel():
    time.sleep(0.001)
assert worker.is_alive(), "the solve ended before it ran the kernel"
"""

# A client's wait for a service that does not answer; the child returns when
# the test writes a line, once the request has come.
CLIENT_WAIT = """
import sys, threading
import tessary as ts
from tessary.client import VantrellClient
""" + HOLD_AT_EXIT + """
client = VantrellClient(url=sys.argv[1])
threading.Thread(target=client.solve, args=(ts.BinaryPoly({(0,): 1.0}),), daemon=True).start()
sys.stdin.readline()
"""


def start(code, *args):
    return start_python(code, *args, env={"PYTHONMALLOC": "debug"}, options=("-S",), stdin=subprocess.PIPE)


def outcome(child, line=""):
    try:
        _, err = child.communicate(line, timeout=120)  # a hang, not a time
    except subprocess.TimeoutExpired:
        child.kill()
        _, err = child.communicate()
        return "hung", err[-2000:]
    return child.returncode, err[-2000:]


def assert_normal_exits(outcomes):
    failed = [o for o in outcomes if o[0] != 0]
    assert not failed, f"{len(failed)} of {len(outcomes)} runs ended abnormally, the first: {failed[0]}"


# Before the fix the first child aborted in 18 to 20 of 20 runs, the others in
# 8 to 10 of 10: these counts fail the test there every time.
@pytest.mark.parametrize("code, runs", [(FIRST_NUMPY_CALL, 20), (QAOA_KERNEL, 10)],
                         ids=["first NumPy call", "QAOA kernel"])
def test_daemon_threads_in_a_call_without_the_lock_leave_a_normal_exit(code, runs):
    assert_normal_exits([outcome(start(code)) for _ in range(runs)])


def test_a_daemon_thread_waiting_for_a_service_leaves_a_normal_exit(standin):
    standin.script("GET", "/health", Reply(200, b"{}"))
    standin.script("POST", "/solve", Reply(200, b"{}", delay=3600))  # answered when the stand-in stops
    outcomes = []
    for run in range(1, 11):
        child = start(CLIENT_WAIT, standin.url)
        came = wait_until(lambda: standin.attempts("POST", "/solve") >= run or child.poll() is not None)
        assert came and child.poll() is None, outcome(child)
        outcomes.append(outcome(child, "\n"))
    assert_normal_exits(outcomes)
