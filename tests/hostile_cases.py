"""Calls that run Python code while they read their operands, and the code
that changes those operands meanwhile.

Python code runs inside a call in four ways, and each case uses one:
  - "signal": a Python signal handler, which the Ctrl-C poll of a long native
    loop runs (an interval timer fires every 0.5 ms while the call runs);
  - "convert": an operand's conversion methods (__float__, __index__,
    __len__, __getitem__, __iter__);
  - "callable": a function the call is given, or a solver's runner;
  - "gc": a __del__ that the garbage collector runs when the call creates
    Python objects (collection after every allocation, a fresh cyclic object
    with that __del__ planted each time).
The hostile code changes what the call reads: it resizes or reshapes,
refills, grows or empties the polynomial, array, view's base, matrix,
constraint list, model, solver or file. Whatever it does, the call must end
with an answer or an exception, never with a signal, a sanitizer report, a
hang or a runaway allocation. Each case also checks that its hostile code
ran during the call; a case whose code never ran tests nothing and fails.

Run as a script this is the child process: `hostile_cases.py GROUP START`
runs the cases of GROUP from position START on, printing a JSON line as each
starts and ends; `run_group` (the parent side) restarts it after the case
that crashed, so one crash hides no other case. `hostile_cases.py --report
[GROUP ...]` runs groups and prints every case that fails."""

import gc
import json
import os
import queue
import resource
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# How long a case may go without ending before it counts as hung: far more
# than any case needs (each takes milliseconds).
HANG_SECONDS = 120
# Memory a child may take beyond what it holds once everything is imported,
# and processor time a case may take: every case needs a few megabytes and
# milliseconds; a runaway meets one of the limits and is killed.
MEMORY_HEADROOM = 3 << 30
CASE_CPU_SECONDS = 5

PREFIXES = ("Binary", "BinaryInt", "Ising", "IsingInt")


def under_asan():
    return "libasan" in os.environ.get("LD_PRELOAD", "")


# ---- the hostile code ------------------------------------------------------------


class Hostile:
    """The hostile action of one case: run at most `limit` times while the
    call is running (armed), every run counted."""

    def __init__(self, limit=3):
        self.action = None
        self.limit = limit
        self.armed = False
        self.ran = 0
        self.refused = []

    def fire(self):
        if not self.armed:
            return
        self.ran += 1
        if self.ran > self.limit:
            return
        try:
            self.action()
        except Exception as e:  # a write that the running call refuses
            self.refused.append(type(e).__name__)


class Number:
    """A number whose conversions run the hostile code first."""

    def __init__(self, value, h):
        self.value, self.h = value, h

    def __float__(self):
        self.h.fire()
        return float(self.value)

    def __index__(self):
        self.h.fire()
        return int(self.value)

    __int__ = __index__


def only(method):
    """A number class with the one conversion `method`, which runs the
    hostile code first."""
    convert = float if method == "__float__" else int

    def run(self):
        self.h.fire()
        return convert(self.value)

    return type("Only" + method.strip("_").title(), (), {"__init__": Number.__init__, method: run})


FloatOnly, IndexOnly, IntOnly = only("__float__"), only("__index__"), only("__int__")


class Row:
    """A sequence whose length and item access run the hostile code."""

    def __init__(self, items, h):
        self.items, self.h = list(items), h

    def __len__(self):
        self.h.fire()
        return len(self.items)

    def __getitem__(self, i):
        self.h.fire()
        return self.items[i]


class Items:
    """An iterable whose iteration runs the hostile code at each step."""

    def __init__(self, items, h):
        self.items, self.h = list(items), h

    def __iter__(self):
        for item in self.items:
            self.h.fire()
            yield item


class Bomb:
    """Cyclic garbage whose __del__ runs the hostile code and plants the next
    bomb for the next collection."""

    def __init__(self, h):
        self.h = h
        self.cycle = self

    def __del__(self):
        if self.h.armed:
            self.h.fire()
            Bomb(self.h)


def run_armed(mode, h, call):
    """call() with the hostile code armed in the given way."""
    if mode == "signal":
        previous = signal.signal(signal.SIGALRM, lambda signum, frame: h.fire())
        h.armed = True
        # Every 0.1 ms: a signal is pending at almost every check the call
        # makes (one each 2^14 steps, longer apart than that), so the number
        # of runs is the number of checks, not a matter of timing.
        signal.setitimer(signal.ITIMER_REAL, 0.0001, 0.0001)
        try:
            return call()
        finally:
            h.armed = False
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
    if mode == "gc":
        gc.collect()
        threshold = gc.get_threshold()
        h.armed = True
        Bomb(h)
        gc.set_threshold(1)
        try:
            return call()
        finally:
            h.armed = False
            gc.set_threshold(*threshold)
            gc.collect()
    h.armed = True
    try:
        return call()
    finally:
        h.armed = False


# ---- the table --------------------------------------------------------------------

GROUPS = {}  # group -> [(name, mode, make)]; make(h) -> (call, touch)


def add(group, name, mode, make, limit=3):
    GROUPS.setdefault(group, []).append((name, mode, make, limit))


def lazy_import():
    global np, ts, cn, tc
    import numpy as np
    import tessary as ts
    import tessary.client as tc
    from tessary import constraint as cn


class Family:
    def __init__(self, prefix):
        self.prefix = prefix
        self.name = prefix + "Poly"
        self.poly = getattr(ts, self.name)
        self.array = getattr(ts, self.name + "Array")
        self.matrix = getattr(ts, prefix + "Matrix")
        self.model = getattr(ts, prefix + "QuadraticModel")
        self.constraints = getattr(ts, prefix + "Constraints")
        self.gen = getattr(ts, prefix + "SymbolGenerator")
        self.integer = "Int" in prefix
        self.binary = prefix.startswith("Binary")
        self.zero = 0 if self.integer else 0.0  # p *= zero empties p in place
        self.hot = 1 if self.binary else 0  # a sum two variables can take (two spins: -2, 0, 2)

    def linear(self, n, start=0, constant=1):
        """n terms of one variable each, from variable `start` on, and a
        constant."""
        return self.gen(start).array(n).sum() + constant


def families():
    return [Family(p) for p in PREFIXES]


# ---- polynomials -----------------------------------------------------------------

# Sizes: a walk over the terms of a polynomial of WALK terms, or over the
# PRODUCT x PRODUCT pairs of a product, polls several times (every 2^14
# steps) and takes milliseconds.
WALK = 150_000
PRODUCT = 300


class PolyWorld:
    """p, and q over other variables, of n terms; `more`: what "grow" adds
    to the operand the hostile code changes (other variables again)."""

    def __init__(self, fam, n, role, two=True):
        self.fam = fam
        self.p = fam.linear(n, 0)
        self.q = fam.linear(n, n) if two else fam.poly()
        self.more = fam.linear(n, 10 * n, 0)
        self.role = role
        # Not linear: a square of r is a product of two walks (that of a
        # linear polynomial is formed apart).
        self.r = self.p + self.q * fam.gen(20 * n).array(1)[0] if two else fam.poly()

    def act(self, how):
        x = getattr(self, self.role)
        if how == "grow":
            x += self.more
        elif how == "zero":
            x *= self.fam.zero
        elif how == "replace":
            # A new table of the same terms (a product with the constant 1):
            # the table being walked is given up, and a run that lands just
            # before the call leaves it no more work.
            x *= self.fam.poly(1)

    def touch(self):
        return self.p.count() + self.q.count() + self.r.count() + (self.p + self.q + self.r).count()


def poly_tables():
    linear = [  # (entry, binary only)
        ("7 - p", lambda w: 7 - w.p, False),
        ("7.5 - p", lambda w: 7.5 - w.p, False),  # integer p: negated in a real copy, no walk
        ("p * 3", lambda w: w.p * 3, False),
        ("3 * p", lambda w: 3 * w.p, False),
        ("~p", lambda w: ~w.p, True),
        ("p ^ True", lambda w: w.p ^ True, True),
    ]
    products = [  # (entry, roles, binary only)
        ("p * q", lambda w: w.p * w.q, "pq", False),
        ("q * p", lambda w: w.q * w.p, "pq", False),
        ("p * dict", lambda w: w.p * w.qd, "p", False),
        ("dict * p", lambda w: w.qd * w.p, "p", False),
        ("r * r", lambda w: w.r * w.r, "r", False),
        ("r ** 2", lambda w: w.r ** 2, "r", False),
        ("p *= q", lambda w: w.p.__imul__(w.q), "pq", False),
        ("r *= r", lambda w: w.r.__imul__(w.r), "r", False),
        ("p & q", lambda w: w.p & w.q, "pq", True),
        ("p | q", lambda w: w.p | w.q, "pq", True),
        ("p ^ q", lambda w: w.p ^ w.q, "pq", True),
        ("p &= q", lambda w: w.p.__iand__(w.q), "pq", True),
        ("p |= q", lambda w: w.p.__ior__(w.q), "pq", True),
        ("p ^= q", lambda w: w.p.__ixor__(w.q), "pq", True),
    ]
    for fam in families():
        for entry, run, binary in linear:
            if (binary and not fam.binary) or (entry == "7.5 - p" and fam.integer):
                continue
            for how in ("grow", "zero"):
                add("poly signal", f"{fam.name}: {entry}; handler: p {how}", "signal",
                    poly_case(fam, WALK, run, "p", how, False))
        for entry, run, roles, binary in products:
            if binary and not fam.binary:
                continue
            for role in roles:
                for how in ("grow", "zero", "replace"):
                    add("poly signal", f"{fam.name}: {entry}; handler: {role} {how}", "signal",
                        poly_case(fam, PRODUCT, run, role, how, True))


def poly_case(fam, n, run, role, how, two):
    def make(h):
        w = PolyWorld(fam, n, role, two)
        w.qd = w.q.asdict()
        h.action = lambda: w.act(how)
        return (lambda: run(w)), w.touch
    return make


def poly_convert_table():
    """Operands converted by the polynomial's methods, with conversions that
    change the polynomial being read."""
    for fam in families():
        P = fam.poly
        forms = [
            ("p + [N, 1]", lambda w, N: w.p + [N(0), 1]),
            ("p * [[0, 1], N]", lambda w, N: w.p * [[0, 1], N(2)]),
            ("p - {(0,): N}", lambda w, N: w.p - {(0,): N(3)}),
            ("p * {(N,): 2}", lambda w, N: w.p * {(N(1),): 2}),
            ("p == {(N,): 1}", lambda w, N: w.p == {(N(0),): 1}),
            ("p == [N, 1]", lambda w, N: w.p == [N(0), 1]),
            ("p.replace({0: N})", lambda w, N: w.p.replace({0: N(1)})),
            ("p.decode({0: N})", lambda w, N: w.p.decode({0: N(1)})),
            ("p.decode(f)", lambda w, N: w.p.decode(lambda i: int(N(1)))),
            ("replace_all(p, f)", lambda w, N: ts.replace_all(w.p, lambda i: int(N(1)))),
            ("p.change_variables({0: N})", lambda w, N: w.p.change_variables({0: N(7)})),
            ("p.change_variables(f)", lambda w, N: w.p.change_variables(lambda i: int(N(i + 5)))),
            ("P(dict with N)", lambda w, N: P({(N(0),): 1, (1,): N(2)})),
        ]
        for entry, run in forms:
            for how in ("grow", "zero"):
                add("poly convert", f"{fam.name}: {entry}; conversion: p {how}", "convert",
                    poly_convert_case(fam, run, how))
        for how in ("grow", "zero"):
            add("poly gc", f"{fam.name}: p.asdict(); __del__: p {how}", "gc",
                poly_gc_case(fam, how), limit=5)


def poly_convert_case(fam, run, how):
    def make(h):
        w = PolyWorld(fam, 2000, "p", False)
        h.action = lambda: w.act(how)
        return (lambda: run(w, lambda v: Number(v, h))), w.touch
    return make


def poly_gc_case(fam, how):
    def make(h):
        w = PolyWorld(fam, 3000, "p", False)
        w.p += w.p * w.fam.linear(2, 5000, 0)  # pairs too: keys of two indices
        h.action = lambda: w.act(how)
        return w.p.asdict, w.touch
    return make


def dict_key_table():
    """Dicts read by integer keys, each key an object whose conversion (its
    __index__, or an __int__ alone, which only a converting read takes)
    empties the dict: the values, held by the dict alone, are freed under a
    read that walks the caller's dict."""
    forms = [  # (entry, call(world, dict), dict from (K, V))
        ("p.replace(d)", lambda w, d: w.p.replace(d), None),
        ("p.decode(d)", lambda w, d: w.p.decode(d), None),
        ("replace_all(p, d)", lambda w, d: ts.replace_all(w.p, d), None),
        ("p.change_variables(d)", lambda w, d: w.p.change_variables(d), None),
        # p = 1 + 8 variables: 8 spins and 1 sum to an odd number
        ("c.is_satisfied(d)", lambda w, d: cn.equal_to(w.p, w.fam.hot + 1).is_satisfied(d), None),
        ("m.check_constraints(d)",
         lambda w, d: w.fam.model(w.p, cn.equal_to(w.p, w.fam.hot + 1)).check_constraints(d), None),
        ("array.decode(d)", lambda w, d: w.fam.gen().array(8).decode(d), None),
        ("P({(K,): V})", lambda w, d: w.fam.poly(d), lambda K, V: {(K(i),): V(i + 1) for i in range(8)}),
        ("p + {(K,): V}", lambda w, d: w.p + d, lambda K, V: {(K(i),): V(i + 1) for i in range(8)}),
    ]
    for fam in families():
        for entry, run, shape in forms:
            for key in (IndexOnly, IntOnly):
                add("dict keys", f"{fam.name}: {entry} with keys' {key.__name__}; the dict emptied", "convert",
                    dict_key_case(fam, run, shape, key))


def dict_key_case(fam, run, shape, key):
    def make(h):
        w = PolyWorld(fam, 8, "p", False)
        d = {}
        K = lambda i: key(i, h)  # noqa: E731
        V = lambda v: IndexOnly(v, h) if shape is None else FloatOnly(v, h)  # noqa: E731
        d.update(shape(K, V) if shape else {K(i): V(1) for i in range(8)})
        h.action = d.clear
        return (lambda: run(w, d)), w.touch
    return make


# Dicts of plain ints and tuples of ints, read where they are: a read of
# DICT_WALK items checks for Ctrl-C several times.
DICT_WALK = 100_000


def dict_signal_table():
    """A signal handler, run by the Ctrl-C check of a read of a plain dict,
    that empties the dict, grows it, or gives its keys other values."""
    forms = [  # (entry, call(world, dict), dict of n items)
        ("p.replace(d)", lambda w, d: w.p.replace(d), lambda n: {i: 1 for i in range(n)}),
        ("P(d)", lambda w, d: w.fam.poly(d), lambda n: {(i, i + 1): 1 for i in range(n)}),
        ("p + d", lambda w, d: w.p + d, lambda n: {(i,): 2 for i in range(n)}),
    ]
    for fam in families():
        for entry, run, items in forms:
            for how in ("empty", "grow", "revalue"):
                add("dict signal", f"{fam.name}: {entry}; handler: d {how}", "signal",
                    dict_signal_case(fam, run, items, how))


def dict_signal_case(fam, run, items, how):
    def make(h):
        w = PolyWorld(fam, 8, "p", False)
        d = items(DICT_WALK)
        tuples = isinstance(next(iter(d)), tuple)

        def act():
            if how == "empty":
                d.clear()
            elif how == "grow":
                d.update({((k,) if tuples else k): 1 for k in range(2 * DICT_WALK, 3 * DICT_WALK)})
            else:
                for k in list(d)[-1000:]:
                    d[k] = 1
        h.action = act
        return (lambda: run(w, d)), w.touch
    return make


# ---- set functions -------------------------------------------------------------

def set_function_table():
    for fam in families():
        folds = [("sum_poly", ts.sum_poly), ("product", ts.product), ("pair_sum", ts.pair_sum)]
        if fam.binary:
            folds += [("union", ts.union), ("intersection", ts.intersection),
                      ("symmetric_difference", ts.symmetric_difference)]
        for name, function in folds:
            forms = ("array", "view", "list", "range and callable", "iterable and callable")
            for form in forms:
                for how in ("fill", "reshape", "zero"):
                    add("set functions", f"{fam.name}: {name} over {form}; handler: elements {how}",
                        "signal", fold_case(fam, name, function, form, how))
            add("set functions", f"{fam.name}: {name} over range; callable grows its earlier results",
                "callable", fold_callable_case(fam, function))


def fold_operands(fam, name):
    """The elements of a fold that polls several times and takes
    milliseconds, in a one-dimensional array: variables for the logical
    folds (2^n terms), a few larger polynomials for the products, many for
    the sums."""
    if name in ("union", "symmetric_difference"):
        return fam.gen().array(16)
    if name in ("product", "intersection"):
        return fam.gen().array(3, 45).sum(axis=1) + 1
    if name == "pair_sum":
        return fam.gen().array(4, 150).sum(axis=1) + 1
    return fam.gen().array(200, 1000).sum(axis=1)


def fold_case(fam, name, function, form, how):
    def make(h):
        base = fold_operands(fam, name)
        n = base.size
        # Elements that refer to base's own elements: writes to base show.
        elements = list(base)

        def act():
            if how == "fill":
                base[...] = fam.poly(2)
            elif how == "reshape":
                base.shape = (n, 1) if base.shape == (n,) else (n,)
            else:
                base.__imul__(fam.zero)

        h.action = act
        if form == "array":
            call = lambda: function(base)
        elif form == "view":
            call = lambda: function(base[::-1])
        elif form == "list":
            call = lambda: function(elements)
        elif form == "range and callable":
            call = lambda: function(n, lambda i: elements[i])
        else:
            call = lambda: function(list(range(n)), lambda i: elements[i])
        return call, lambda: (base.copy(), base.shape)
    return make


def fold_callable_case(fam, function):
    def make(h):
        results = []
        big = fam.linear(3000, 100_000, 0)

        def act():
            for r in results:
                r += big

        def f(i):
            h.fire()
            r = fam.linear(1, i)
            results.append(r)
            return r

        h.action = act
        return (lambda: function(6, f)), lambda: [r.count() for r in results]
    return make


# ---- arrays and views ------------------------------------------------------------

# Elements of ARRAY_TERMS terms: one element product takes 2^14 steps and
# more, so the polls come inside element operations.
ARRAY_TERMS = 150
ARRAY_SHAPE = (2, 3)
VIEW_STEPS = [lambda v: v[::-1], lambda v: v[:, ::-1], lambda v: v[::-1]]


class ArrayWorld:
    """`a`: the object of the given level over base `A`, of shape (2, 3)
    (views through reversed strides); `b` an array, `x` a polynomial."""

    def __init__(self, fam, level, terms=ARRAY_TERMS):
        self.fam = fam
        size = ARRAY_SHAPE[0] * ARRAY_SHAPE[1]
        self.A = fam.gen(0).array(size, terms).sum(axis=1).reshape(*ARRAY_SHAPE) + 1
        self.a = self.A
        for step in VIEW_STEPS[:level]:
            self.a = step(self.a)
        self.b = fam.gen(10_000).array(size, terms).sum(axis=1).reshape(*ARRAY_SHAPE) + 1
        self.x = fam.linear(terms, 20_000)
        self.more = fam.linear(terms, 30_000, 0)

    def act(self, role, how):
        if role == "x":
            if how == "grow":
                self.x += self.more
            else:
                self.x *= self.fam.zero
            return
        base = self.A if role == "a" else self.b
        if how == "fill":
            base[...] = self.fam.poly(2)
        elif how == "reshape":
            base.shape = (base.size,) if base.shape == ARRAY_SHAPE else ARRAY_SHAPE
        elif how == "zero":
            base.__imul__(self.fam.zero)

    def touch(self):
        return (self.a.copy(), self.A.shape, self.b.copy(), self.x.count())


ACTIONS = {"a": ("fill", "reshape", "zero"), "b": ("fill", "reshape", "zero"), "x": ("grow", "zero")}


def array_table():
    entries = [  # (entry, roles, binary only)
        ("a * b", lambda w: w.a * w.b, "ab", False),
        ("a * x", lambda w: w.a * w.x, "ax", False),
        ("x * a", lambda w: w.x * w.a, "ax", False),
        ("a *= b", lambda w: w.a.__imul__(w.b), "ab", False),
        ("a *= x", lambda w: w.a.__imul__(w.x), "ax", False),
        ("a ** 2", lambda w: w.a ** 2, "a", False),
        ("a & b", lambda w: w.a & w.b, "ab", True),
        ("a | b", lambda w: w.a | w.b, "ab", True),
        ("a ^ x", lambda w: w.a ^ w.x, "ax", True),
        ("a |= b", lambda w: w.a.__ior__(w.b), "ab", True),
        ("a ^= x", lambda w: w.a.__ixor__(w.x), "ax", True),
    ]
    for fam in families():
        levels = (0, 1, 2, 3) if fam.prefix in ("Binary", "IsingInt") else (0, 1)
        for level in levels:
            for entry, run, roles, binary in entries:
                if binary and not fam.binary:
                    continue
                for role in roles:
                    for how in ACTIONS[role]:
                        add("array signal", f"{fam.name} level {level}: {entry}; handler: {role} {how}",
                            "signal", array_case(fam, level, run, role, how))
            for how in ACTIONS["a"]:
                add("array gc", f"{fam.name} level {level}: a.tolist(); __del__: a {how}", "gc",
                    tolist_case(fam, level, how), limit=5)
        for level in (0, 1):
            for form in ("variables", "sums"):
                for role in "ab":
                    for how in ACTIONS[role]:
                        add("einsum", f"{fam.name} level {level}: einsum ij,jk->ik of {form}; handler: {role} {how}",
                            "signal", einsum_case(fam, level, form, role, how))


def array_case(fam, level, run, role, how):
    def make(h):
        w = ArrayWorld(fam, level)
        h.action = lambda: w.act(role, how)
        return (lambda: run(w)), w.touch
    return make


def tolist_case(fam, level, how):
    def make(h):
        w = ArrayWorld(fam, level, terms=2)
        # Rows enough to make many lists.
        w.A = fam.gen(0).array(400, 3) + 1
        w.a = w.A
        for step in VIEW_STEPS[:level]:
            w.a = step(w.a)

        def act():
            if how == "fill":
                w.A[...] = fam.poly(2)
            elif how == "reshape":
                w.A.shape = (1200,) if w.A.shape == (400, 3) else (400, 3)
            else:
                w.A.__imul__(fam.zero)

        h.action = act
        return w.a.tolist, lambda: (w.a.copy(), w.A.shape)
    return make


EINSUM = 50  # 50^3 products


def einsum_case(fam, level, form, role, how):
    def make(h):
        n = EINSUM if form == "variables" else 44
        A = fam.gen(0).array(n, n)
        B = fam.gen(n * n).array(n, n)
        if form == "sums":
            A, B = A + 1, B - 1
        a = A[::-1] if level else A
        shape = A.shape

        def act():
            base = A if role == "a" else B
            if how == "fill":
                base[...] = fam.poly(2)
            elif how == "reshape":
                base.shape = (n * n,) if base.shape == shape else shape
            else:
                base.__imul__(fam.zero)

        h.action = act
        return (lambda: ts.einsum("ij,jk->ik", a, B)), lambda: (A.copy(), B.copy())
    return make


# ---- matrices --------------------------------------------------------------------

MATRIX_ROWS = {
    "list of lists": lambda rows: rows,
    "list of tuples": lambda rows: [tuple(r) for r in rows],
    "tuple of lists": lambda rows: tuple(rows),
    "object array": lambda rows: np.array(rows, dtype=object),
}


def matrix_table():
    for fam in families():
        M = fam.matrix
        for item_name, item in (("__float__", FloatOnly), ("__index__", IndexOnly)):
            for rows_name in list(MATRIX_ROWS) + ["rows with __len__"]:
                for op in ("==", "!="):
                    for size in (0, 1, 6):
                        add("matrix convert",
                            f"{M.__name__}: m {op} {rows_name} with an item's {item_name}; m.resize({size})",
                            "convert", matrix_compare_case(fam, item, rows_name, op, size))
        for size in (0, 1, 6):
            add("matrix convert", f"{M.__name__}: m == rows whose row's __len__ runs; m.resize({size})",
                "convert", matrix_row_length_case(fam, size))
            add("matrix convert", f"{M.__name__}: m.evaluate([item with __float__, 1, 0]); m.resize({size})",
                "convert", matrix_evaluate_case(fam, size))
        for form in ("rows", "flat"):
            for how in ("clear", "append", "shrink row"):
                add("matrix convert", f"{M.__name__}: {M.__name__}({form} with an item's __float__); rows {how}",
                    "convert", matrix_init_case(fam, form, how))
        # (Rows of other sequences are converted before the call: the
        # comparison then reads them as it reads an array.)
        for operand in ("ndarray", "int32 ndarray", "list of lists", "tuple of tuples"):
            for op in ("==", "!="):
                for size in (0, 1, 2500):
                    add("matrix signal", f"{M.__name__}: m {op} {operand}; handler: m.resize({size})", "signal",
                        matrix_signal_case(fam, operand, op, size))


def filled_matrix(fam, n):
    m = fam.matrix(n)
    for i in range(n):
        m[i, i] = 1
    return m


def matrix_compare_case(fam, item, rows_name, op, size):
    def make(h):
        m = filled_matrix(fam, 3)
        h.action = lambda: m.resize(size)
        rows = [[item(1, h), 0, 0], [0, 1, 0], [0, 0, 1]]
        if rows_name == "rows with __len__":
            operand = [Row(r, h) for r in rows]
        else:
            operand = MATRIX_ROWS[rows_name](rows)
        call = (lambda: m == operand) if op == "==" else (lambda: m != operand)
        return call, lambda: (m.to_numpy(), str(m))
    return make


def matrix_row_length_case(fam, size):
    def make(h):
        m = filled_matrix(fam, 3)
        h.action = lambda: m.resize(size)
        operand = Row([Row([1, 0, 0], h), [0, 1, 0], [0, 0, 1]], h)
        return (lambda: m == operand), lambda: m.to_numpy()
    return make


def matrix_evaluate_case(fam, size):
    def make(h):
        m = filled_matrix(fam, 3)
        h.action = lambda: m.resize(size)
        return (lambda: m.evaluate([FloatOnly(1, h), 1, 0])), lambda: m.to_numpy()
    return make


def matrix_init_case(fam, form, how):
    def make(h):
        rows = [[FloatOnly(1, h), 2, 3], [0, 4, 5], [0, 0, 6]]
        flat = [FloatOnly(1, h), 2, 3, 4, 5, 6]
        operand = rows if form == "rows" else flat

        def act():
            if how == "clear":
                operand.clear()
            elif how == "append":
                operand.append([7, 8, 9] if form == "rows" else 7)
            elif form == "rows":
                rows[1].pop()
            else:
                flat.pop()

        h.action = act
        call = (lambda: fam.matrix(rows)) if form == "rows" else (lambda: fam.matrix(3, flat))
        return call, lambda: None
    return make


# Cells read per comparison: list items are read one by one (a conversion
# each), array cells at once.
MATRIX_SIGNAL = {"ndarray": 2000, "int32 ndarray": 2000}
MATRIX_SIGNAL_LIST = 300


def matrix_signal_case(fam, operand, op, size):
    def make(h):
        n = MATRIX_SIGNAL.get(operand, MATRIX_SIGNAL_LIST)
        dense = np.triu(np.arange(n * n, dtype=np.int32).reshape(n, n) % 7 + 1)
        m = fam.matrix(dense.astype(np.int32) if fam.integer else dense.astype(np.float64))
        value = {
            "ndarray": lambda: dense.astype(np.float64),
            "int32 ndarray": lambda: dense,
            "list of lists": lambda: dense.tolist(),
            "tuple of tuples": lambda: tuple(tuple(r) for r in dense.tolist()),
        }[operand]()
        h.action = lambda: m.resize(size)
        call = (lambda: m == value) if op == "==" else (lambda: m != value)
        return call, lambda: (m.size(), m.to_numpy().sum())
    return make


# ---- constraints and constraint lists ----------------------------------------------

CONSTRAINT_TERMS = 300


def constraint_table():
    for fam in families():
        # penalty() builds nothing that takes long (the penalty is p): its
        # bound's conversion is the Python code it runs; one_hot() has none.
        builders = [
            ("penalty(p, eq=1)", lambda p, N: cn.penalty(p, eq=N(1)), "convert"),
            ("penalty(p, le=100)", lambda p, N: cn.penalty(p, le=N(100)), "convert"),
            ("equal_to(p, 1)", lambda p, N: cn.equal_to(p, N(1)), "both"),
            ("one_hot(p)", lambda p, N: cn.one_hot(p), "signal"),
            ("less_equal(p, 100)", lambda p, N: cn.less_equal(p, N(100)), "both"),
            ("greater_equal(p, 5)", lambda p, N: cn.greater_equal(p, N(5)), "both"),
            ("clamp(p, 5, 100)", lambda p, N: cn.clamp(p, N(5), N(100)), "both"),
        ]
        for entry, build, modes in builders:
            # Spins take a slack variable per step of an inequality's range:
            # fewer of them there.
            slack = entry.startswith(("less_equal", "greater_equal", "clamp"))
            n = 120 if slack and not fam.binary else CONSTRAINT_TERMS
            for form, how in (("poly", "grow"), ("poly", "zero"), ("array", "fill"), ("view", "fill")):
                if modes == "convert":
                    break
                add("constraints", f"{fam.name}: {entry} of {form}, its penalty in a model; handler: operand {how}",
                    "signal", constraint_case(fam, build, form, how, n))
            for form in ("poly", "view"):
                if modes == "signal":
                    break
                add("constraints", f"{fam.name}: {entry} of {form} with a bound's __index__ changing the operand",
                    "convert", constraint_case(fam, build, form, None, n))


def constraint_operand(fam, form, n):
    """A polynomial of n terms whose penalty is a product of two walks (a
    term of two variables makes it no linear one), or an array of such
    sums."""
    g = fam.gen(10 * CONSTRAINT_TERMS).array(2)
    if form == "poly":
        return fam.linear(n, 0, 0) + g[0] * g[1], None
    base = fam.gen().array(3, n // 3).sum(axis=0) + g[0] * g[1]
    if not fam.binary:  # an odd sum of spins, which can be 1
        base[0] = base[0] + 1
    return (base if form == "array" else base[::-1]), base


def penalty_of(c, fam):
    """The constraint's penalty polynomial, built (a constraint with
    ancillary variables builds it inside a model)."""
    return fam.model(c).logical_model_poly


def constraint_case(fam, build, form, how, n):
    """The constraint and its penalty; `how` changes the operand (from the
    timer's handler), or with how=None a bound's conversion does ("grow" on
    a polynomial, "fill" on an array)."""
    def make(h):
        operand, base = constraint_operand(fam, form, n)
        more = fam.linear(CONSTRAINT_TERMS, 10_000, 0)
        change = how or ("grow" if form == "poly" else "fill")

        def act():
            if change == "grow":
                operand.__iadd__(more)
            elif change == "zero":
                operand.__imul__(fam.zero)
            else:
                base[...] = fam.poly(1)

        h.action = act
        number = (lambda v: v) if how else (lambda v: Number(v, h))

        def call():
            c = build(operand, number)
            return c, penalty_of(c, fam)

        return call, lambda: str(operand)[:10]
    return make


def constraint_extra_table():
    for fam in families():
        add("constraints", f"{fam.name}: c.is_satisfied(f), f growing the constraint's polynomial", "callable",
            satisfied_case(fam))
        for how in ("clear", "extend", "pop"):
            add("constraints", f"{fam.name}: {fam.constraints.__name__}(iterable) whose iteration does l.{how}()",
                "convert", constraint_list_case(fam, "init", how))
            add("constraints", f"{fam.name}: l.extend(iterable) whose iteration does l.{how}()",
                "convert", constraint_list_case(fam, "extend", how))


def satisfied_case(fam):
    def make(h):
        p = fam.linear(200, 0, 0)
        c = cn.less_equal(p, 100)
        more = fam.linear(200, 10_000, 0)
        h.action = lambda: p.__iadd__(more)

        def f(i):
            h.fire()
            return 1

        return (lambda: c.is_satisfied(f)), lambda: str(c)[:10]
    return make


def constraint_list_case(fam, form, how):
    def make(h):
        q = fam.gen().array(40)
        terms = [cn.equal_to(q[i] + q[i + 1], fam.hot) * 2 for i in range(20)]
        l = fam.constraints(terms[:10])

        def act():
            if how == "clear":
                l.clear()
            elif how == "extend":
                l.extend(fam.constraints(terms))
            elif len(l):
                l.pop()

        h.action = act
        items = Items(terms, h)
        call = (lambda: fam.constraints(items)) if form == "init" else (lambda: l.extend(items))
        return call, lambda: str(l)[:10]
    return make


# ---- quadratic models, the solver, files -------------------------------------------------

def model_world(fam):
    """Variables, an objective with terms of degree 3, 40 one-hot
    constraints in a list, an inequality whose penalty (with its slack
    variables) takes many polls to build ("big"), and a small constraint."""
    q = fam.gen().array(400)
    p = sum((q[i] * q[i + 1] * q[i + 2] for i in range(0, 396, 2)), fam.poly())
    l = fam.constraints([cn.one_hot(q[i] + q[i + 1] + q[i + 2]) * 3 for i in range(0, 120, 3)])
    if fam.binary:
        big = cn.less_equal(fam.gen(1000).array(300).sum() * 3 + q[0] * q[1], 300)
    else:  # a spin per slack step: a smaller range
        big = cn.less_equal(fam.gen(1000).array(150).sum() + q[0] * q[1], 40)
    small = cn.equal_to(q[398] + q[399], fam.hot)
    return q, p, l, big, small


MODEL_ACTIONS = ("m += small", "m.logical_model_poly", "m.logical_model_matrix", "m.check_constraints",
                 "m.input_constraints[0] *= 2")


def model_table():
    for fam in families():
        M = fam.model.__name__
        for how in ("p grows", "p emptied", "l.clear()", "l += c"):
            add("models", f"{M}(p, l + [big]); handler: {how}", "signal", model_build_case(fam, how))
        for entry in ("m += big", "m + big"):
            for how in MODEL_ACTIONS:
                add("models", f"{M}: {entry}; handler: {how}", "signal", model_case(fam, entry, how))
        for how in MODEL_ACTIONS[:2]:
            add("models", f"{M}: m.check_constraints(f), f doing {how}", "callable",
                model_case(fam, "check_constraints(f)", how))
            add("models", f"{M}: m.check_constraints(values); __del__: {how}", "gc",
                model_case(fam, "check_constraints(values)", how), limit=5)


def model_act(m, how, small):
    if how == "m += small":
        m += small
    elif how == "m.logical_model_poly":
        m.logical_model_poly
    elif how == "m.logical_model_matrix":
        m.logical_model_matrix
    elif how == "m.check_constraints":
        m.check_constraints([0] * 400)
    elif how.startswith("m.input_constraints"):
        refs = m.input_constraints
        if refs:
            refs[0] *= 2


def model_build_case(fam, how):
    def make(h):
        q, p, l, big, small = model_world(fam)
        l += big
        more = fam.linear(500, 1000, 0)

        def act():
            if how == "p grows":
                p.__iadd__(more)
            elif how == "p emptied":
                p.__imul__(fam.zero)
            elif how == "l.clear()":
                l.clear()
            else:
                l.__iadd__(small)

        h.action = act
        return (lambda: fam.model(p, l)), lambda: (str(p)[:10], len(l))
    return make


def model_case(fam, entry, how):
    def make(h):
        q, p, l, big, small = model_world(fam)
        m = fam.model(p, l)
        h.action = lambda: model_act(m, how, small)

        def f(i):
            h.fire()
            return 0

        call = {
            "m += big": lambda: m.__iadd__(big),
            "m + big": lambda: m + big,
            "check_constraints(f)": lambda: m.check_constraints(f),
            "check_constraints(values)": lambda: m.check_constraints([0] * 400),
        }[entry]

        def touch():
            return m.logical_model_poly.count(), len(m.input_constraints), m.check_constraints([0] * 400)

        return call, touch
    return make


def solver_table():
    for prefix in ("Binary", "BinaryInt", "Ising", "IsingInt"):
        for how in ("m += small", "m.logical_model_poly", "solver.client = QiskitClient()",
                    "solver.client = QulacsClient()", "solver.filter_solution = False"):
            add("solver", f"Solver(QulacsClient()).solve({prefix}QuadraticModel); runner: {how}", "callable",
                solver_case(Family(prefix), how))


def solver_case(fam, how):
    def make(h):
        import tessary_qaoa.runners as runners

        q = fam.gen().array(6)
        p = q[0] * q[1] - q[2] + 2 * q[3] * q[4]
        m = fam.model(p, fam.constraints([cn.one_hot(q[0] + q[1] + q[2]) * 2]))
        small = cn.equal_to(q[4] + q[5], fam.hot)
        solver = ts.Solver(tc.QulacsClient())

        def act():
            if how.startswith("solver."):
                attribute, value = how[len("solver."):].split(" = ")
                setattr(solver, attribute, eval(value, {**vars(tc)}))
            else:
                model_act(m, how, small)

        h.action = act

        class Runner:
            def __init__(self, **kwargs):
                pass

            def run(self, problem, second=None, *, parameters=None, group_list=None, init_ones=None):
                h.fire()
                indices = [i for key in problem for i in key] + [i for g in group_list or [] for i in g]
                n = max(indices, default=-1) + 1
                return [[[[1] * n, 1], [[-1] * n, 2]], {}]

        saved = runners.QulacsRunner
        runners.QulacsRunner = Runner

        def call():
            try:
                result = solver.solve(m)
                return [(dict(s.values), s.energy) for s in result], solver.logical_result
            finally:
                runners.QulacsRunner = saved

        return call, lambda: (m.logical_model_poly.count(), solver.client)
    return make


def lp_text(n):
    objective = " + ".join(f"{i % 7 + 1} x{i}" for i in range(n))
    rows = "\n".join(f" c{k}: x{k} + x{k + 1} <= 1" for k in range(0, n - 1, 50))
    names = " ".join(f"x{i}" for i in range(n))
    return f"Minimize\n obj: {objective}\nSubject To\n{rows}\nBinary\n {names}\nEnd\n"


def files_table():
    # The writers run no Python code and poll nowhere: only the readers.
    for name in ("load_lp", "load_qplib"):
        for how in ("truncate", "rewrite shorter", "remove"):
            add("files", f"{name}(path); handler: file {how}", "signal", load_case(name, how))


def load_case(name, how):
    def make(h):
        fd, path = tempfile.mkstemp(suffix=".lp" if name == "load_lp" else ".qplib")
        os.close(fd)
        text = lp_text(30_000)
        with open(path, "w") as f:
            f.write(text)
        if name == "load_qplib":
            model, _ = ts.load_lp(path)
            ts.save_qplib(model, path)

        def act():
            if how == "truncate":
                os.truncate(path, 0)
            elif how == "rewrite shorter":
                with open(path, "r+") as f:
                    f.write("Minimize\n obj: x\nEnd\n")
                    f.truncate()
            elif os.path.exists(path):
                os.unlink(path)

        h.action = act
        load = getattr(ts, name)

        def call():
            model, names = load(path)
            return model.logical_model_poly.count(), len(names)

        def touch():
            if os.path.exists(path):
                os.unlink(path)

        return call, touch
    return make


def build_table():
    lazy_import()
    poly_tables()
    poly_convert_table()
    dict_key_table()
    dict_signal_table()
    set_function_table()
    array_table()
    matrix_table()
    constraint_table()
    constraint_extra_table()
    model_table()
    solver_table()
    files_table()


# ---- the child ---------------------------------------------------------------------


def limit_memory():
    if under_asan():
        return  # ASan maps terabytes of shadow; its hard_rss_limit_mb caps it instead
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (size + MEMORY_HEADROOM, resource.RLIM_INFINITY))


def emit(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def probe(mode, make, limit):
    """How often the timer's handler (or the collector's __del__) runs during
    the call on operands that nothing changes. One run may come just before
    the call starts or just after it returns; at least PROBE_RUNS show that
    the call itself runs Python code, so that the hostile run tests it."""
    h = Hostile(limit)
    call, touch = make(h)
    h.action = lambda: None
    try:
        run_armed(mode, h, call)
    except Exception:
        pass
    return h.ran


PROBE_RUNS = 3


def child(group, start):
    build_table()
    limit_memory()
    probes = {}
    for index, (name, mode, make, limit) in enumerate(GROUPS[group]):
        if index < start:
            continue
        emit({"start": index, "case": name})
        used = resource.getrusage(resource.RUSAGE_SELF)
        seconds = int(used.ru_utime + used.ru_stime) + CASE_CPU_SECONDS
        resource.setrlimit(resource.RLIMIT_CPU, (seconds, resource.RLIM_INFINITY))
        began = time.process_time()
        key = name.split(";")[0]
        if mode in ("signal", "gc") and key not in probes:
            probes[key] = probe(mode, make, limit)
        h = Hostile(limit)
        call, touch = make(h)
        try:
            run_armed(mode, h, call)
            outcome, error = "answer", None
        except MemoryError:
            outcome, error = "memory runaway", "MemoryError"
        except Exception as e:
            outcome, error = "exception", f"{type(e).__name__}: {str(e)[:200]}"
        # The operands as the hostile code left them are read again, and so
        # is everything the call may have left behind.
        try:
            touch()
        except Exception:
            pass
        gc.collect()
        live = h.ran >= 1 and (mode not in ("signal", "gc") or probes[key] >= PROBE_RUNS)
        if outcome != "memory runaway" and not live:
            outcome = "vacuous"
        emit({"end": index, "case": name, "outcome": outcome, "error": error, "ran": h.ran,
              "probe": probes.get(key), "refused": sorted(set(h.refused)),
              "cpu": round(time.process_time() - began, 4)})


# ---- the parent ------------------------------------------------------------------


def child_environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [HERE, env.get("PYTHONPATH", "")] + sys.path if p)
    env["OPENBLAS_NUM_THREADS"] = "1"
    if under_asan():
        # Python objects through malloc, so that ASan sees them too.
        env["PYTHONMALLOC"] = "malloc"
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":hard_rss_limit_mb=4096"
    else:
        # Freed memory refilled, so that reads of it go wrong visibly.
        env["PYTHONMALLOC"] = "debug"
        env["MALLOC_PERTURB_"] = "165"
    return env


def short_frame(line):
    """'#3 0x.. in libsorn::F<...>(args) const /path/src/x.hpp:12' as
    'F  src/x.hpp:12': no addresses, template arguments or parameters."""
    text = line.split(" in ", 1)[-1]
    where = text.rsplit(" ", 1)[-1] if "/" in text.rsplit(" ", 1)[-1] else ""
    name = text[: len(text) - len(where)].strip()
    out, depth = [], 0
    for ch in name:
        if ch in "<(":
            depth += 1
        elif ch in ">)":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    name = "".join(out).replace("libsorn::", "").replace(" const", "").strip()
    if "/src/" in where:
        where = "src/" + where.split("/src/", 1)[1]
    return f"{name}  {where}".strip()


def sanitizer_report(text):
    """The first line of the first sanitizer report in `text` and its top
    frames in the module's own sources (or its top frames), or None."""
    lines = text.splitlines()
    for k, line in enumerate(lines):
        if "ERROR: AddressSanitizer" in line or "runtime error:" in line or "ERROR: LeakSanitizer" in line:
            frames = []
            for l in lines[k + 1:k + 60]:
                l = l.strip()
                if not l.startswith("#"):
                    if frames:
                        break
                    continue
                frames.append(l)
            own = [short_frame(f) for f in frames if "/src/" in f and "pybind11" not in f.split(" in ", 1)[-1][:40]]
            first = line.strip().split(" on address")[0].split(" on unknown address")[0]
            return first, (own or [short_frame(f) for f in frames])[:5]
    return None


def run_group(group, env=None, progress=None):
    """Every case of `group` in child processes: a list of result records,
    one per case, each with "outcome" ("answer", "exception", or a failure:
    "signal N", "exit N", a sanitizer report, "hang", "memory runaway",
    "vacuous")."""
    env = env or child_environment()
    results = []
    start = 0
    count = None
    while count is None or start < count:
        with tempfile.TemporaryFile(mode="w+") as err:
            proc = subprocess.Popen([sys.executable, os.path.join(HERE, "hostile_cases.py"), group, str(start)],
                                    stdout=subprocess.PIPE, stderr=err, text=True, env=env)
            lines = queue.Queue()

            def read():
                for line in proc.stdout:
                    lines.put(line)
                lines.put(None)

            reader = threading.Thread(target=read, daemon=True)
            reader.start()
            current = None
            hung = False
            while True:
                try:
                    line = lines.get(timeout=HANG_SECONDS)
                except queue.Empty:
                    hung = True
                    proc.kill()
                    break
                if line is None:
                    break
                record = json.loads(line)
                if "start" in record:
                    current = record
                else:
                    results.append(record)
                    if progress:
                        progress(record)
                    current = None
            code = proc.wait()
            reader.join(timeout=10)
            err.seek(0)
            stderr = err.read()
        report = sanitizer_report(stderr)
        if current is None:
            if code != 0 or report:
                results.append({"case": "(after the last case)", "outcome": describe(code, report, False),
                                "stderr": stderr[-3000:]})
            break
        failure = dict(current)
        failure["outcome"] = describe(code, report, hung)
        if report:
            failure["report"] = report
        failure["stderr"] = stderr[-3000:]
        results.append(failure)
        if progress:
            progress(failure)
        start = current["start"] + 1
        if count is None:
            count = len(cases_of(group))
    return results


def describe(code, report, hung):
    if hung:
        return "hang"
    if report:
        return report[0]
    if code == -signal.SIGXCPU:
        return "runaway (processor-time limit)"
    if code < 0:
        return f"signal {signal.Signals(-code).name}"
    return f"exit {code}"


def group_names():
    if not GROUPS:
        build_table()
    return list(GROUPS)


def cases_of(group):
    group_names()
    return GROUPS[group]


FAILING = ("answer", "exception")


def failures(results):
    return [r for r in results if r["outcome"] not in FAILING]


if __name__ == "__main__":
    if sys.argv[1] in ("--report", "--all"):
        chosen = sys.argv[2:] or group_names()
        every = sys.argv[1] == "--all"

        def show(record):
            if every or record["outcome"] not in FAILING:
                print(json.dumps({k: v for k, v in record.items() if k != "stderr"}), flush=True)

        for group in chosen:
            began = time.monotonic()
            results = run_group(group, progress=show)
            bad = failures(results)
            print(f"== {group}: {len(results)} cases, {len(bad)} failing, {time.monotonic() - began:.1f} s",
                  flush=True)
    else:
        child(sys.argv[1], int(sys.argv[2]))
