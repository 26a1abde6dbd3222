"""Keys and operands that run Python code while an array is being indexed or
operated on, and Python ints that do not fit the native parameter they are
given to.

A key's __index__ (or an operand's __iter__) may reshape the array, replace
its elements or reshape the value being assigned. The outcome must be the one
that the key's final values give on the array as the code left it (computed
here by running the code first and then indexing with plain ints), never a
read of a shape that is gone. Each table runs in a child process, so that a
crash fails the test instead of ending the test run."""

import json
import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import tessary

CHILD = textwrap.dedent(
    r'''
    import json, sys
    import numpy as np
    import tessary

    variant, table = sys.argv[1], sys.argv[2]
    Poly, Array = getattr(tessary, variant), getattr(tessary, variant + "Array")


    class World:
        """A (3, 4) array, the object of the given level over it (views shown
        through reversed strides, all of shape (3, 4)), and a value array."""

        def __init__(self, level):
            self.base = Array([[4 * i + j for j in range(4)] for i in range(3)])
            self.b = Array([20, 21, 22, 23])
            self.target = self.base
            for step in [lambda v: v[::-1], lambda v: v[:, ::-1], lambda v: v[::-1]][:level]:
                self.target = step(self.target)


    def set_shape(shape):
        def hook(w):
            w.base.shape = shape
        return hook


    def fill(w):
        w.base[...] = 5


    def value_shape(w):
        w.b.shape = (2, 2)


    HOOKS = {
        "none": lambda w: None,
        "reshape": set_shape((4, 3)),
        "flatten": set_shape((12,)),
        "grow": set_shape((1, 3, 4)),
        "fill": fill,
        "value": value_shape,
    }

    # Keys built from I(n): a plain n for the reference, an object whose
    # __index__ runs the hook and returns n for the hostile run.
    KEYS = {
        "int": lambda I: I(1),
        "pair": lambda I: (I(1), 0),
        "second": lambda I: (0, I(2)),
        "negative": lambda I: (I(-1), I(-2)),
        "ellipsis": lambda I: (I(1), ...),
        "ellipsis first": lambda I: (..., I(2)),
        "newaxis": lambda I: (None, I(1)),
        "start": lambda I: slice(I(1), None),
        "step": lambda I: slice(None, None, I(2)),
        "bounds": lambda I: (slice(I(0), I(2)), I(1)),
        "reversed": lambda I: (slice(I(2), I(0), I(-1)),),
        "bool": lambda I: (True, I(1)),
        "numpy": lambda I: (np.int64(1), I(2)),
        "beyond": lambda I: (I(2), I(3)),
        "list": lambda I: [I(1)],
    }


    class Numbers:
        """An iterable whose iteration runs the hook first."""

        def __init__(self, items, run):
            self.items, self.run = items, run

        def __iter__(self):
            self.run()
            return iter(self.items)


    # Values built from (w, I, iterable); created before the hook runs.
    VALUES = {
        "poly": lambda w, I, It: Poly(9),
        "int": lambda w, I, It: 9,
        "array": lambda w, I, It: w.b,
        "view": lambda w, I, It: w.b[::-1],
        "list": lambda w, I, It: [20, 21, 22, 23],
        "iterable": lambda w, I, It: It([20, 21, 22, 23]),
    }

    # Other methods that take indices or Python operands: f(w, I, iterable).
    METHODS = {
        "reshape": lambda w, I, It: w.target.reshape(I(3), I(4)),
        "reshape list": lambda w, I, It: w.target.reshape([I(2), I(-1)]),
        "transpose": lambda w, I, It: w.target.transpose(I(1), I(0)),
        "transpose tuple": lambda w, I, It: w.target.transpose((I(1), I(0))),
        "sum axis": lambda w, I, It: w.target.sum(axis=I(1)),
        "sum axes": lambda w, I, It: w.target.sum(axis=(I(0), I(1))),
        "roll": lambda w, I, It: w.target.roll(I(1), I(1)),
        "diagonal": lambda w, I, It: w.target.diagonal(I(1)),
        "divide": lambda w, I, It: w.target / It([1, 2, 4, 8]),
        "divide items": lambda w, I, It: w.target / [I(1), I(2), I(4), I(8)],
        "divide in place": lambda w, I, It: w.target.__itruediv__(It([1, 2, 4, 8])),
        "add": lambda w, I, It: w.target + It([1, 2, 3, 4]),
        "add in place": lambda w, I, It: w.target.__iadd__(It([1, 2, 3, 4])),
        "compare": lambda w, I, It: w.target == It([0, 1, 2, 3]),
        "einsum": lambda w, I, It: tessary.einsum("ij,j->i", w.target, It([1, 1, 1, 1])),
        "fill": lambda w, I, It: w.target.fill(I(7)),
    }


    def outcome(run):
        try:
            result = run()
        except TypeError as e:  # pybind11's text shows the arguments as given
            return ["error", "TypeError"]
        except Exception as e:
            return ["error", type(e).__name__, str(e)]
        return ["ok", str(result)]


    def case(level, hook_name, make):
        """make(w, I, iterable) -> a function running the operation on w."""
        hook = HOOKS[hook_name]
        w = World(level)

        class Hostile:
            def __init__(self, n):
                self.n = n

            def __index__(self):
                hook(w)
                return self.n

        got = outcome(make(w, Hostile, lambda items: Numbers(items, lambda: hook(w))))
        ref = World(level)
        run = make(ref, lambda n: n, lambda items: items)
        hook(ref)
        return got, outcome(run)


    def cases():
        for level in range(4):
            for hook in HOOKS:
                if table == "get":
                    for key in KEYS:
                        yield (level, hook, key), lambda w, I, It, key=key: (lambda: w.target[KEYS[key](I)])
                elif table == "set":
                    for key in KEYS:
                        for value in VALUES:
                            def make(w, I, It, key=key, value=value):
                                v = VALUES[value](w, I, It)

                                def run():
                                    w.target[KEYS[key](I)] = v
                                    return f"{w.base}; {w.target}"
                                return run
                            yield (level, hook, key, value), make
                else:
                    for method in METHODS:
                        yield (level, hook, method), lambda w, I, It, method=method: (
                            lambda: METHODS[method](w, I, It))


    for name, make in cases():
        print(json.dumps({"started": name}), flush=True)
        got, want = case(name[0], name[1], make)
        print(json.dumps({"case": name, "got": got, "want": want}), flush=True)
    '''
)

VARIANTS = ["BinaryPoly", "BinaryIntPoly", "IsingPoly", "IsingIntPoly"]


@pytest.mark.parametrize("table", ["get", "set", "methods"])
@pytest.mark.parametrize("variant", VARIANTS)
def test_hostile_keys_and_operands(variant, table):
    child = subprocess.run([sys.executable, "-c", CHILD, variant, table], capture_output=True, text=True,
                           timeout=600)
    records = [json.loads(line) for line in child.stdout.splitlines()]
    started = [r["started"] for r in records if "started" in r]
    assert child.returncode == 0, f"child ended with {child.returncode} in case {started[-1:]}: {child.stderr[-2000:]}"
    results = [r for r in records if "case" in r]
    assert results and len(results) == len(started)
    wrong = [r for r in results if r["got"] != r["want"]]
    assert not wrong, f"{len(wrong)} of {len(results)} cases differ, e.g. {wrong[:3]}"
    # The table is not vacuous: many cases succeed, many fail cleanly.
    assert sum(r["got"][0] == "ok" for r in results) > len(results) // 4
    assert sum(r["got"][0] == "error" for r in results) > 0


# ---- ints that do not fit, and values that are no numbers -------------------------


def nested(depth):
    outer = inner = []
    for _ in range(depth):
        inner.append([])
        inner = inner[0]
    return outer


def qaoa_rotation(qubits):
    start = np.zeros(4, complex)
    start[0] = 1
    return lambda: tessary._qaoa.evolve(start, np.zeros(4, complex), np.zeros(4), [0.1], [0.2], [qubits])


@pytest.mark.parametrize(
    "call, error, named",
    [
        # array shapes and axes
        (lambda: tessary.BinaryPolyArray(0).reshape(0, 2**31), OverflowError, "extent 2147483648"),
        (lambda: tessary.IsingIntPolyArray(0)[:].reshape([0, 2**31]), OverflowError, "extent 2147483648"),
        (lambda: tessary.BinaryIntPolyArray(2, 2)[:][:].transpose(2**40, 0), OverflowError, "axis 1099511627776"),
        (lambda: tessary.IsingPolyArray(2, 2).sum(axis=(0, -(2**31) - 1)), OverflowError, "axis -2147483649"),
        (lambda: tessary.BinaryPolyArray(2**64), OverflowError, "extent 18446744073709551616"),
        (lambda: tessary.BinaryPolyArray((3, -1)), OverflowError, "extent -1"),
        (lambda: tessary.BinaryPolyArray(10**5000), OverflowError, "extent <int of 16610 bits>"),
        (lambda: tessary.IsingSymbolGenerator().array(2**64), OverflowError, "extent 18446744073709551616"),
        (lambda: tessary.decode_solution({0: 1}, (2**31,)), OverflowError, "extent 2147483648"),
        # array elements
        (lambda: tessary.BinaryPolyArray([1, 2**31]), OverflowError, "list element 2147483648"),
        (lambda: tessary.IsingIntPolyArray([[-(2**31) - 1]]), OverflowError, "list element -2147483649"),
        (lambda: tessary.BinaryIntPolyArray(np.array([2**40])), OverflowError, "coefficient 1099511627776"),
        (lambda: tessary.IsingIntPolyArray([3e9]), OverflowError, "coefficient 3e+09"),
        (lambda: tessary.BinaryIntPolyArray(1).__setitem__(0, np.float64(-3e9)), OverflowError,
         "coefficient -3e+09"),
        # variable indices
        (lambda: tessary.BinaryPoly({(2**32,): 1.0}), OverflowError, "variable index 4294967296"),
        (lambda: tessary.IsingIntPoly((2**32 + 5, 1)), OverflowError, "variable index 4294967301"),
        (lambda: tessary.BinaryIntPoly(([3, -1], 1)), OverflowError, "variable index -1"),
        (lambda: tessary.IsingPoly({-1: 1.0}), OverflowError, "variable index -1"),
        (lambda: tessary.BinaryPoly(1) + {(0, 2**33): 1}, OverflowError, "variable index 8589934592"),
        (lambda: tessary.BinaryPoly((0, 1)).change_variables(lambda i: 2**32), OverflowError,
         "variable index 4294967296"),
        (lambda: tessary.product([0, 2**32], lambda i: tessary.BinaryPoly(1)), OverflowError,
         "variable index 4294967296"),
        # values asked of a callable
        (lambda: tessary.BinaryPoly((0, 1)).decode(lambda i: 2**31), OverflowError, "variable value 2147483648"),
        (lambda: tessary.constraint.penalty(tessary.BinaryPoly((0, 1))).is_satisfied(lambda i: -(2**40)),
         OverflowError, "variable value -1099511627776"),
        # matrices
        (lambda: tessary.BinaryMatrix(nested(100_000)), ValueError, "[[[[[["),
        (lambda: tessary.IsingIntMatrix([[1, nested(5)], [0, 1]]), ValueError, "[[[[[[]]]]]]"),
        (lambda: tessary.IsingMatrix(1) == [[nested(100_000)]], ValueError, "[[[[[["),
        (lambda: tessary.BinaryIntMatrix([[2**40]]), OverflowError, "coefficient 1099511627776"),
        (lambda: tessary.BinaryMatrix(2)[2**64, 0], OverflowError, "matrix index 18446744073709551616"),
        (lambda: tessary.IsingIntMatrix(2).__setitem__((0, -5), 1), OverflowError, "matrix index -5"),
        # nested lists of polynomials
        (lambda: tessary.decode_solution(nested(100_000), {0: 1}), ValueError, "64 levels"),
        # QAOA kernel
        (qaoa_rotation((0, 2**64)), OverflowError, "qubit 18446744073709551616"),
        (qaoa_rotation((0, 5)), ValueError, "(0, 5) on 2 qubits"),
        (qaoa_rotation((0.5, 1)), ValueError, "not an integer: 0.5"),
    ],
)
def test_errors_name_the_value(call, error, named):
    with pytest.raises(error) as raised:
        call()
    assert named in str(raised.value)


@pytest.mark.parametrize("cls", [tessary.BinaryIntPolyArray, tessary.IsingIntPolyArray])
@pytest.mark.parametrize("level", [0, 1, 2, 3])
@pytest.mark.parametrize("divide", [lambda a: a / math.nan, lambda a: a.__itruediv__(np.float64("nan"))])
def test_integer_arrays_refuse_division_by_nan(cls, level, divide):
    a = cls([[7, -3]])
    obj = a
    for _ in range(level):
        obj = obj[:]
    with pytest.raises(ValueError, match="^integer coefficients cannot be divided by nan$"):
        divide(obj)
    assert a.tolist() == cls([[7, -3]]).tolist()
    assert (obj / math.inf).tolist() == cls([[0, 0]]).tolist()


@pytest.mark.parametrize("cls", [tessary.BinaryIntPoly, tessary.IsingIntPoly])
def test_integer_polynomial_divided_by_nan_is_a_real_polynomial(cls):
    # A polynomial with integer coefficients divided by a float is a real one,
    # so NaN is a coefficient it can hold (arrays keep their integer type).
    q = cls(7) / math.nan
    assert not type(q).__name__.endswith("IntPoly")
    assert math.isnan(float(q))


CONSTRAINT_LIST_CHILD = textwrap.dedent(
    r'''
    import json
    import tessary
    from tessary import constraint as cn

    def world():
        terms = [cn.equal_to(tessary.BinaryPoly((i, 1)), 1) * (i + 1) for i in range(6)]
        l = terms[0] + terms[1]
        for t in terms[2:]:
            l.append(t)
        return l

    def show(l):
        return [str(t) for t in l]

    def shrink(l):
        while len(l) > 2:
            l.pop()

    OPERATIONS = {
        "get": lambda l, I: show(l[I(1):I(5)]),
        "get step": lambda l, I: show(l[I(5)::I(-2)]),
        "set": lambda l, I: l.__setitem__(slice(I(0), None), l[0:2]) or show(l),
        "del": lambda l, I: l.__delitem__(slice(I(1), None)) or show(l),
    }

    for name, op in OPERATIONS.items():
        l = world()

        class Shrinking:
            def __init__(self, n):
                self.n = n

            def __index__(self):
                shrink(l)
                return self.n

        def outcome(run):
            try:
                return ["ok", run()]
            except Exception as e:
                return ["error", type(e).__name__, str(e)]

        got = outcome(lambda: op(l, Shrinking))
        ref = world()
        shrink(ref)
        print(json.dumps({"case": name, "got": got, "want": outcome(lambda: op(ref, int))}), flush=True)
    '''
)


def test_constraint_list_slices_read_the_bounds_before_the_length():
    child = subprocess.run([sys.executable, "-c", CONSTRAINT_LIST_CHILD], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    results = [json.loads(line) for line in child.stdout.splitlines()]
    assert [r["case"] for r in results] == ["get", "get step", "set", "del"]
    assert all(r["got"] == r["want"] for r in results), results
