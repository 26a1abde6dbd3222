"""Integer arguments (indices, variable numbers and values, sizes, integer
operands) take NumPy integers as the ints they are, and never truncate a real
number: a NumPy float, a Decimal, a Fraction or a 0-d float array is taken
as its float64 twin is (which, being a Python float, is refused as 1.5 is
wherever an integer is read)."""

import operator
import re
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import tessary as ts


def poly():
    return ts.BinaryPoly({(0, 1): 2.0, (1,): 1.0})


def int_poly():
    return ts.BinaryIntPoly({(0,): 3, (): 1})


def constraint():
    return ts.constraint.equal_to(poly(), 1)


def assigned(target, key, value):
    target[key] = value
    return target


# Every place that reads an integer from an argument, with the value `v`.
ENTRY_POINTS = {
    "array index": lambda v: ts.gen_symbols(ts.BinaryPoly, 3)[v],
    "array index pair": lambda v: ts.gen_symbols(ts.BinaryPoly, 3, 3)[v, 0],
    "array key tuple": lambda v: ts.gen_symbols(ts.BinaryPoly, 3, 3)[0, v:],
    "array assignment key": lambda v: assigned(ts.gen_symbols(ts.BinaryPoly, 3), v, 1),
    "slice bound": lambda v: ts.gen_symbols(ts.BinaryPoly, 3)[v:],
    "matrix key": lambda v: ts.BinaryMatrix([[1.0, 2.0], [0.0, 3.0]])[v, 1],
    "matrix assignment key": lambda v: assigned(ts.BinaryMatrix(2), (v, 1), 2.0),
    "integer matrix cell": lambda v: assigned(ts.BinaryIntMatrix(2), (0, 0), v),
    "matrix size": lambda v: ts.BinaryMatrix(3).resize(v),
    "matrix size and list": lambda v: ts.BinaryMatrix(v, [1.0]),
    "convert_to_matrix size": lambda v: ts.convert_to_matrix(poly(), v),
    "matrix *=": lambda v: operator.imul(ts.BinaryMatrix([[2.0]]), v),
    "integer matrix //": lambda v: ts.BinaryIntMatrix([[3]]) // v,
    "dict term": lambda v: ts.BinaryIntPoly({(v,): 1}),
    "term list": lambda v: ts.BinaryIntPoly([[v], 1]),
    "term indices": lambda v: ts.BinaryIntPoly((v, 2, 1)),
    "integer coefficient": lambda v: ts.BinaryIntPoly(v),
    "term operand": lambda v: poly() + [v, 1.0],
    "dict operand": lambda v: poly() + {(v,): 1},
    "integer operand ==": lambda v: ts.BinaryIntPoly(1) == v,
    "power": lambda v: poly() ** v,
    "in-place power": lambda v: int_poly().__ipow__(v),
    "floor division": lambda v: int_poly() // v,
    "decode key": lambda v: poly().decode({v: 1}),
    "decode value": lambda v: poly().decode({0: v, 1: 1}),
    "decode list": lambda v: poly().decode([v, 1]),
    "decode default": lambda v: poly().decode({}, v),
    "replace": lambda v: poly().replace({v: 1}),
    "replace_all": lambda v: ts.replace_all(poly(), [v, 1]),
    "callable value": lambda v: poly().decode(lambda i: v),
    "change_variables dict": lambda v: poly().change_variables({0: v}),
    "change_variables list": lambda v: poly().change_variables([v, 5]),
    "change_variables callable": lambda v: poly().change_variables(lambda i: v),
    "array decode key": lambda v: ts.gen_symbols(ts.BinaryPoly, 2).decode({v: 1}),
    "decode_solution key": lambda v: ts.decode_solution({v: 1}),
    "symbol generator start": lambda v: ts.BinarySymbolGenerator(v).scalar(),
    "SymbolGenerator start": lambda v: ts.SymbolGenerator(ts.BinaryPoly, v).scalar(),
    "gen_symbols start": lambda v: ts.gen_symbols(ts.BinaryPoly, v, (2,)),
    "gen_symbols extent": lambda v: ts.gen_symbols(ts.BinaryPoly, v),
    "array extent": lambda v: ts.BinaryPolyArray((v,)),
    "sum_poly range": lambda v: ts.sum_poly(v, lambda i: ts.BinaryPoly((i,), 1.0)),
    "is_satisfied": lambda v: constraint().is_satisfied({0: v, 1: 1}),
    "constraint weight": lambda v: constraint() * v,
    "constraint list index": lambda v: (constraint() + constraint())[v],
    "check_constraints": lambda v: ts.BinaryQuadraticModel(poly(), constraint()).check_constraints({v: 1}),
}

# Each value with the Python value it must be taken as.
PAIRS = [
    (np.float32(1.5), np.float64(1.5)),
    (np.float16(1.5), np.float64(1.5)),
    (np.longdouble(1.5), np.float64(1.5)),
    (Fraction(3, 2), np.float64(1.5)),
    (Decimal("1.5"), np.float64(1.5)),
    (np.float32(1.0), np.float64(1.0)),
    (np.int64(1), 1),
    (np.uint8(1), 1),
]


def type_names(value):
    cls = type(value)
    return {cls.__name__, f"{cls.__module__}.{cls.__qualname__}"}


def outcome(call, value, named_as):
    # The result, or the exception's type and message, in which the value is
    # named as its twin would be and a type name of either (Python names a
    # NumPy float64 operand 'float') reads T.
    try:
        return repr(call(value))
    except Exception as e:  # noqa: BLE001 - every refusal is compared
        text = re.sub(" at 0x[0-9a-f]+", "", str(e))
        for mine, theirs in ((repr(value), repr(named_as)), (str(value), str(named_as))):
            text = text.replace(mine, theirs)
        for name in type_names(value) | type_names(named_as) | {"float"}:
            text = text.replace(f"'{name}'", "'T'")
        return f"{type(e).__name__}: {text}"


@pytest.mark.parametrize("call", ENTRY_POINTS.values(), ids=ENTRY_POINTS.keys())
@pytest.mark.parametrize("value, twin", PAIRS, ids=[f"{type(v).__name__}({v})" for v, _ in PAIRS])
def test_integer_arguments_read_numbers_as_what_they_are(call, value, twin):
    assert outcome(call, value, twin) == outcome(call, twin, twin)


@pytest.mark.parametrize("call", [ENTRY_POINTS[k] for k in ("array index", "matrix key", "dict term",
                                                            "decode key", "change_variables list")])
def test_a_fraction_is_refused_as_the_float_is(call):
    # Where an integer is read, np.float64 is a Python float: the refusal
    # is the one of 1.5 itself.
    assert outcome(call, np.float32(1.5), 1.5) == outcome(call, 1.5, 1.5)


def test_reals_reach_the_float_forms():
    # Once the integer form declines, the float form reads the value itself.
    m = ts.BinaryMatrix([[2.0]])
    m *= np.float32(1.5)
    assert m[0, 0] == 3.0
    assert (ts.BinaryPoly(1) == np.float32(1.5)) is False
    x = ts.gen_symbols(ts.BinaryPoly, 3)
    assert x[np.int64(2)] == x[np.array(2)] == x[2]


@pytest.mark.parametrize("call", [
    lambda v: ts.gen_symbols(ts.BinaryPoly, 3)[v],
    lambda v: ts.gen_symbols(ts.BinaryPoly, 3)[:v],
    lambda v: ts.BinaryMatrix(2)[v, 1],
    lambda v: ts.BinaryPoly((0, 1)).change_variables([5, v]),
], ids=["index", "slice", "matrix key", "change_variables"])
def test_arrays_of_no_axis_are_read_as_the_number_they_hold(call):
    assert outcome(call, np.array(1.5), np.float64(1.5)) == outcome(call, np.float64(1.5), np.float64(1.5))
    assert outcome(call, np.array(1), 1) == outcome(call, 1, 1)
