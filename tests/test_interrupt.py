"""Ctrl-C and memory limits in long native loops: a child process starts a
long operation and is sent SIGINT from here; it must raise KeyboardInterrupt
within a second of its processor time (the set functions' folds within a
quarter of one) and leave its operands as they were.
Results that could never fit in memory are refused before they are built."""

import functools
import operator
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import tessary as ts
from cpu_time import cpu_seconds, interrupted_inside
from signalled_child import start_python
from standin import wait_until

CHILD = textwrap.dedent(
    """
    import itertools, sys
    import tessary as ts
    import tessary.constraint as cn
    from cpu_time import cpu_seconds

    case = sys.argv[1]
    F = ts.InequalityFormulation.Unary

    def slack_model():
        # A unary slack of 5,000 variables: its square has 12.5 million terms.
        x = ts.BinarySymbolGenerator().array(2)
        return ts.BinaryQuadraticModel(cn.less_equal(0.001 * x[0] + 1000 * x[1], 5, method=F))

    if case == "power":
        # Every monomial of 16 variables: each square takes 2^32 products
        # but stays within 2^16 terms.
        p = ts.BinaryPoly({key: 1.0 for n in range(17) for key in itertools.combinations(range(16), n)})
        before = p.asdict()
        run, operands = (lambda: p ** (2**31 - 1)), (lambda: p.asdict() == before)
    elif case == "union":
        q = ts.BinarySymbolGenerator().array(40)
        before = [str(v) for v in q]
        run, operands = (lambda: ts.union(40, lambda i: q[i])), (lambda: [str(v) for v in q] == before)
    elif case.startswith(("union_", "xor_")):
        # OR and XOR of 24 variables, in each form; in the later steps one
        # pass over the table takes seconds. "late": the signal comes once
        # the table holds 2^20 terms.
        function = ts.union if case.startswith("union_") else ts.symmetric_difference
        form = case.split("_")[1]
        q = ts.BinarySymbolGenerator().array(24)
        before = [str(v) for v in q]

        def late(i):
            if i == 21:
                print("ready", flush=True)
            return q[i]

        run = {"class": lambda: function(24, ts.BinaryPoly), "array": lambda: function(q),
               "bigarray": lambda: function(q), "list": lambda: function(list(q)),
               "late": lambda: function(24, late)}[form]
        operands = lambda: [str(v) for v in q] == before
    elif case in ("model", "add"):
        # 300,000 terms of degree 8 to reduce: seconds of work.
        P, M = (ts.IsingPoly, ts.IsingQuadraticModel) if case == "model" else (ts.BinaryPoly, ts.BinaryQuadraticModel)
        big = P({tuple(range(i, i + 8)): 1.0 + i % 3 for i in range(300000)})
        before = big.asdict()
        if case == "model":
            run, operands = (lambda: M(big)), (lambda: big.asdict() == before)
        else:
            # A model holding ancillaries and shared pairs already; the
            # interrupted addition must leave it as it was, so that what
            # follows gives what it gives on a model never interrupted.
            method = ts.QuadratizationMethod.SUBSTITUTION
            start = P({(0, 1, 2): 1.0, (1, 2, 3): 2.0})
            small = cn.penalty(P({(2, 3, 4, 9): 1.0, (0, 1, 7): -1.0}))
            m = M(start, method)
            state = lambda model: (model.logical_mapping, model.num_logical_vars,
                                   model.logical_model_poly.asdict(), len(model.input_constraints))
            kept = state(m)

            def operands():
                if big.asdict() != before or state(m) != kept:
                    return False
                fresh = M(start, method)
                fresh += small
                m.__iadd__(small)
                return state(m) == state(fresh)

            run = lambda: m.__iadd__(cn.penalty(big))
    elif case in ("slack", "slack_int", "model_sum"):
        # The model build of a large slack, real and integer, and the sum of
        # two large penalties.
        if case == "slack_int":
            x = ts.BinaryIntSymbolGenerator().array(2)
            build = lambda: ts.BinaryIntQuadraticModel(cn.less_equal(x[0] + 5000 * x[1], 5000, method=F))
        else:
            x = ts.BinarySymbolGenerator().array(2)
            build = lambda: ts.BinaryQuadraticModel(cn.less_equal(0.001 * x[0] + 1000 * x[1], 5, method=F))
        before = [str(v) for v in x]
        if case == "model_sum":
            s = cn.less_equal(0.001 * x[0] + 1000 * x[1], 4, method=F)
            m = ts.BinaryQuadraticModel(ts.BinaryPoly(), s + s)
            build = lambda: m.logical_model_poly
        run, operands = build, (lambda: [str(v) for v in x] == before)
    elif case in ("asdict", "text", "to_Poly", "to_numpy"):
        # Conversions of a polynomial of 12.5 million terms and of its matrix.
        p = slack_model().logical_model_poly
        count = p.count()
        if case.startswith("to_"):
            m = p.to_Matrix()[0]
            cell = m[5000, 5001]
            # The first conversion takes about 2 s, and so does each later
            # to_Poly; a later to_numpy, a tenth of that. Enough of them that
            # a signal that a loaded machine sends late still lands inside.
            convert = {"to_Poly": m.to_Poly, "to_numpy": m.to_numpy}[case]
            repeats = 3 if case == "to_Poly" else 30

            def run():
                for _ in range(repeats):
                    convert()
            operands = lambda: m.size() == 5002 and m[5000, 5001] == cell
        else:
            run = p.asdict if case == "asdict" else (lambda: str(p))
            operands = lambda: p.count() == count
    elif case == "tolist":
        a = ts.BinarySymbolGenerator().array(3000, 1000)
        run, operands = a.tolist, (lambda: str(a[2999, 999]) == "q_2999999")
    elif case.startswith("pairs_"):
        # All pairs of 3,000 elements of two terms (4.5 million terms), in
        # each form and variant; and of 3,500 variables, the class form.
        form = case.split("_")[1]
        if form == "class":
            run, operands = (lambda: ts.pair_sum(3500, ts.IsingIntPoly)), (lambda: True)
        else:
            G = {"array": ts.BinarySymbolGenerator, "view": ts.BinaryIntSymbolGenerator,
                 "list": ts.IsingSymbolGenerator}[form]
            x = G().array(3000) * 2 + 1
            before = [str(v) for v in x]
            operand = {"array": x, "view": x[::-1], "list": list(x)}[form]
            run, operands = (lambda: ts.pair_sum(operand)), (lambda: [str(v) for v in x] == before)
    elif case in ("sum_array", "sum_calls"):
        # Four elements of a million terms. Over the array the table is
        # sized once and the merges take a quarter of a second: enough sums
        # that a signal sent late still lands inside. Over the calls the
        # table cannot be sized ahead: long merges and long growths.
        x = ts.BinarySymbolGenerator().array(4, 10**6).sum(axis=1)
        before = [v.count() for v in x]

        def run():
            if case == "sum_calls":
                ts.sum_poly(4, lambda i: x[i])
                return
            for _ in range(20):
                ts.sum_poly(x)
        operands = lambda: [v.count() for v in x] == before
    elif case == "sum_items":
        # Ten million items read, then their variables summed.
        run, operands = (lambda: ts.sum_poly(range(10**7), ts.BinaryPoly)), (lambda: True)
    elif case == "product_variables":
        # 50,000 variables: one term, whose key grows by a variable a step.
        q = ts.BinarySymbolGenerator().array(50000)
        run, operands = (lambda: ts.product(q)), (lambda: str(q[49999]) == "q_49999")
    elif case == "repeated_union":
        # Two million steps of a few terms each.
        q = ts.BinarySymbolGenerator().array(2)
        many = [q[0] * q[1]] * 2000000
        run, operands = (lambda: ts.union(many)), (lambda: str(many[-1]) == "q_0 q_1")
    else:
        a = ts.BinarySymbolGenerator().array(600, 600)
        before = a.tolist()
        run, operands = (lambda: ts.einsum("ij,jk->ik", a, a)), (lambda: a.tolist() == before)
    if not case.endswith("_late"):
        print("ready", flush=True)
    try:
        run()
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("KeyboardInterrupt", cpu_seconds(), operands(), flush=True)
    """
)


@pytest.mark.parametrize("case", ["power", "union", "einsum", "model", "add", "union_class", "union_array",
                                  "union_bigarray", "union_late", "xor_class", "xor_list", "xor_array",
                                  "xor_bigarray", "xor_late", "slack", "slack_int", "model_sum", "asdict",
                                  "text", "to_Poly", "to_numpy", "tolist", "pairs_array", "pairs_view",
                                  "pairs_list", "pairs_class", "sum_array", "sum_calls", "sum_items",
                                  "product_variables", "repeated_union"])
def test_sigint_stops_a_long_native_loop(case):
    child = start_python(CHILD, case)
    try:
        assert child.stdout.readline() == "ready\n"
        # Well inside the loop; "bigarray": in a step over millions of terms.
        # Both here and below, time is the child's processor time, which a
        # busy machine does not stretch.
        ready, inside = cpu_seconds(child.pid), 2.5 if case.endswith("bigarray") else 0.5
        wait_until(lambda: child.poll() is not None or cpu_seconds(child.pid) - ready >= inside, 120)
        sent = cpu_seconds(child.pid)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    name, ended, unchanged = out.split()
    assert name == "KeyboardInterrupt", (out, err)
    # A generous bound where the interrupted step of a fold over a callable
    # or a list frees tables of a million terms on its way out; without the
    # checks it ran for many seconds. The fold over an array hands its tables
    # to another thread to free.
    slow = case.startswith(("union_", "xor_")) and not case.endswith("array")
    # The folds of the cases from "pairs_" on answer within a quarter of a
    # second, in whichever phase the signal finds them.
    quick = case.startswith(("pairs_", "sum_", "product_", "repeated_"))
    assert float(ended) - sent < (0.25 if quick else 3.0 if slow else 1.0)
    assert unchanged == "True"


AFTER = textwrap.dedent(
    """
    import sys, time
    import tessary as ts

    function, generator = getattr(ts, sys.argv[1]), getattr(ts, sys.argv[2])()
    a = generator.array(2, 4, 3)
    print("ready", flush=True)
    try:
        function(a)
        print("finished", flush=True)
    except KeyboardInterrupt:
        # What a program does next: allocations of every size, a polynomial.
        longest = 0.0
        for _ in range(5):
            start = time.monotonic()
            blocks = [bytearray(n) for n in (100, 3000, 1 << 20, 1 << 24)]
            objects = [object() for _ in range(10000)]
            poly = ts.union(generator.array(12))
            longest = max(longest, time.monotonic() - start)
        print("KeyboardInterrupt", longest, flush=True)
    """
)


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="reads the child's memory in /proc")
@pytest.mark.parametrize("function, generator", [("union", "BinarySymbolGenerator"),
                                                 ("symmetric_difference", "BinaryIntSymbolGenerator")])
def test_after_sigint_in_a_large_fold_nothing_waits(function, generator):
    # A fold of 2^24 terms, interrupted once it holds 1.5 GB: as many
    # terms to give back whatever the machine's speed. The program's next
    # steps must not wait for them, nor its end: here they take hundredths
    # of a second, and took seconds while the allocator sorted millions of
    # freed keys. The bounds leave room for a loaded machine.
    child = start_python(AFTER, function, generator)
    try:
        assert child.stdout.readline() == "ready\n"
        page = os.sysconf("SC_PAGE_SIZE")
        with open(f"/proc/{child.pid}/statm") as statm:
            while child.poll() is None and int(statm.read().split()[1]) * page < 3 << 29:
                statm.seek(0)
                time.sleep(0.05)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
        ended = time.monotonic()
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    name, longest = out.split()
    assert name == "KeyboardInterrupt", (out, err)
    assert float(longest) < 1.5
    assert ended - sent < 3.0


@pytest.mark.parametrize("function", [ts.union, ts.symmetric_difference])
def test_set_function_results_beyond_memory_are_refused_at_once(function):
    # Two operands of 2^18 terms over distinct variables: 2^36 terms.
    q = ts.BinarySymbolGenerator().array(36)
    wide = [function(range(18 * k, 18 * k + 18), lambda i: q[i]) for k in (0, 1)]
    start = time.process_time()  # processor time, which a busy machine does not stretch
    with pytest.raises(MemoryError, match="more than fit in memory"):
        function(40, ts.BinaryPoly)
    with pytest.raises(MemoryError, match="more than fit in memory"):
        function(2, lambda k: wide[k])
    assert time.process_time() - start < 10  # rather than hours and all memory


@pytest.mark.parametrize("function", [ts.union, ts.symmetric_difference])
@pytest.mark.parametrize("generator", [ts.BinarySymbolGenerator, ts.BinaryIntSymbolGenerator])
@pytest.mark.parametrize(
    "form",
    [lambda a: a, lambda a: a.reshape(4, 10).T, lambda a: a.view().view().view(), list, tuple],
    ids=["array", "view", "view3", "list", "tuple"],
)
def test_set_functions_over_arrays_and_lists_refuse_results_beyond_memory_first(function, generator, form):
    # 2^40 - 1 terms: refused before the first step, not when memory is gone.
    with pytest.raises(MemoryError, match="more than fit in memory"):
        function(form(generator().array(40)))
    # Forty copies of one monomial of forty variables: x | x = x, x ^ x = 0.
    q = generator().array(40)
    x = ts.product(q)
    assert function(form(type(q)([x] * 40))) == (x if function is ts.union else 0 * x)


@pytest.mark.parametrize("read", ["P(d)", "p.replace(d)"])
def test_ctrl_c_stops_a_long_dict_read(read):
    # A dict of a million items or two takes a good part of a second to
    # read; Ctrl-C (here SIGINT from a timer) ends the read at the next
    # check and leaves the dict as it was.
    if read == "P(d)":
        d = {(i, j): 1.0 for i in range(1415) for j in range(i + 1, 1415)}
        run = lambda: ts.BinaryPoly(d)
    else:
        d = {i: i % 2 for i in range(2 * 10**6)}
        p = ts.BinarySymbolGenerator().array(4).sum()
        run = lambda: p.replace(d)
    size = len(d)
    assert interrupted_inside(run)
    assert len(d) == size


@pytest.mark.parametrize(
    "poly, exponent, expected",
    [
        (lambda q, s: q[0] * q[1], 2**31 - 1, lambda q, s: q[0] * q[1]),
        (lambda q, s: 1 - q[0], 2**31 - 2, lambda q, s: 1 - q[0]),
        (lambda q, s: s[0] * s[1], 2**31 - 1, lambda q, s: s[0] * s[1]),
        (lambda q, s: s[0] * s[1], 2**31 - 2, lambda q, s: s[0] * s[1] * s[0] * s[1]),
        # No shortcut: the same as repeated multiplication.
        (lambda q, s: q[0] + 2 * q[1], 6, None),
        (lambda q, s: s[0] - 3 * s[1] + 1, 7, None),
    ],
)
def test_powers_by_squaring(poly, exponent, expected):
    q = [ts.BinaryPoly({(i,): 1.0}) for i in range(2)]
    s = [ts.IsingPoly({(i,): 1.0}) for i in range(2)]
    base = poly(q, s)
    start = time.process_time()  # processor time, which a busy machine does not stretch
    power = base ** exponent
    assert time.process_time() - start < 1
    assert power == (expected(q, s) if expected else functools.reduce(operator.mul, [base] * exponent))


HANDLER = textwrap.dedent(
    """
    import signal, sys
    import tessary as ts
    import tessary.constraint as cn

    case = sys.argv[1]
    F = ts.InequalityFormulation.Unary
    x = ts.BinarySymbolGenerator().array(2)
    more = ts.BinarySymbolGenerator().array(10**6)
    if case in ("asdict", "text", "model_poly"):
        # Penalties of about a million terms each.
        m = ts.BinaryQuadraticModel(cn.less_equal(0.001 * x[0] + 1000 * x[1], 1.4, method=F))
        p = m.logical_model_poly
        if case == "model_poly":
            m += cn.less_equal(0.001 * x[0] + 1000 * x[1], 1.3, method=F)
            run = lambda: m.logical_model_poly.asdict()
            change = lambda k: m.__iadd__(cn.penalty(x[0] * more[k]))
        else:
            run = p.asdict if case == "asdict" else (lambda: str(p))
            change = lambda k: p.__iadd__(more[k] * (k + 2))
    elif case == "to_Poly":
        m = ts.BinaryQuadraticModel(cn.less_equal(0.001 * x[0] + 1000 * x[1], 1.4, method=F)).logical_model_matrix[0]
        run = lambda: m.to_Poly().asdict()
        change = lambda k: m.resize(1 + k % 2)
    else:
        a = ts.BinarySymbolGenerator().array(1000, 1000)
        run = lambda: [len(row) for row in a.tolist()]
        change = lambda k: a.__setitem__((999, 999), more[k])
    before = run()
    changes = []

    def handler(signum, frame):
        if len(changes) < 50:
            changes.append(1)
            change(len(changes) - 1)

    # A change every few milliseconds of processor time, inside the loop.
    signal.signal(signal.SIGPROF, handler)
    signal.setitimer(signal.ITIMER_PROF, 0.003, 0.003)
    try:
        after = run()
    except RuntimeError as e:
        after = str(e)
    signal.setitimer(signal.ITIMER_PROF, 0)
    print(len(changes) > 0, after == before or str(after)[:200], flush=True)
    """
)


# A polynomial may be changed: the call goes on with what it started with.
# A model, matrix or array that the call reads refuses the handler's change,
# whose error the call then raises.
@pytest.mark.parametrize("case, expected", [
    ("asdict", "True"), ("text", "True"),
    ("model_poly", "cannot change the quadratic model while a call that reads it is in progress"),
    ("to_Poly", "cannot change the matrix while a call that reads it is in progress"),
    ("tolist", "cannot change the array while a call that reads it is in progress"),
])
def test_signal_handler_that_changes_the_operand(case, expected):
    # A signal handler runs inside the long loops (the Ctrl-C checks run
    # it) and changes the object being read: the call finishes with the
    # values it started with, or raises, and never reads freed memory.
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [env.get("PYTHONPATH", "")] + sys.path if p)
    child = subprocess.run([sys.executable, "-c", HANDLER, case], env=env, text=True,
                           capture_output=True, timeout=600)
    assert child.returncode == 0, child.stderr[-2000:]
    ran, result = child.stdout.split(maxsplit=1)
    assert ran == "True"
    assert result.strip() == expected
