"""The first call of a process that uses NumPy, with a signal handler making
the same call inside it: pybind11 makes its table of NumPy's functions once,
and making it runs Python code, where pending handlers run. No call may wait
on itself there. Each case runs in a child, under a timer that fires every
0.1 ms, so that a signal is pending at almost every point where the first
call runs Python code."""

import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent(
    """
    import signal, sys
    order, call = sys.argv[1:]
    if order == "numpy first":
        import numpy as np
    import tessary as ts
    if order == "numpy later":
        import numpy as np
    assert ("numpy" in sys.modules) == (order != "numpy not loaded")
    m = ts.BinaryIntMatrix(4)
    q = ts.BinarySymbolGenerator().array(4)
    p = q[0] + 2 * q[1]
    run = eval("lambda: " + call)
    inside = []

    def handler(*_):
        # One handler's call at a time: where a call takes longer than the
        # timer's period (a sanitizer build, a loaded machine), handlers
        # nested in handlers would pile up to a RecursionError.
        if inside:
            return
        inside.append(True)
        try:
            run()
        finally:
            inside.clear()

    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.0001, 0.0001)
    try:
        result = run()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    print(type(result).__name__, flush=True)
    """
)

# (call, the class of its result), by family: matrices, arrays and
# polynomials, NumPy operands and NumPy results.
CASES = [
    ("m == np.zeros((4, 4), np.int8)", "bool"),
    ("ts.BinaryMatrix(np.zeros((4, 4)))", "BinaryMatrix"),
    ("ts.BinaryMatrix(np.int64(3))", "BinaryMatrix"),
    ("m.evaluate(np.zeros(4))", "int"),
    ("m[np.int64(0), 1]", "int"),
    ("m.to_numpy()", "ndarray"),
    ("ts.BinaryPolyArray(np.zeros((2, 2), np.int64))", "BinaryPolyArray"),
    ("q + np.zeros(4)", "BinaryPolyArray"),
    ("q == np.zeros(4)", "ndarray"),
    ("ts.einsum('i,i->', q, np.ones(4))", "BinaryPoly"),
    ("ts.BinaryPolyArray([1, 2]).numpy()", "ndarray"),
    ("ts.decode_solution(q, {0: np.int64(1)})", "ndarray"),
    ("ts.decode_solution({0: 1})", "ndarray"),
    ("p + np.zeros(4)", "ndarray"),
    ("p * np.float32(2)", "BinaryPoly"),
    ("p ** np.int64(2)", "BinaryPoly"),
    ("p.replace({0: np.int64(1)})", "BinaryPoly"),
]
# Calls of lists that import NumPy themselves: inside that import, the
# handler's call is answered without NumPy.
IMPORTING = [
    ("m == [[0] * 4] * 4", "bool"),
    ("ts.BinaryMatrix([[0.0] * 4] * 4)", "BinaryMatrix"),
    ("m.evaluate([0] * 4)", "int"),
]
RUNS = [(order, call, result) for order in ("numpy first", "numpy later") for call, result in CASES]
RUNS += [("numpy not loaded", call, result) for call, result in IMPORTING]


@pytest.mark.parametrize("order, call, result", RUNS, ids=[f"{o}: {c}" for o, c, _ in RUNS])
def test_a_handler_that_makes_the_first_numpy_call_again_does_not_hang(order, call, result):
    try:
        child = subprocess.run([sys.executable, "-c", CHILD, order, call], capture_output=True, text=True,
                               timeout=120)  # a hang, not a time: the child takes well under a second
    except subprocess.TimeoutExpired:
        pytest.fail(f"{call} hung ({order})")
    assert (child.returncode, child.stdout.strip()) == (0, result), child.stderr[-2000:]
