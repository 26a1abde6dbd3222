"""Daemon threads inside the module while the main thread returns. Once the
interpreter finalizes, Python ends every other thread that asks for the
interpreter lock, with a forced unwind of its stack: where the module's calls
run without the lock, and in any Python code they run (a callable, an
operand's methods, the QAOA runner, a vendor's package). The unwind must
neither meet a destructor on the way (which would end the process with
SIGABRT) nor release Python objects without the lock (which the children's
debug allocator, PYTHONMALLOC=debug, reports as a fatal error).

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


# Daemon threads that call the module over and over, each call running Python
# code in which the thread gives the lock up and takes it back: `wait()`
# sleeps, or (argv[1] "busy") runs bytecode for as long, which gives the lock
# up every few milliseconds all the same. The child returns while they are in
# it. Where the module's frames hold an object of their own there (a list
# being built, an earlier result, the tuple of a call's *args), an unwind
# through them frees it, which the debug allocator reports; the first
# callable's call of a module call waits not, so that the threads are in a
# later one.
IN_PYTHON_CODE = """
import sys, threading, time
import tessary as ts
from tessary.constraint import equal_to
""" + HOLD_AT_EXIT + """
def wait():
    if sys.argv[1] == "sleep":
        time.sleep(0.15)
        return
    end = time.perf_counter() + 0.15
    while time.perf_counter() < end:
        pass

class Real:
    def __float__(self):
        wait()
        return 1.0

class Index:
    def __index__(self):
        wait()
        return 1000

class Whole:  # a whole number without __index__: compared with its int()
    def __float__(self):
        return 1000.0
    def __int__(self):
        return 1000
    def __eq__(self, other):
        wait()
        return True
    __hash__ = object.__hash__

def value(i):
    wait()
    return 0

def poly(i):
    if i > 1000:
        wait()
    return q[i]

def items():
    for i in range(1000, 1003):
        if i > 1000:
            wait()
        yield i

q = ts.BinarySymbolGenerator().array(1004)
m = ts.BinaryQuadraticModel(q[1000] * q[1001], equal_to(q[1002] + q[1003], 1))

def calls():
    while True:
        CALL

for _ in range(3):
    threading.Thread(target=calls, daemon=True).start()
time.sleep(0.05)
"""

CALLS_RUNNING_PYTHON_CODE = {
    "check_constraints": "m.check_constraints(value)",
    "sum_poly": "ts.sum_poly(1000, 1003, poly)",
    "pair_sum": "ts.pair_sum(1000, 1003, poly)",
    "product": "ts.product(1000, 1003, poly)",
    "union": "ts.union(1000, 1003, poly)",
    "intersection": "ts.intersection(1000, 1003, poly)",
    "symmetric_difference": "ts.symmetric_difference(1000, 1003, poly)",
    "an iterable's items": "ts.sum_poly(items(), lambda i: q[i])",
    "a coefficient's __float__": "ts.BinaryPoly([1000, Real()])",
    "an index's __index__": "ts.BinaryPoly([Index(), 2.0])",
    "a key's __index__": "ts.BinaryPoly({(Index(),): 1.0})",
    "an extent's __eq__": "ts.BinarySymbolGenerator().array(Whole())",
}

# Daemon threads solving over and over through a client whose solve runs
# Python code: the QAOA runner package, or the vendor's packages that the
# D-Wave client drives (their remote part replaced by dimod's exact solver).
# The child ends as ENDING says.
SOLVING = """
import atexit, sys, threading, time
import tessary as ts
""" + HOLD_AT_EXIT + """
CLIENT
def solving():
    while True:
        client.solve(poly)

for _ in range(3):
    threading.Thread(target=solving, daemon=True).start()
time.sleep(0.05)
ENDING
"""

SOLVING_CLIENTS = {
    "QAOA runner": """
from tessary.client import QulacsClient
q = ts.BinarySymbolGenerator().array(6)
poly = sum((q[i] * q[(i + 1) % 6] for i in range(6)), ts.BinaryPoly())
client = QulacsClient()
""",
    "D-Wave vendor packages": """
import dimod
import dwave.system.samplers
from tessary.client.ocean import DWaveSamplerClient

class Sampler:
    def __init__(self, **kwargs):
        self.parameters = {}
    def sample_qubo(self, Q, **kwargs):
        return dimod.ExactSolver().sample_qubo(Q).lowest()

dwave.system.samplers.DWaveSampler = Sampler
q = ts.BinarySymbolGenerator().array(8)
poly = sum((q[i] * q[(i + 1) % 8] for i in range(8)), ts.BinaryPoly())
client = DWaveSamplerClient(token="t", solver="DW_2000Q_6")
""",
}

# How the main thread ends, and the exit status of that normal exit.
ENDINGS = {
    "return": ("", 0),
    "sys.exit": ("sys.exit(3)", 3),
    "an uncaught exception": ("raise LookupError('the end')", 1),
    "an exit function that calls the module": ("atexit.register(client.solve, poly)", 0),
}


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


def outcomes_of(runs, code, *args, expected=0):
    """The outcomes of `runs` children run side by side, those that ended
    otherwise than with `expected` (the exit status of a normal exit)."""
    children = [start(code, *args) for _ in range(runs)]
    return [o for o in (outcome(child) for child in children) if o[0] != expected]


@pytest.mark.parametrize("wait", ["sleep", "busy"])
@pytest.mark.parametrize("call", list(CALLS_RUNNING_PYTHON_CODE.values()), ids=list(CALLS_RUNNING_PYTHON_CODE))
def test_daemon_threads_in_python_code_a_call_runs_leave_a_normal_exit(call, wait):
    failed = outcomes_of(8, IN_PYTHON_CODE.replace("CALL", call), wait)
    assert not failed, f"{len(failed)} of 8 runs ended abnormally, the first: {failed[0]}"


@pytest.mark.parametrize("ending", list(ENDINGS.values()), ids=list(ENDINGS))
@pytest.mark.parametrize("client", list(SOLVING_CLIENTS.values()), ids=list(SOLVING_CLIENTS))
def test_daemon_threads_solving_through_python_code_leave_a_normal_exit(client, ending):
    code, status = ending
    failed = outcomes_of(8, SOLVING.replace("CLIENT", client).replace("ENDING", code), expected=status)
    assert not failed, f"{len(failed)} of 8 runs ended abnormally, the first: {failed[0]}"
