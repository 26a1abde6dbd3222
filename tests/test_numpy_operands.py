"""NumPy scalars as operands of the polynomial classes: an integral NumPy
scalar is, for the integer classes, the Python int of its value: exact where
the int fits, refused as the int is where it does not, never rounded through
a float."""

import operator

import pytest

import tessary as ts

np = pytest.importorskip("numpy")

INT_CLASSES = [ts.BinaryIntPoly, ts.IsingIntPoly]
REAL_CLASSES = [ts.BinaryPoly, ts.IsingPoly]

NUMPY_INTEGERS = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64]
# Inside the 32-bit range (its ends too), then outside it; each with every
# NumPy type that holds it.
INSIDE = [3, -7, 2**31 - 10, -(2**31) + 10, 2**31 - 1, -(2**31)]
OUTSIDE = [2**31, -(2**31) - 1, 2**53 + 1, -(2**53) - 1, 2**63 - 1, 2**64 - 1]


def scalars(values):
    out = []
    for value in values:
        for dtype in NUMPY_INTEGERS:
            info = np.iinfo(dtype)
            if info.min <= value <= info.max:
                out.append(dtype(value))
    return out


def by_name(classes):
    return pytest.mark.parametrize("cls", classes, ids=lambda c: c.__name__)


# Every way in which an integer polynomial takes an int: the operators on
# either side and in place, the term and dict operands, and the methods.
FORMS = {
    "+": operator.add,
    "radd": lambda p, v: v + p,
    "-": operator.sub,
    "rsub": lambda p, v: v - p,
    "*": operator.mul,
    "rmul": lambda p, v: v * p,
    "+=": operator.iadd,
    "-=": operator.isub,
    "*=": operator.imul,
    "/": operator.truediv,
    "/=": operator.itruediv,
    "//": operator.floordiv,
    "//=": operator.ifloordiv,
    "**": operator.pow,
    "**=": operator.ipow,
    "==": operator.eq,
    "!=": operator.ne,
    "req": lambda p, v: v == p,
    "term": lambda p, v: p + [v],
    "indexed term": lambda p, v: p * [0, v],
    "dict": lambda p, v: p - {(0, 1): v, (): 2},
    "rdict": lambda p, v: {(0,): v} + p,
    "constructor": lambda p, v: type(p)(((1,), v), 4),
    "decode default": lambda p, v: p.decode({0: 1}, v),
    "replace": lambda p, v: p.replace({1: v}),
}
LOGICAL_FORMS = {
    "&": operator.and_,
    "rand": lambda p, v: v & p,
    "|": operator.or_,
    "ror": lambda p, v: v | p,
    "^": operator.xor,
    "rxor": lambda p, v: v ^ p,
    "&=": operator.iand,
    "|=": operator.ior,
    "^=": operator.ixor,
}
CASES = [(cls, form) for cls in INT_CLASSES for form in FORMS] + [
    (ts.BinaryIntPoly, form) for form in LOGICAL_FORMS
]


def outcome(form, p, value):
    """What form(p, value) gives: ("value", result, is p) or ("error", type,
    message), and p's terms afterwards."""
    try:
        result = form(p, value)
    except Exception as e:  # noqa: BLE001 - the outcome is compared
        return ("error", type(e), str(e)), p.asdict()
    if isinstance(result, (ts.BinaryIntPoly, ts.IsingIntPoly, ts.BinaryPoly, ts.IsingPoly)):
        shown = (type(result), result.asdict(), str(result))
    else:
        shown = (type(result), result)
    return ("value", shown, result is p), p.asdict()


@pytest.mark.parametrize("cls, name", CASES, ids=[f"{c.__name__}-{n}" for c, n in CASES])
def test_numpy_integer_is_the_int_of_its_value(cls, name):
    form = {**FORMS, **LOGICAL_FORMS}[name]
    polynomial = cls((0, 3), ((0, 1), -2), 5)
    for scalar in scalars(INSIDE + OUTSIDE):
        number = int(scalar)
        if name in ("**", "**=") and 64 < number <= 2**31 - 1:
            continue  # a power that is refused for neither, and takes ages
        expected, left_after_int = outcome(form, cls(polynomial), number)
        got, left_after_scalar = outcome(form, cls(polynomial), scalar)
        where = f"{name} {type(scalar).__name__}({number})"
        if expected[0] == "error" and expected[1] is TypeError:
            # Python's own refusal names the operand's type (or comes from
            # NumPy's reflected method, which hands the int back); only the
            # kind of error is the polynomial's.
            assert got[:2] == expected[:2], where
        else:
            assert got == expected, where
        assert left_after_scalar == left_after_int, where
        if got[0] == "value" and name in ("+", "radd", "-", "rsub", "*", "rmul", "+=", "-=", "*="):
            assert got[1][0] is cls, where


@by_name(INT_CLASSES)
@pytest.mark.parametrize("scalar", scalars([2**31, 2**53 + 1, 2**64 - 1]), ids=repr)
def test_numpy_integer_outside_int32_is_refused(cls, scalar):
    # The operand that once came back as a real polynomial, rounded.
    p = cls((0, 3))
    for form in (operator.add, operator.mul, operator.iadd, lambda p, v: v - p, lambda p, v: p + [0, v]):
        with pytest.raises(RuntimeError, match="^Unable to cast Python object to Poly term$"):
            form(p, scalar)
    assert p.asdict() == {(0,): 3}


@by_name(INT_CLASSES)
@pytest.mark.parametrize(
    "form",
    [operator.add, operator.iadd, lambda p, v: p + [0, v], lambda p, v: p + {(0,): v}],
    ids=["+", "+=", "term", "dict"],
)
def test_numpy_floats_stay_real(cls, form):
    real = {ts.BinaryIntPoly: ts.BinaryPoly, ts.IsingIntPoly: ts.IsingPoly}[cls]
    for value in (np.float64(2.0), np.float32(2.0), np.float16(2.0)):
        assert type(form(cls((0, 1)), value)) is real


@by_name(REAL_CLASSES)
@pytest.mark.parametrize(
    "form", [operator.add, lambda p, v: v + p, operator.iadd, lambda p, v: p + [v], lambda p, v: p + {(): v}],
    ids=["+", "radd", "+=", "term", "dict"],
)
def test_real_classes_read_numpy_integers_as_numbers(cls, form):
    # Unlike an int outside the 32-bit range, which the term conversion
    # refuses, a NumPy integer is a number to a real polynomial.
    for scalar in (np.int64(-(2**40)), np.uint64(2**64 - 1)):
        r = form(cls((0, 1)), scalar)
        assert type(r) is cls and r.asdict() == {(0,): 1.0, (): float(scalar)}
    r = form(cls((0, 1)), np.int32(3))
    assert type(r) is cls and r.asdict() == {(0,): 1.0, (): 3.0}
