"""What the four array families do differently: integer coefficients (exact
numbers, integer division, 32-bit overflow, int32 results), spins (s * s = 1,
no logical operators) and the letter; and differential checks of each family
against BinaryPolyArray on data where they must agree. The shared behaviour is
in test_array.py."""

import math

import numpy as np
import pytest

import tessary
from families import BINARY, BINARY_INT, FAMILIES, ISING, ISING_INT, at_level

INTEGER = [BINARY_INT, ISING_INT]
REAL = [BINARY, ISING]
LEVELS = [0, 1, 2, 3]
BIG = 2**31


def texts(obj):
    return [str(p) for p in np.asarray(obj.tolist(), dtype=object).ravel()]


@pytest.fixture(params=LEVELS, ids=lambda level: f"level{level}")
def level(request):
    return request.param


# ---- numbers given to integer-coefficient arrays -----------------------------------------

OPERATIONS = {
    "add": lambda a, x: a + x,
    "radd": lambda a, x: x + a,
    "sub": lambda a, x: a - x,
    "mul": lambda a, x: a * x,
    "eq": lambda a, x: a == x,
    "iadd": lambda a, x: a.__iadd__(x),
    "imul": lambda a, x: a.__imul__(x),
    "fill": lambda a, x: a.fill(x),
    "setitem": lambda a, x: a.__setitem__(0, x),
    "setitem_all": lambda a, x: a.__setitem__(slice(None), x),
    "list": lambda a, x: type(a.copy())([1, x]),
    "numpy": lambda a, x: type(a.copy())(np.array([1, x])),
    "list_operand": lambda a, x: a + [x, 1],
}


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
@pytest.mark.parametrize("operation", OPERATIONS.values(), ids=OPERATIONS.keys())
@pytest.mark.parametrize(
    "number, error, message",
    [
        (2.9, ValueError, "2.9"),
        (-0.5, ValueError, "-0.5"),
        (math.nan, ValueError, "nan"),
        (math.inf, ValueError, "inf"),
        (3e9, OverflowError, None),
    ],
)
def test_integer_arrays_refuse_inexact_numbers(fam, level, operation, number, error, message):
    a = at_level(fam.variables(2), level)
    before = texts(a)
    with pytest.raises(error, match=message):
        operation(a, number)
    assert texts(a) == before


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
@pytest.mark.parametrize("operation", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_integer_arrays_take_integral_floats(fam, operation):
    a, b = fam.variables(2), fam.variables(2)
    assert _as_text(operation(a, 2.0)) == _as_text(operation(b, 2))
    assert texts(a) == texts(b)


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
@pytest.mark.parametrize(
    "source",
    [[BIG], np.array([BIG], dtype=np.int64), np.array([BIG], dtype=np.uint32), np.array([2**32 + 5])],
    ids=["list", "int64", "uint32", "wrapping"],
)
def test_integer_arrays_never_wrap_input(fam, source):
    with pytest.raises(OverflowError):
        fam.array(source)


@pytest.mark.parametrize("fam", REAL, ids=repr)
def test_real_arrays_keep_fractions(fam):
    a = fam.array([2.9, np.nan])
    assert texts(a)[0] == "2.9"
    assert texts(a + 0.5)[0] == "3.4"


# ---- division ---------------------------------------------------------------------------------


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
def test_integer_division(fam, level):
    x = fam.poly
    a = at_level(fam.array([[7, -7, 3], [8, 1, -1]]), level)
    expected = [[3, -3, 1], [4, 0, 0]]
    for result in (a // 2, a / 2, a / 2.0, a // [2], a / [[2]]):
        assert type(result) is fam.array
        assert result.numpy().tolist() == expected
    assert (a / 2.5).numpy().tolist() == [[2, -2, 1], [3, 0, 0]]
    assert (a // -2).numpy().tolist() == [[-3, 3, -1], [-4, 0, 0]]
    assert (a / math.inf).numpy().tolist() == [[0] * 3] * 2
    assert (a // [1, 2, 3]).numpy().tolist() == [[7, -3, 1], [8, 0, 0]]
    with pytest.raises(ValueError, match="^Cannot cast an element of list to int: 2.0$"):
        a / [2.0]
    for bad in (2.5, BIG):
        with pytest.raises(TypeError):
            a // bad
    with pytest.raises(TypeError):
        2 / a
    alias = a
    a //= 1
    a /= 1.0
    assert a is alias
    assert x(1) // 1 == x(1)


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
@pytest.mark.parametrize(
    "operation, error",
    [
        (lambda a: a // 0, ZeroDivisionError),
        (lambda a: a / 0, ZeroDivisionError),
        (lambda a: a / 0.0, ZeroDivisionError),
        (lambda a: a // [1, 0], ZeroDivisionError),
        (lambda a: a.__ifloordiv__(0), ZeroDivisionError),
        (lambda a: a.__itruediv__([1, 0]), ZeroDivisionError),
        (lambda a: a.__ifloordiv__(-1), OverflowError),
        (lambda a: a // -1, OverflowError),
        (lambda a: a.__itruediv__(0.5), OverflowError),
        (lambda a: a.__iadd__(2**31 - 1), OverflowError),
        (lambda a: a.__isub__([1, 2]), OverflowError),
        (lambda a: a.__imul__(2), OverflowError),
        (lambda a: a.__ipow__(2), OverflowError),
        (lambda a: a.sum(), OverflowError),
    ],
)
def test_integer_arrays_raise_instead_of_wrapping(fam, level, operation, error):
    # The overflowing element is the last one: nothing may change before it.
    a = at_level(fam.array([[3, -(2**31) + 1], [1, -(2**31)]]), level)
    before = texts(a)
    with pytest.raises(error):
        operation(a)
    assert texts(a) == before


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
def test_integer_decode_and_numpy_never_wrap(fam):
    x = fam.variables(2)
    a = fam.array([x[0] * (2**30), x[1] * (2**30)])
    assert a.decode({0: 1, 1: -1}).tolist() == [2**30, -(2**30)]
    with pytest.raises(OverflowError):
        fam.array([a.sum()]).decode({0: 1, 1: 1})
    with pytest.raises(OverflowError):
        a.decode({0: 2, 1: 0})


@pytest.mark.parametrize("fam", REAL, ids=repr)
def test_real_floor_division_is_refused(fam, level):
    a = at_level(fam.variables(2), level)
    for operand in (2, [1]):
        with pytest.raises(RuntimeError, match="^not implemented$"):
            a // operand


# ---- numbers out of arrays ----------------------------------------------------------------------


@pytest.mark.parametrize("fam", FAMILIES, ids=repr)
def test_number_types_follow_the_coefficients(fam, level):
    a = at_level(fam.array([[3, -2], [0, 5]]), level)
    dtype = np.int32 if fam.integer else np.float64
    assert a.numpy().dtype == dtype and a.numpy().tolist() == [[3, -2], [0, 5]]
    x = fam.variables(2)
    b = at_level(fam.array([[3 * x[0] + 1, x[1]]]), level)
    for decoded in (b.decode({0: 1, 1: 1}), b.decode([1, 1]), tessary.decode_solution(b, {0: 1, 1: 1})):
        assert decoded.dtype == dtype and decoded.tolist() == [[4, 1]]
    assert int(at_level(fam.array([[2**31 - 1]]), level)) == 2**31 - 1


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
def test_integer_equality_is_exact(fam):
    a = fam.array([1, 2])
    assert (a == [1, 2]).all() and (a == 1).tolist() == [True, False]


# ---- spins and binaries ----------------------------------------------------------------------------


@pytest.mark.parametrize("fam", FAMILIES, ids=repr)
def test_algebra_and_letter(fam, level):
    a = at_level(fam.variables(2), level)
    assert texts(a) == [f"{fam.letter}_0", f"{fam.letter}_1"]
    assert texts(a * a) == (["1", "1"] if not fam.binary else texts(a))


LOGICAL = {
    "and": lambda a: a & a, "or": lambda a: a | True, "xor": lambda a: 1 ^ a, "invert": lambda a: ~a,
    "iand": lambda a: a.__iand__(a), "ior": lambda a: a.__ior__(True), "ixor": lambda a: a.__ixor__(False),
}


@pytest.mark.parametrize("fam", FAMILIES, ids=repr)
@pytest.mark.parametrize("operation", LOGICAL.values(), ids=LOGICAL.keys())
def test_logical_operators_only_for_binaries(fam, level, operation):
    a = at_level(fam.variables(2), level)
    if fam.binary:
        assert type(operation(a)) in fam.classes.values()
    else:
        with pytest.raises((TypeError, AttributeError)):
            operation(a)


@pytest.mark.parametrize("fam", FAMILIES, ids=repr)
@pytest.mark.parametrize("name", ["union", "intersection", "symmetric_difference"])
def test_logical_set_functions_only_for_binaries(fam, level, name):
    a = at_level(fam.variables(2), level)
    if fam.binary:
        assert str(getattr(tessary, name)(a)) == str(getattr(tessary, name)(list(fam.variables(2))))
    else:
        with pytest.raises(TypeError):
            getattr(tessary, name)(a)


EMPTY_FOLDS = {"sum_poly": "0", "pair_sum": "0", "product": "1", "union": "0", "intersection": "1",
               "symmetric_difference": "0"}


@pytest.mark.parametrize("fam", FAMILIES, ids=repr)
@pytest.mark.parametrize("shape", [(0,), (0, 3), (2, 0)])
@pytest.mark.parametrize("name, expected", EMPTY_FOLDS.items(), ids=EMPTY_FOLDS.keys())
def test_set_functions_over_empty_arrays_keep_the_family(fam, level, shape, name, expected):
    # An empty array is also an empty sequence; the list forms must not take it.
    function = getattr(tessary, name)
    empty = at_level(fam.array(shape), level)
    if fam.binary or name in ("sum_poly", "pair_sum", "product"):
        result = function(empty)
        assert type(result) is fam.poly and str(result) == expected
        return
    with pytest.raises(TypeError) as refused_empty:
        function(empty)
    with pytest.raises(TypeError) as refused_full:
        function(at_level(fam.variables(2, 3), level))
    assert str(refused_empty.value).split("Invoked with")[0] == str(refused_full.value).split("Invoked with")[0]


def test_ising_arrays_convert_to_binaries_and_back(level):
    s = ISING.variables(2, 2)
    a = at_level(ISING.array([[s[0, 0] * s[0, 1] - 2 * s[1, 0], 3.5], [s[1, 1], s[0, 0] + 1]]), level)
    for element in np.asarray(a.tolist(), dtype=object).ravel():
        assert element.to_Binary().to_Ising() == element


# ---- differential checks against BinaryPolyArray ---------------------------------------------


DIFFERENTIAL = {
    "add": lambda a, b: a + b,
    "sub_scalar": lambda a, b: 3 - a,
    "mul": lambda a, b: a * b,
    "mul_scalar": lambda a, b: a * -4,
    "pow": lambda a, b: a**2,
    "neg": lambda a, b: -a,
    "sum": lambda a, b: a.sum(),
    "sum_axis": lambda a, b: a.sum(0),
    "roll": lambda a, b: a.roll(-1, -1),
    "einsum": lambda a, b: tessary.einsum("ij,ij->i", a, b),
    "pair_sum": lambda a, b: tessary.pair_sum(a),
    "product": lambda a, b: tessary.product(a),
    "union": lambda a, b: tessary.union(a),
    "xor": lambda a, b: a ^ b,
    "div_exact": lambda a, b: (a * 6) // 3 if type(a).__name__.startswith("BinaryInt") else (a * 6) / 3,
    "decode": lambda a, b: a.decode({0: 1, 2: 1, 5: 0}),
    "eq": lambda a, b: a == b,
}


def _as_text(result):
    if isinstance(result, np.ndarray):
        return result.tolist()
    if hasattr(result, "tolist"):
        return texts(result)
    return str(result)


@pytest.mark.parametrize("operation", DIFFERENTIAL.values(), ids=DIFFERENTIAL.keys())
def test_binary_int_agrees_with_binary_on_integer_data(level, operation):
    def data(fam):
        x = fam.variables(6)
        return fam.array([[2 * x[0] - x[1], x[2] + 3], [x[3] * x[4], -x[5]]]), fam.array([[x[1], 2], [x[0], x[3] - 1]])

    results = []
    for fam in (BINARY, BINARY_INT):
        a, b = data(fam)
        results.append(_as_text(operation(at_level(a, level), b)))
    assert results[0] == results[1]


@pytest.mark.parametrize("fam", FAMILIES, ids=repr)
def test_einsum_on_constants_matches_numpy(fam):
    rng = np.random.default_rng(5)
    left, right = rng.integers(-4, 5, (3, 4)), rng.integers(-4, 5, (4, 2))
    result = tessary.einsum("ij,jk->ik", fam.array(left), fam.array(right))
    assert type(result) is fam.array
    assert result.numpy().tolist() == np.einsum("ij,jk->ik", left, right).tolist()


# ---- entry points ----------------------------------------------------------------------------------


@pytest.mark.parametrize("fam", FAMILIES, ids=repr)
def test_generators_and_gen_symbols_make_arrays(fam):
    a = tessary.gen_symbols(fam.poly, 2, 3)
    assert type(a) is fam.array and a.shape == (2, 3)
    b = fam.generator(4).array((2,))
    assert type(b) is fam.array and texts(b) == [f"{fam.letter}_4", f"{fam.letter}_5"]
    assert fam.variables(3)[tessary.newaxis, :].shape == (1, 3)
    assert type(tessary.einsum("i->", fam.variables(3))) is fam.poly


def test_operand_of_another_family_goes_to_the_iterable_form():
    with pytest.raises(ValueError, match="Cannot cast an element of list to Poly"):
        BINARY_INT.variables(2) + BINARY.variables(2)
    with pytest.raises(ValueError, match="Cannot cast an element of list to Poly"):
        tessary.einsum("i,i->", ISING.variables(2), BINARY.array([1, 2]).tolist())
