"""The four upper-triangular matrix classes, convert_to_matrix and to_Matrix."""

import gc
import itertools
import random
import signal
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import tessary as ts

MATRICES = [ts.BinaryMatrix, ts.BinaryIntMatrix, ts.IsingMatrix, ts.IsingIntMatrix]
POLY_OF = {ts.BinaryMatrix: ts.BinaryPoly, ts.BinaryIntMatrix: ts.BinaryIntPoly,
           ts.IsingMatrix: ts.IsingPoly, ts.IsingIntMatrix: ts.IsingIntPoly}
REAL_OF = {ts.BinaryMatrix: ts.BinaryMatrix, ts.BinaryIntMatrix: ts.BinaryMatrix,
           ts.IsingMatrix: ts.IsingMatrix, ts.IsingIntMatrix: ts.IsingMatrix}
TWIN_OF = {ts.BinaryMatrix: ts.BinaryIntMatrix, ts.BinaryIntMatrix: ts.BinaryMatrix,
           ts.IsingMatrix: ts.IsingIntMatrix, ts.IsingIntMatrix: ts.IsingMatrix}
INT = {ts.BinaryIntMatrix, ts.IsingIntMatrix}
ISING = {ts.IsingMatrix, ts.IsingIntMatrix}


def by_name(classes=MATRICES):
    return pytest.mark.parametrize("cls", classes, ids=lambda c: c.__name__)


def example(cls):
    """The 3 x 3 matrix with (0,1) = 1, (0,2) = 2, (1,2) = 3."""
    m = cls(3)
    m[0, 1], m[0, 2], m[1, 2] = 1, 2, 3
    return m


def cells(m):
    n = m.size()
    return {(i, j): m[i, j] for i in range(n) for j in range(i, n)}


# ---- construction ----------------------------------------------------------------------


@by_name()
@pytest.mark.parametrize("args, expected", [
    ((2, [1, 2, 3, 4]), {(0, 0): 1, (0, 1): 2, (1, 1): 4}),          # full layout, 3 unread
    ((2, [5, 6, 7]), {(0, 0): 5, (0, 1): 6, (1, 1): 7}),             # packed layout
    (([[1, 2], [3, 4]],), {(0, 0): 1, (0, 1): 2, (1, 1): 4}),        # square rows
    (([[1, 2], [4]],), {(0, 0): 1, (0, 1): 2, (1, 1): 4}),           # triangular rows
    (([[1, 2], [None, 4]],), {(0, 0): 1, (0, 1): 2, (1, 1): 4}),     # lower never read
    ((np.array([[1, 2], [9, 4]], dtype=np.int8),), {(0, 0): 1, (0, 1): 2, (1, 1): 4}),
    ((2, np.arange(4)[::-1]), {(0, 0): 3, (0, 1): 2, (1, 1): 0}),    # strided view
    ((3, np.arange(12)[::2]), {(0, 0): 0, (0, 1): 2, (0, 2): 4, (1, 1): 6, (1, 2): 8, (2, 2): 10}),
    ((np.zeros((0, 5)),), {}),
    ((0, []), {}),
])
def test_construction_forms(cls, args, expected):
    m = cls(*args)
    assert cells(m) == expected


@by_name()
@pytest.mark.parametrize("args, error, message", [
    ((3, [1.0] * 5), ValueError, "matrix size is not the same"),
    (([[1, 2, 3], [4]],), ValueError, "matrix size is not the same"),
    ((np.zeros((2, 3)),), ValueError, "matrix size is not the same"),
    ((np.zeros(3),), RuntimeError, "Number of dimensions must be two"),
    ((2, np.zeros((2, 2))), RuntimeError, "Number of dimensions must be one"),
    (([1, 2, 3],), TypeError, "is not an instance of 'sequence'"),
    (([[None, 1], [0, 1]],), ValueError, "^Cannot cast an element of list to double: None$"),
])
def test_construction_errors(cls, args, error, message):
    with pytest.raises(error, match=message):
        cls(*args)


@by_name()
def test_sizes_that_cannot_be_allocated_are_refused(cls):
    for n in (2**64 - 1, 2**63, 2**40):
        with pytest.raises((MemoryError, ValueError)):
            cls(n)
    m = cls(2)
    with pytest.raises((MemoryError, ValueError)):
        m.resize(2**64 - 1)
    assert m.size() == 2


@by_name(INT)
def test_integer_cells_never_wrap(cls):
    for values in (np.array([2**32 + 5], dtype=np.int64), np.array([2**32 - 1], dtype=np.uint32),
                   np.array([3e9])):
        with pytest.raises(OverflowError):
            cls(1, values)
    assert cells(cls(TWIN_OF[cls]([[2.7, -2.7], [0, -0.5]]))) == {(0, 0): 2, (0, 1): -2, (1, 1): 0}
    big = cls([[2**31 - 1]])
    for op in (lambda m: m + m, lambda m: m * 2, lambda m: m - cls([[-1]])):
        with pytest.raises(OverflowError):
            op(big)
    with pytest.raises(OverflowError):
        cls([[-2**31]]) // -1
    with pytest.raises(OverflowError):
        big.evaluate([2])
    big_copy = cls(big)
    with pytest.raises(OverflowError):
        big_copy *= 2
    assert big_copy == big


# ---- cells, size, text ------------------------------------------------------------------


@by_name()
def test_cell_access(cls):
    m = cls(3)
    m[2, 0] = 5
    assert m[0, 2] == m[2, 0] == 5
    assert isinstance(m[0, 2], int if cls in INT else float)
    assert m.to_numpy()[2, 0] == 0.0 and m.to_numpy()[0, 2] == 5.0
    assert m.to_numpy().dtype == np.float64
    for key in ((0, 3), (3, 0), (7, 7)):
        with pytest.raises(IndexError, match="bad index"):
            m[key]
        with pytest.raises(IndexError, match="bad index"):
            m[key] = 1
    with pytest.raises(RuntimeError, match="tuple size error"):
        m[0, 0, 0]
    with pytest.raises(OverflowError, match="^matrix index -1 is out of range"):
        m[-1, 0]
    with pytest.raises(TypeError):
        m[0]
    assert m[np.int64(0), np.int64(2)] == 5


@by_name()
def test_resize_and_text(cls):
    m = cls(2)
    m[0, 1] = 1
    m.resize(3)
    assert str(m) == repr(m) == "[[0, 1, 0],\n [0, 0, 0],\n [0, 0, 0]]"
    m.resize(1)
    assert str(m) == "[[0]]"
    m.resize(0)
    assert str(m) == "[]" and m.to_numpy().shape == (0, 0)


def test_real_text_uses_six_significant_digits():
    assert str(ts.BinaryMatrix([[2.5, 1 / 3], [0, 1e6]])) == "[[2.5, 0.333333],\n [0, 1e+06]]"


# ---- comparisons ------------------------------------------------------------------------


@by_name()
def test_comparisons(cls):
    m = cls([[1, 2], [0, 3]])
    for equal in ([[1, 2], [0, 3]], [[1.0, 2.0], [0.0, 3.0]], ((1, 2), (0, 3)),
                  np.array([[1, 2], [0, 3]], dtype=np.int8), np.asfortranarray([[1.0, 2.0], [0.0, 3.0]]),
                  TWIN_OF[cls]([[1, 2], [0, 3]])):
        assert m == equal and not (m != equal)
    for unequal in ([[1, 2], [2, 3]], [[1, 2]], cls(3), object()):
        assert m != unequal and not (m == unequal)
    with pytest.raises(RuntimeError, match="Number of dimensions must be two"):
        m == 5
    with pytest.raises(TypeError):
        hash(m)


class Counted:
    """0 as a number, counting every time it is read as one."""

    reads = 0

    def __index__(self):
        Counted.reads += 1
        return 0

    __float__ = __int__ = __index__


@by_name()
@pytest.mark.parametrize("operand", [
    lambda c: [[c] * 3] * 4,
    lambda c: [[c] * 4] * 3,
    lambda c: ((c,) * 3,) * 4,
    lambda c: np.full((4, 4), c, dtype=object),
    lambda c: np.broadcast_to(np.array(c, dtype=object), (3, 65536)),
    # Read item by item, this one would take minutes.
    lambda c: np.broadcast_to(np.int8(1), (65536, 65536)),
], ids=["rows", "columns", "tuples", "objects", "broadcast objects", "broadcast int8"])
def test_operands_of_another_shape_are_answered_from_the_shape(cls, operand):
    m = cls(3)
    Counted.reads = 0
    other = operand(Counted())
    assert not (m == other) and m != other
    assert Counted.reads == 0


@pytest.mark.parametrize("size, operand", [
    (8192, lambda n: np.zeros((n, n), dtype=np.int8)),  # the array form
    (2048, lambda n: np.broadcast_to(np.int8(0), (n, n))),  # item by item
    (2048, lambda n: [[0.0] * n] * n),
], ids=["array", "broadcast", "lists"])
def test_long_comparisons_look_for_ctrl_c(size, operand):
    # A signal every millisecond. Its handler runs wherever the comparison
    # looks for Ctrl-C, which then raises what the handler raises; a loop
    # that never looked would run it once, after the comparison.
    m, other = ts.BinaryIntMatrix(size), operand(size)
    runs = []
    previous = signal.signal(signal.SIGALRM, lambda *_: runs.append(1))
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        equal = m == other
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert equal
    assert len(runs) > 3


def test_tolerances():
    tiny = ts.BinaryMatrix([[1e-10]])
    assert tiny != ts.BinaryMatrix(1)          # matrix against matrix: >= 1e-10 differs
    assert tiny == [[0.0]] and tiny == np.zeros((1, 1))
    assert ts.BinaryIntMatrix([[-1]]) == np.array([[4294967295]], dtype=np.uint32)
    assert ts.BinaryIntMatrix([[-1]]) != np.array([[4294967295]], dtype=np.int64)


# ---- arithmetic -------------------------------------------------------------------------


@by_name()
def test_arithmetic_result_classes(cls):
    a, b = example(cls), example(cls)
    real = REAL_OF[cls]
    assert type(a + b) is cls and (a + b)[1, 2] == 6
    assert type(a + TWIN_OF[cls](3)) is real
    assert type(a * 2) is cls and type(2 * a) is cls and (2 * a) == (a * 2)
    assert type(a * 2.5) is real and (a * 2.5)[1, 2] == 7.5
    assert type(a / 2) is real and (a / 2)[0, 1] == 0.5
    for bad in (lambda: a + 1, lambda: 1 + a, lambda: a * a, lambda: 1 / a, lambda: a // 2.5):
        with pytest.raises(TypeError):
            bad()
    same = a
    a += b
    a *= 3
    assert a is same and a[0, 1] == 6


@by_name(INT)
def test_integer_floor_division_truncates(cls):
    m = cls([[-7]])
    assert (m // 2)[0, 0] == -3 and (m // -2)[0, 0] == 3
    same = m
    m //= 2
    assert m is same and m[0, 0] == -3
    for refused in (lambda: m.__iadd__(TWIN_OF[cls](1)), lambda: m.__imul__(2.5),
                    lambda: m.__itruediv__(2.0)):
        with pytest.raises(RuntimeError, match="not implemented"):
            refused()
    assert m[0, 0] == -3


@by_name(set(MATRICES) - INT)
def test_real_floor_division_is_not_implemented(cls):
    with pytest.raises(RuntimeError, match="not implemented"):
        cls(1) // 2


@by_name()
def test_mismatched_sizes_and_zero_divisors_are_refused(cls):
    a = example(cls)
    with pytest.raises(ValueError, match="matrix size is not the same"):
        a + cls(2)
    with pytest.raises(ValueError, match="matrix size is not the same"):
        a - TWIN_OF[cls](4)
    with pytest.raises(ZeroDivisionError):
        a / 0
    if cls in INT:
        with pytest.raises(ZeroDivisionError):
            a // 0
    else:
        with pytest.raises(ZeroDivisionError):
            a /= 0
    with pytest.raises(ValueError):
        a += cls(2)
    assert a == example(cls)


# ---- evaluation, conversions -----------------------------------------------------------------


def poly_value(p, values, ising):
    total = 0
    for key, coef in p.asdict().items():
        prod = 1
        for i in key:
            prod *= values[i]
        total += coef * prod
    return total


@by_name()
def test_evaluate_agrees_with_the_polynomial(cls):
    rng = random.Random(11)
    n = 6
    ising = cls in ISING
    for _ in range(5):
        m = cls(n)
        for i in range(n):
            for j in range(i, n):
                m[i, j] = rng.randint(-5, 5)
        p = m.to_Poly()
        assert type(p) is POLY_OF[cls]
        for _ in range(10):
            values = [rng.choice((-1, 1)) if ising else rng.randint(0, 1) for _ in range(n)]
            expected = poly_value(p, values, ising)
            assert m.evaluate(values) == expected
            assert m.evaluate(np.array(values, dtype=np.int64)) == expected
            assert m.evaluate([float(v) for v in values]) == expected
            assert type(m.evaluate(values)) is (int if cls in INT else float)


@by_name()
def test_evaluate_requires_one_value_per_variable(cls):
    m = example(cls)
    for values in ([1, 1], [1, 1, 1, 1], []):
        with pytest.raises(ValueError, match="matrix size is not the same"):
            m.evaluate(values)
    with pytest.raises(RuntimeError, match="Number of dimensions must be one"):
        m.evaluate(np.zeros((3, 3)))
    assert m.evaluate(np.array([1, 9, 0, 9, 1, 9])[::2]) == m.evaluate([1, 0, 1])


# Values that float16, float32 and Python floats hold exactly: a quarter, the
# float16 nearest 0.1 (0.0999755859375), a negative one, a subnormal, and one
# that the 8-bit integers do not hold; and whole values for the integer forms.
HALVES = [4.25, float(np.float16(0.1)), -1.5, 2.0**-24, 300.0]
WHOLE = [4.0, -3.0, 300.0, 0.0, 2000.0]


def deep(f, v):
    return [deep(f, x) for x in v] if isinstance(v, list) else f(v)


def tuples(v):
    return tuple(map(tuples, v)) if isinstance(v, list) else v


def array(dtype):
    return lambda v: np.array(v, dtype=dtype)


def items(f):
    return lambda v: deep(f, v)


# Every form in which a number can come, each read by the value it holds.
REAL_FORMS = {
    "tuple": tuples,
    "float16": array(np.float16), ">f2": array(">f2"), "float32": array(np.float32), ">f4": array(">f4"),
    ">f8": array(">f8"), "long double": array(np.longdouble), "objects": array(object),
    "float32 items": items(np.float32), "float16 items": items(np.float16),
    "long double items": items(np.longdouble), "0-d array items": items(np.array),
    "Fraction items": items(Fraction), "Decimal items": items(Decimal),
}
INTEGER_FORMS = {
    ">i2": array(">i2"), ">i4": array(">i4"), ">i8": array(">i8"), "int64 items": items(lambda x: np.int64(x)),
    "int items": items(int), "objects of ints": lambda v: np.array(deep(int, v), dtype=object),
}


def full(cls, n):
    m = cls(n)
    for i in range(n):
        for j in range(i, n):
            m[i, j] = i + 2 * j + 1
    return m


@by_name()
@pytest.mark.parametrize("values, forms", [(HALVES, REAL_FORMS), (WHOLE, {**REAL_FORMS, **INTEGER_FORMS})],
                         ids=["fractions", "whole"])
@pytest.mark.parametrize("form", [
    lambda cls, v, w: full(cls, 5).evaluate(v(w)),
    lambda cls, v, w: full(cls, 5).evaluate(v(w)[::-1]),
    lambda cls, v, w: cells(cls(2, v(w[:4]))),
    lambda cls, v, w: cells(cls(2, v(w[:3]))),
    lambda cls, v, w: cells(cls(v([w[:2], w[2:4]]))),
    lambda cls, v, w: cls([w[:2], [0, w[2]]]) == v([w[:2], [0, w[2]]]),
    lambda cls, v, w: cls(2) == v([[0.0, 0.0], [w[3], 0.0]]),
    lambda cls, v, w: cls([[w[1]]]) == v([[w[1]]]),
], ids=["evaluate", "evaluate reversed", "full layout", "packed layout", "rows", "==", "== below",
        "== one cell"])
def test_numbers_are_read_by_their_values(cls, values, forms, form):
    # As a list of the same Python floats is read; the integer classes
    # truncate them as they truncate those.
    expected = form(cls, lambda v: v, values)
    got = {name: form(cls, make, values) for name, make in forms.items()}
    assert got == dict.fromkeys(forms, expected)


@pytest.mark.parametrize("make", [array(">f4"), array(">f2"), array(np.float16), array(np.longdouble),
                                  items(np.float32), items(np.float16), items(Fraction), items(Decimal)],
                         ids=[">f4", ">f2", "float16", "long double", "float32 items", "float16 items",
                              "Fraction items", "Decimal items"])
def test_evaluate_reads_exact_values(make):
    assert ts.BinaryMatrix([[1]]).evaluate(make([4.25])) == 4.25 * 4.25
    assert ts.BinaryIntMatrix([[1]]).evaluate(make([300.5])) == 300 * 300
    m = example(ts.BinaryIntMatrix)
    assert m.evaluate(make([300.0, 1.0, 2.0])) == m.evaluate([300, 1, 2]) == 300 * 1 + 2 * 600 + 3 * 2


def describe(item):
    cls = type(item)
    name = cls.__name__ if cls.__module__ == "builtins" else f"{cls.__module__}.{cls.__name__}"
    return f"evaluate takes real numbers, not {item!r} ({name})"


@by_name()
@pytest.mark.parametrize("operand, item", [
    (["1", "0", "1"], "1"),
    ((1, None, 3), None),
    ([b"1"] * 3, b"1"),
    ([1, 0, 1j], 1j),
    ([np.datetime64("2020-01-01")] * 3, np.datetime64("2020-01-01")),
    ([np.timedelta64(1, "D")] * 3, np.timedelta64(1, "D")),
    ([np.complex128(1)] * 3, np.complex128(1)),
    (np.array(["1", "0", "1"]), np.str_("1")),
    (np.array([b"1"] * 3), np.bytes_(b"1")),
    (np.array(["2020-01-01"] * 3, dtype="datetime64[D]"), np.datetime64("2020-01-01")),
    (np.array([1, 0, 1], dtype=complex), np.complex128(1)),
    (np.array([1, "0", 1], dtype=object), "0"),
    ("101", "101"),
], ids=repr)
def test_evaluate_refuses_what_is_no_number(cls, operand, item):
    with pytest.raises(TypeError) as raised:
        example(cls).evaluate(operand)
    assert str(raised.value) == describe(item)


def test_evaluate_names_the_item_it_refuses():
    with pytest.raises(TypeError, match=r"^evaluate takes real numbers, not '1' \(str\)$"):
        example(ts.BinaryMatrix).evaluate(["1", "0", "1"])
    with pytest.raises(TypeError, match=r"^evaluate takes real numbers, not None \(NoneType\)$"):
        example(ts.BinaryMatrix).evaluate([1, None, 3])


@by_name()
@pytest.mark.parametrize("operand", [
    [[1, 0, 1]], [1, [0], 1], [np.array([1.0])] * 3, np.array([[1, 0, 1]], dtype=object),
    np.array([[True, False, True]]), 1, np.float16(1),
], ids=repr)
def test_evaluate_of_more_axes_is_refused(cls, operand):
    with pytest.raises(RuntimeError, match="^Number of dimensions must be one$"):
        example(cls).evaluate(operand)


@by_name()
def test_evaluate_converts_every_value_before_reading_the_matrix(cls):
    # Conversions that change the list being read, or the matrix: the list
    # is read as it was, the matrix as it is once every value is converted.
    m = full(cls, 3)
    values = [1.0, None, 1.0]

    class Clearing:
        def __float__(self):
            values.clear()
            return 1.0

    class Shrinking:
        def __float__(self):
            m.resize(1)
            return 1.0

    values[1] = Clearing()
    assert m.evaluate(values) == m.evaluate([1.0, 1.0, 1.0])
    with pytest.raises(ValueError, match="^matrix size is not the same$"):
        m.evaluate((1.0, Shrinking(), 1.0))
    assert m.size() == 1


def test_worked_conversions():
    j, c = example(ts.BinaryMatrix).to_IsingMatrix()
    assert j == [[0.75, 0.25, 0.5], [0, 1, 0.75], [0, 0, 1.25]] and c == 1.5
    j, c = example(ts.BinaryIntMatrix).to_IsingMatrix()
    assert type(j) is ts.IsingIntMatrix and j == ts.IsingIntMatrix(3) and c == 0
    j, c = ts.BinaryIntMatrix([[-3, -5], [0, 7]]).to_IsingMatrix(False)
    assert j == [[2, -1], [0, -2]] and c == 1
    q, c = example(ts.IsingMatrix).to_BinaryMatrix()
    assert q == [[-6, 4, 8], [0, -8, 12], [0, 0, -10]] and c == 6.0
    q, c = ts.IsingIntMatrix([[1]]).to_BinaryMatrix(ascending=False)
    assert q == [[-2]] and c == 1
    for m, method in ((ts.BinaryMatrix(2), "to_BinaryMatrix"), (ts.IsingIntMatrix(2), "to_IsingMatrix")):
        same, zero = getattr(m, method)(False)
        assert same is m and zero == 0


@pytest.mark.parametrize("cls", [ts.BinaryMatrix, ts.BinaryIntMatrix], ids=lambda c: c.__name__)
@pytest.mark.parametrize("ascending", [True, False])
def test_binary_ising_round_trip(cls, ascending):
    rng = random.Random(3)
    n = 5
    m = cls(n)
    for i in range(n):
        for j in range(i, n):
            m[i, j] = 4 * rng.randint(-3, 3)  # exact in integers too
    j, c = m.to_IsingMatrix(ascending)
    back, c2 = j.to_BinaryMatrix(ascending)
    assert type(back) is cls
    for bits in itertools.product((0, 1), repeat=n):
        spins = [(2 * b - 1) if ascending else (1 - 2 * b) for b in bits]
        assert j.evaluate(spins) + c == m.evaluate(list(bits))
        assert back.evaluate(list(bits)) + c2 + c == m.evaluate(list(bits))


@pytest.mark.parametrize("poly_cls, matrix_cls", list(zip(POLY_OF.values(), POLY_OF.keys())),
                         ids=lambda c: c.__name__)
def test_convert_to_matrix(poly_cls, matrix_cls):
    p = poly_cls(((0, 3), 2), (1, -1), 4)
    for m, c in (ts.convert_to_matrix(p), p.to_Matrix()):
        assert type(m) is matrix_cls and m.size() == 4
        assert cells(m)[0, 3] == 2 and cells(m)[1, 1] == -1 and c == 4
        assert m.to_Poly() + c == p
    m, c = ts.convert_to_matrix(p, size=6)
    assert m.size() == 6
    assert ts.convert_to_matrix(poly_cls(5), 0)[0].size() == 0
    with pytest.raises(IndexError, match="bad index"):
        ts.convert_to_matrix(p, 3)
    with pytest.raises(ValueError, match="argument poly must be quadratic equation"):
        ts.convert_to_matrix(poly_cls(((0, 1, 2), 1)))
    with pytest.raises(TypeError):
        ts.convert_to_matrix(p, None)


def test_docstrings():
    assert ts.BinaryMatrix.__init__.__doc__.startswith("__init__(size)\nReturns a zero-matirx")
    assert ts.IsingIntMatrix.evaluate.__doc__.startswith("evaluate(self , object)")
    assert ts.IsingIntMatrix.evaluate.__doc__.rstrip().endswith("    3")
    assert ts.BinaryMatrix.evaluate.__doc__.rstrip().endswith("    3.0")
    assert "    q_0 q_1 + 2.000000 q_0 q_2 + 3.000000 q_1 q_2" in ts.BinaryMatrix.to_Poly.__doc__
    assert ts.BinaryMatrix.resize.__doc__.startswith("resize(self: tessary.BinaryMatrix, size: ")
    assert ts.convert_to_matrix.__doc__.startswith("convert_to_matrix(poly, size = None)")
    assert ts.IsingMatrix.__doc__.startswith(
        "Upper triangular matrix representation of the Ising model with real coefficients.")


@pytest.mark.parametrize("name, expected", [
    ("to_IsingMatrix", "to_IsingMatrix(self: tessary.BinaryMatrix, ascending: bool = True)"
                       " -> Tuple[tessary.IsingMatrix, float]"),
    ("to_BinaryMatrix", "to_BinaryMatrix(self: tessary.BinaryMatrix, ascending: bool = True)"
                        " -> Tuple[tessary.BinaryMatrix, float]"),
    ("__iadd__", "__iadd__(self: tessary.BinaryMatrix, arg0: tessary.BinaryIntMatrix)"
                 " -> tessary.BinaryMatrix"),
    ("__imul__", "__imul__(self: tessary.BinaryMatrix, arg0: float) -> tessary.BinaryMatrix"),
])
def test_signatures_name_the_classes(name, expected):
    assert expected in getattr(ts.BinaryMatrix, name).__doc__


def test_ising_int_matrix_refuses_none_with_an_empty_message():
    with pytest.raises(RuntimeError) as info:
        ts.IsingIntMatrix(None)
    assert str(info.value) == ""
