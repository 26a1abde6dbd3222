"""Whole numbers where the arrays and the constraint builders take a 32-bit
integer, and integer sums: a number of another type (NumPy scalar or array,
Decimal, Fraction) is taken when its value is whole and refused with
ValueError when it is not, never truncated (plain Python floats keep the
rules tested with the families); a sum of integer polynomials is refused
exactly when a total does not fit in 32 bits, whatever the order of its
items."""

import itertools
import random
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import tessary as ts
from tessary import constraint as cn
from families import BINARY_INT, FAMILIES, ISING_INT, at_level

INTEGER = [BINARY_INT, ISING_INT]
LEVELS = [0, 1, 2, 3]
INT_MIN, INT_MAX = -(2**31), 2**31 - 1


class Index:
    """An integer type of another library: only __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value})"


def texts(obj):
    if isinstance(obj, np.ndarray):
        return obj.tolist()
    if hasattr(obj, "tolist"):
        return [str(p) for p in np.asarray(obj.tolist(), dtype=object).ravel()]
    return str(obj)


@pytest.fixture(params=LEVELS, ids=lambda level: f"level{level}")
def level(request):
    return request.param


# ---- numbers of every type ----------------------------------------------------------------------

# (number, the int it stands for); fractional numbers stand for None.
WHOLE = [
    (np.float16(2), 2),
    (np.float32(2), 2),
    (np.float64(2), 2),
    (np.array(2.0, dtype=np.float32), 2),
    (Decimal("2"), 2),
    (Decimal("2.000"), 2),
    (Fraction(4, 2), 2),
    (2, 2),
    (np.int8(2), 2),
    (True, 1),
    (Index(2), 2),
]
FRACTIONAL = [
    np.float16(2.5),
    np.float32(2.5),
    np.float64(2.5),
    np.array(2.5, dtype=np.float32),
    np.float32(np.nan),
    np.float64(-np.inf),
    Decimal("2.5"),
    Decimal("2.0000000000000000000001"),  # 2.0 as a double: still not whole
    Decimal("NaN"),
    Fraction(5, 2),
]


def _array(fam, level):
    # Elements [4 x0, 7, -7, 5]: divisions, fills and rolls all show.
    x = fam.variables(1)[0]
    return at_level(fam.array([x * 4, fam.poly(7), fam.poly(-7), fam.poly(5)]), level)


def _variables(fam, level):
    return at_level(fam.variables(4), level)


def _in_place(name):
    def run(fam, level, v):
        a = _array(fam, level)
        assert getattr(a, name)(v) is a
        return a

    return run


def _fill(fam, level, v):
    a = _array(fam, level)
    a.fill(v)
    return a


# name -> run(fam, level, number): something that compares by texts().
PLACES = {
    "fill": _fill,
    "floordiv": lambda fam, level, v: _array(fam, level) // v,
    "ifloordiv": _in_place("__ifloordiv__"),
    "floordiv_list": lambda fam, level, v: _array(fam, level) // [v, 1, v, 1],
    "truediv_list": lambda fam, level, v: _array(fam, level) / [[v]],
    "itruediv_list": lambda fam, level, v: _in_place("__itruediv__")(fam, level, [v]),
    "roll": lambda fam, level, v: _array(fam, level).roll(v),
    "roll_axis": lambda fam, level, v: _array(fam, level).reshape(1, 1, 4).roll(1, v),
    "pow": lambda fam, level, v: _array(fam, level) ** v,
    "sum_axis": lambda fam, level, v: _array(fam, level).reshape(1, 1, 4).sum(v),
    "reshape": lambda fam, level, v: _array(fam, level).reshape(v, -1),
    "diagonal": lambda fam, level, v: _array(fam, level).reshape(2, 1, 2).diagonal(0, 0, v),
    "decode_default": lambda fam, level, v: _array(fam, level).decode({}, v),
    "decode_dict": lambda fam, level, v: _array(fam, level).decode({0: v}),
    "decode_list": lambda fam, level, v: _array(fam, level).decode([v, 1]),
    "decode_solution": lambda fam, level, v: ts.decode_solution(_array(fam, level), [v], default=v),
    "decode_solution_dict": lambda fam, level, v: ts.decode_solution({1: v}, default=v),
    "decode_solution_shape": lambda fam, level, v: ts.decode_solution({0: v}, (v,), v),
    "equal_to": lambda fam, level, v: cn.equal_to(_variables(fam, level), v),
    "less_equal": lambda fam, level, v: cn.less_equal(_variables(fam, level), v),
    "greater_equal": lambda fam, level, v: cn.greater_equal(_variables(fam, level), v),
    "clamp": lambda fam, level, v: cn.clamp(_variables(fam, level), v, 3),
    "penalty": lambda fam, level, v: cn.penalty(_variables(fam, level), le=v),
    "poly_equal_to": lambda fam, level, v: cn.equal_to(fam.poly((0, 2)), v),
    "poly_less_equal": lambda fam, level, v: cn.less_equal(fam.poly((0, 2)), v, method=ts.InequalityFormulation.Unary),
    "poly_clamp": lambda fam, level, v: cn.clamp(fam.poly((0, 2)), v, v),
    "poly_penalty": lambda fam, level, v: cn.penalty(fam.poly((0, 2)), eq=v),
}


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
@pytest.mark.parametrize("place", PLACES.values(), ids=PLACES.keys())
@pytest.mark.parametrize("number, value", WHOLE, ids=repr)
def test_whole_numbers_are_taken_exactly(fam, level, place, number, value):
    def outcome(v):
        try:
            return texts(place(fam, level, v))
        except ValueError as e:  # spins sum to 1 or to 2, never to both
            return str(e)

    assert outcome(number) == outcome(value)


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
@pytest.mark.parametrize("place", PLACES.values(), ids=PLACES.keys())
@pytest.mark.parametrize("number", FRACTIONAL, ids=repr)
def test_fractional_numbers_are_refused(fam, level, place, number):
    with pytest.raises(ValueError, match="integral number"):
        place(fam, level, number)


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
@pytest.mark.parametrize(
    "operation",
    [
        lambda a: a.fill(np.float32(2.5)),
        lambda a: a.__ifloordiv__(Decimal("1.5")),
        lambda a: a.__ifloordiv__(np.array([1, 2.5])),
        lambda a: a.__itruediv__([1, Fraction(1, 2)]),
    ],
)
def test_refused_numbers_change_nothing(fam, level, operation):
    a = _array(fam, level)
    before = texts(a)
    with pytest.raises(ValueError):
        operation(a)
    assert texts(a) == before


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
@pytest.mark.parametrize("dtype", [np.float16, np.float32, np.float64])
def test_numpy_divisors_are_read_exactly(fam, level, dtype):
    a = _array(fam, level)
    assert texts(a // np.array([2, 1, 2, 1], dtype=dtype)) == texts(a // [2, 1, 2, 1])
    assert texts(a / np.array([[2]], dtype=dtype)) == texts(a / 2)
    with pytest.raises(ValueError, match="integral number, not 2.5"):
        a // np.array([2.5, 1, 2, 1], dtype=dtype)


@pytest.mark.parametrize(
    "operation",
    [
        lambda a, v: a.roll(v),
        lambda a, v: a // v,
        lambda a, v: a.decode({}, v),
        lambda a, v: cn.equal_to(a, v),
        lambda a, v: cn.less_equal(BINARY_INT.poly((0, 1)), v),
    ],
)
@pytest.mark.parametrize("number", [np.float64(2.0**31), Decimal(2**40), Fraction(-(2**31) - 1)], ids=repr)
def test_whole_numbers_beyond_32_bits_match_no_overload(operation, number):
    # As an int of that size does: no overload takes it.
    a = BINARY_INT.variables(2)
    with pytest.raises(TypeError):
        operation(a, int(number))
    with pytest.raises(TypeError):
        operation(a, number)


@pytest.mark.parametrize("fam", [f for f in FAMILIES if not f.integer], ids=repr)
def test_real_arrays_keep_fractional_numbers(fam, level):
    a = at_level(fam.variables(2), level)
    a.fill(np.float32(2.5))
    assert texts(a) == ["2.5", "2.5"]
    a.fill(Decimal("-0.5"))
    assert texts(a) == ["-0.5", "-0.5"]
    assert str(cn.equal_to(fam.poly((0, 1.5)), np.float32(1.5))).endswith("== 1.5")
    # Whole-number places refuse a fraction for every family.
    with pytest.raises(ValueError, match="integral number"):
        a.roll(np.float32(0.5))


# ---- integer sums -------------------------------------------------------------------------------


def _coefficients(rng, n):
    """n int32 values near the limits or small, so that partial sums leave
    32 bits often and totals lie on either side of the limits."""
    pick = [
        lambda: INT_MAX - rng.randrange(3),
        lambda: INT_MIN + rng.randrange(3),
        lambda: rng.randrange(-3, 4),
        lambda: rng.randrange(INT_MIN, INT_MAX + 1),
    ]
    return [rng.choice(pick)() for _ in range(n)]


def _sums(fam, items):
    """Every integer sum of these polynomials, each a polynomial or an
    exception type."""
    array = fam.array(items)
    column = fam.array([[p] for p in items])
    forms = {
        "sum": lambda: array.sum(),
        "sum_axis": lambda: array.sum(0),
        "sum_view": lambda: at_level(array, 2).sum(),
        "sum_columns": lambda: column.sum(axis=(0,))[0],
        "sum_poly_array": lambda: ts.sum_poly(array),
        "sum_poly_view": lambda: ts.sum_poly(at_level(array, 3)),
        "sum_poly_list": lambda: ts.sum_poly(list(items)),
        "sum_poly_range": lambda: ts.sum_poly(len(items), lambda i: items[i]),
        "sum_poly_iterable": lambda: ts.sum_poly(range(len(items)), lambda i: items[i]),
        "einsum": lambda: ts.einsum("i->", array),
        "einsum_product": lambda: ts.einsum("i,i->", array, np.ones(len(items), dtype=np.int32)),
        "sum_poly_einsum": lambda: ts.sum_poly("ij->j", column)[0],
        "penalty": lambda: cn.penalty(array),
    }
    out = {}
    for name, form in forms.items():
        try:
            out[name] = str(form())
        except OverflowError:
            out[name] = OverflowError
    return out


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
@pytest.mark.parametrize("seed", range(40))
def test_integer_sums_refuse_exactly_the_totals_beyond_32_bits(fam, seed):
    rng = random.Random(seed)
    n = rng.randrange(2, 6)
    x = fam.variables(2)
    # Two monomials (a variable and the constant) with totals of their own.
    coefficients = [_coefficients(rng, n), _coefficients(rng, n)]
    items = [x[0] * a + b for a, b in zip(*coefficients)]
    totals = [sum(c) for c in coefficients]
    fits = all(INT_MIN <= t <= INT_MAX for t in totals)
    expected = str(x[0] * totals[0] + totals[1]) if fits else OverflowError
    for order in itertools.islice(itertools.permutations(items), 24):
        results = _sums(fam, list(order))
        penalty = results.pop("penalty")
        assert set(results.values()) == {expected}, (order, results)
        assert (penalty is OverflowError) == (expected is OverflowError)


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
def test_sums_through_the_limit_and_back(fam, level):
    for order in itertools.permutations([2**31 - 1, 1, -1]):
        a = at_level(fam.array(list(order)), level)
        assert a.sum() == fam.poly(2**31 - 1)
        assert ts.sum_poly(a) == fam.poly(2**31 - 1)
        assert str(cn.equal_to(a, 2**31 - 1)) == "2147483647 == 2147483647"
    with pytest.raises(OverflowError):
        at_level(fam.array([2**31 - 1, 1, -1, 1]), level).sum()


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
def test_pair_sums_check_only_the_total(fam):
    # Products kMax, 1, -1, kMax, -kMax, -1 of one spin or of constants.
    values = [1, 2**31 - 1, 1, -1]
    expected = fam.poly(2**31 - 2)
    assert ts.pair_sum(fam.array(values)) == expected
    assert ts.pair_sum(4, lambda i: fam.poly(values[i])) == expected
    assert ts.pair_sum(4, lambda i, j: fam.poly(values[i] * values[j])) == expected
    with pytest.raises(OverflowError):
        ts.pair_sum(fam.array([1, 2**31 - 1, 1]))


# ---- integer contractions ----------------------------------------------------------------------

M = INT_MAX


def _vanishing_pair(fam, x):
    """Two factors whose product is 0: 2 x (1 - x), or (2 + 2 s)(1 - s) for a spin."""
    return (2 * x, 1 - x) if fam.binary else (2 + 2 * x, 1 - x)


# Sums of products where a product leaves 32 bits: (form, expected total as
# a function of the variable x, or OverflowError). `at` shows an array at the
# level under test.
CONTRACTIONS = {
    "einsum": (lambda fam, at, x: ts.einsum("i,i->", at(fam.array([M, -M])), np.array([2, 1], np.int32)),
               lambda x: M),
    "einsum_beyond": (lambda fam, at, x: ts.einsum("i,i->", at(fam.array([M, M])), np.array([2, 1], np.int32)),
                      OverflowError),
    "einsum_rows": (lambda fam, at, x: ts.einsum("ij,j->i", at(fam.array([[M, -M], [1, 1]])), at(fam.array([2, 1]))),
                    lambda x: [M, 3]),
    "einsum_terms": (lambda fam, at, x: ts.einsum("i,i->", at(fam.array([M * x + 1, -M * x])), at(fam.array([x + 1] * 2))),
                     lambda x: x + 1),
    "einsum_three": (lambda fam, at, x: ts.einsum("i,i,i->", at(fam.array([M, M])), at(fam.array([M, M])),
                                                   at(fam.array([1, -1]))),
                     lambda x: 0),
    "einsum_beyond_64_bits": (lambda fam, at, x: ts.einsum("i,i,i->", *[at(fam.array([M, 1]))] * 2, at(fam.array([M, -1]))),
                              OverflowError),
    "pair_sum": (lambda fam, at, x: ts.pair_sum(at(fam.array([2**16, 2**16, -(2**15)]))), lambda x: 0),
    "pair_sum_beyond": (lambda fam, at, x: ts.pair_sum(at(fam.array([2**16, 2**16, 2**15]))), OverflowError),
    "pair_sum_range": (lambda fam, at, x: ts.pair_sum(3, lambda i: fam.poly([2**16, 2**16, -(2**15)][i])), lambda x: 0),
    "pair_sum_iterable": (lambda fam, at, x: ts.pair_sum([4, 5, 6], lambda i: fam.poly(2**16 if i < 6 else -(2**15))),
                          lambda x: 0),
    "product": (lambda fam, at, x: ts.product(at(fam.array([M, *_vanishing_pair(fam, x)]))), lambda x: 0),
    "product_range": (lambda fam, at, x: ts.product(3, lambda i: [M, *_vanishing_pair(fam, x)][i] * fam.poly(1)), lambda x: 0),
    "product_beyond": (lambda fam, at, x: ts.product(at(fam.array([M, 2, 1]))), OverflowError),
}


@pytest.mark.parametrize("fam", INTEGER, ids=repr)
@pytest.mark.parametrize("form, expected", CONTRACTIONS.values(), ids=CONTRACTIONS.keys())
def test_integer_contractions_check_only_the_totals(fam, level, form, expected):
    x = fam.variables(1)[0]
    at = lambda array: at_level(array, level)  # noqa: E731
    if expected is OverflowError:
        with pytest.raises(OverflowError, match="integer coefficient overflow"):
            form(fam, at, x)
        return
    total = expected(x)
    result = form(fam, at, x)
    if isinstance(total, list):
        assert type(result) is fam.array
        assert [str(e) for e in result.tolist()] == [str(fam.poly(t)) for t in total]
    else:
        assert type(result) is fam.poly and result == fam.poly(0) + total
