"""What differs between the polynomial classes: variable kinds, logical
operators, floor division, number slots and the conversions between kinds."""

import math
import operator
import re

import pytest

import tessary as ts

BINARY = [ts.BinaryPoly, ts.BinaryIntPoly]
ISING = [ts.IsingPoly, ts.IsingIntPoly]
INT_CLASSES = [ts.BinaryIntPoly, ts.IsingIntPoly]
REAL_CLASSES = [ts.BinaryPoly, ts.IsingPoly]


def by_name(classes):
    return pytest.mark.parametrize("cls", classes, ids=lambda c: c.__name__)


# ---- variable kinds ----------------------------------------------------------------


@by_name(BINARY)
def test_binary_variables_are_idempotent(cls):
    x0, x1 = cls((0, 1)), cls((1, 1))
    assert x0 * x0 == x0
    assert (x0 + x1) * (x0 + x1) == cls((0, 1), (1, 1), ((0, 1), 2))
    assert cls((1, 0, 1, 2)).asdict() == {(0, 1): 2}
    assert cls({(4, 4): 3}).asdict() == {(4,): 3}
    assert (cls((0, 1)) + cls(((0, 1), 1))) * cls((1, 1)) == cls(((0, 1), 2))
    assert cls(((0, 1), 1), (2, 1)).change_variables({1: 0, 2: 0}) == cls((0, 2))


@by_name(ISING)
def test_ising_variables_square_to_one(cls):
    s0, s1 = cls((0, 1)), cls((1, 1))
    assert s0 * s0 == 1
    assert ((s0 + s1) * (s0 - s1)).count() == 0
    assert cls(((0, 0), 2)).asdict() == {(): 2}
    assert cls((1, 2, 1, 2)).asdict() == {(2,): 2}
    assert (s0 + s1) ** 2 == cls(((0, 1), 2), 2)
    assert cls(((0, 1), 1), (0, 1)).change_variables({1: 0}) == cls((0, 1), 1)
    assert cls(((0, 1, 2), 1)).change_variables({0: 2, 1: 2}) == cls((2, 1))


# ---- number slots and the other coefficient class ---------------------------------


def test_binary_int_slots_read_constant_polynomials_by_index():
    b = ts.BinaryIntPoly((0, 1))
    r = b + ts.BinaryPoly(2.0)
    assert type(r) is ts.BinaryIntPoly and r == ts.BinaryIntPoly((0, 1), 2)
    # A constant with a fraction has no __index__: it is added as a polynomial.
    r = b + ts.BinaryPoly(2.5)
    assert type(r) is ts.BinaryPoly and r == ts.BinaryPoly((0, 1), 2.5)
    assert ts.BinaryIntPoly(2) != ts.BinaryPoly(2.5)
    alias = b
    b += ts.BinaryPoly(3.0)
    assert b is alias and b == ts.BinaryIntPoly((0, 1), 3)


def test_ising_slots_never_read_polynomials_as_numbers():
    s = ts.IsingIntPoly((0, 1))
    r = s + ts.IsingPoly(2.0)
    assert type(r) is ts.IsingPoly and r == ts.IsingPoly((0, 1), 2)
    assert ts.IsingIntPoly(1) + ts.IsingPoly(2.5) == ts.IsingPoly(3.5)
    assert ts.IsingIntPoly(3) - ts.IsingPoly(0.5) == 2.5
    alias = s
    s += ts.IsingPoly(2.0)
    assert s is not alias and type(s) is ts.IsingPoly
    assert type(ts.IsingPoly(0.5) + ts.IsingIntPoly(3)) is ts.IsingPoly


def test_number_like_operands():
    np = pytest.importorskip("numpy")
    for cls in (ts.BinaryPoly, ts.IsingPoly):
        p = cls((0, 1))
        alias = p
        p += np.float64(0.5)
        assert p is alias
        p += np.float32(0.5)
        assert p is not alias and p == cls((0, 1), 1.0)
        assert cls((np.int64(2), 1)) == cls((2, 1))
    q = ts.BinaryIntPoly((0, 1))
    assert type(q + np.int64(3)) is ts.BinaryIntPoly
    # As 2.5 is: an integer coefficient is never truncated from a real.
    with pytest.raises(RuntimeError, match="^Unable to cast Python object to Poly term$"):
        ts.BinaryIntPoly(np.float32(2.5))


NUMBER_FORMS = {
    "+": lambda p, t: p + t,
    "radd": lambda p, t: t + p,
    "-": lambda p, t: p - t,
    "rsub": lambda p, t: t - p,
    "*": lambda p, t: p * t,
    "rmul": lambda p, t: t * p,
    "+=": operator.iadd,
    "-=": operator.isub,
    "*=": operator.imul,
    "//": operator.floordiv,
    "//=": operator.ifloordiv,
    "**": operator.pow,
    "**=": operator.ipow,
    "term": lambda p, t: p + [0, t],
    "dict": lambda p, t: p * {(0,): t, (): 2},
}


@by_name(INT_CLASSES)
@pytest.mark.parametrize("form", NUMBER_FORMS.values(), ids=NUMBER_FORMS.keys())
def test_numpy_bools_are_integers(cls, form):
    # As True and False are: the integer class stays.
    np = pytest.importorskip("numpy")
    p = cls((0, 3), (1, -2), 5)
    for truth in (True, False):
        if not truth and form in (operator.floordiv, operator.ifloordiv):
            continue  # a division by zero
        expected = form(cls(p), truth)
        result = form(cls(p), np.bool_(truth))
        assert type(result) is cls and type(expected) is cls
        assert result == expected


# ---- a NaN factor -----------------------------------------------------------------------


@by_name(REAL_CLASSES + INT_CLASSES)
@pytest.mark.parametrize(
    "product",
    [
        lambda p, nan: p * nan,
        lambda p, nan: nan * p,
        lambda p, nan: p.__imul__(nan),
        lambda p, nan: p * [nan],
        lambda p, nan: p * {(): nan},
    ],
    ids=["mul", "rmul", "imul", "term", "dict"],
)
@pytest.mark.parametrize("nan", [math.nan, -math.nan, "float32"], ids=["nan", "-nan", "float32"])
def test_nan_factor_keeps_every_term(cls, product, nan):
    # A NaN is not zero: no term may vanish, or q0 * nan + q1 would silently
    # become q1 and a solver would be handed another problem.
    if nan == "float32":
        nan = pytest.importorskip("numpy").float32("nan")
    p = cls(((0, 1), 3), (2, -2), 5)
    result = product(cls(p), nan)
    assert type(result) in REAL_CLASSES
    assert result.asdict().keys() == p.asdict().keys()
    assert all(math.isnan(c) for c in result.asdict().values())
    objective = (cls((0, 1)) * nan + cls((1, 1))).asdict()
    assert objective.keys() == {(0,), (1,)} and math.isnan(objective[(0,)])


# ---- floor division ------------------------------------------------------------------


@by_name(REAL_CLASSES)
def test_real_floor_division_is_refused(cls):
    p = cls((0, 3))
    alias = p
    with pytest.raises(RuntimeError, match="not implemented"):
        p // 2
    with pytest.raises(RuntimeError, match="not implemented"):
        p //= 2
    assert p is alias and p == cls((0, 3))
    with pytest.raises(TypeError):
        p // 2.5


@by_name(INT_CLASSES)
def test_integer_floor_division(cls):
    p = cls((0, 7), (1, -7), 1)
    assert p // 2 == cls((0, 3), (1, -3))
    with pytest.raises(TypeError):
        p // 2.0
    p.symbol = "x"
    assert (p // 1).symbol == cls().symbol
    alias = p
    p //= 2
    assert p is alias and p.symbol == "x"


@by_name(INT_CLASSES)
def test_integer_true_division_gives_real(cls):
    p = cls((0, 4), 2)
    alias = p
    p /= 2
    assert type(p) is not cls and p == {0: 2.0, (): 1.0}
    assert alias == cls((0, 4), 2)


# ---- logical operators -----------------------------------------------------------


@by_name(BINARY)
def test_logical_operators(cls):
    x, y = cls((0, 1)), cls((1, 1))
    xy = cls(((0, 1), 1))
    assert x & y == xy
    assert x | y == x + y - xy
    assert x ^ y == x + y - xy * 2
    assert x & x == x and x | x == x and str(x ^ x) == "0"
    assert ~~x == x and (x & ~x).count() == 0 and x | ~x == 1
    assert cls((0, 2)) | y == cls((0, 2), (1, 1), ((0, 1), -2))


@by_name(BINARY)
def test_logical_operators_with_truth_values(cls):
    p = cls((0, 1), (1, 2))
    p.symbol = "x"
    cases = [
        (p & True, p, "x"),
        (True & p, p, "x"),
        (p & 3, p, "x"),
        (p & False, cls(), "q"),
        (p & None, cls(), "q"),
        (p | True, cls(1), "q"),
        (2 | p, cls(1), "q"),
        (p | 0, p, "x"),
        (p ^ True, ~p, "x"),
        (p ^ 1.0, 1 - p, "x"),
        (p ^ False, p, "x"),
    ]
    for result, expected, letter in cases:
        assert type(result) is cls and result is not p
        assert result == expected and result.symbol == letter


@by_name(BINARY)
def test_in_place_logical_operators_keep_identity(cls):
    p = cls((0, 1))
    p.symbol = "x"
    alias = p
    p |= cls((1, 1))
    assert p is alias and p == cls((0, 1), (1, 1), ((0, 1), -1)) and p.symbol == "x"
    p ^= True
    assert p is alias and p.symbol == "x"
    p &= cls((0, 1))
    assert p is alias
    p &= False
    assert p is alias and p.count() == 0 and p.symbol == "q"
    p |= True
    assert p is alias and p == 1


def test_logical_operators_refuse_mixed_and_foreign_operands():
    b, bi = ts.BinaryPoly((0, 1)), ts.BinaryIntPoly((0, 1))
    for expression in ("b & bi", "bi | b", "b & 'x'", "b | [1]", "b ^ {}"):
        with pytest.raises(TypeError):
            eval(expression, {"b": b, "bi": bi})
    assert (~bi).asdict() == {(0,): -1, (): 1}


@by_name(ISING)
def test_ising_classes_have_no_logical_operators(cls):
    s = cls((0, 1))
    for expression in ("s & s", "s | True", "s ^ s", "~s"):
        with pytest.raises(TypeError):
            eval(expression, {"s": s})


# ---- conversions between kinds ------------------------------------------------------


@pytest.mark.parametrize(
    "source, ascending, expected",
    [
        (ts.BinaryPoly((0, 1)), True, {(): 0.5, (0,): 0.5}),
        (ts.BinaryPoly((0, 1)), False, {(): 0.5, (0,): -0.5}),
        (ts.BinaryIntPoly(((0, 1), 3)), True, {(): 0.75, (0,): 0.75, (1,): 0.75, (0, 1): 0.75}),
        (ts.BinaryPoly(5), True, {(): 5.0}),
        (ts.IsingIntPoly((0, 3), -2), True, {(0,): 3.0, (): -2.0}),
    ],
)
def test_to_ising(source, ascending, expected):
    r = source.to_Ising(ascending)
    assert type(r) is ts.IsingPoly and r.asdict() == expected
    assert r.symbol == "s"


@pytest.mark.parametrize(
    "source, ascending, expected_class, expected",
    [
        (ts.IsingPoly((0, 1)), True, ts.BinaryPoly, {(0,): 2.0, (): -1.0}),
        (ts.IsingPoly((0, 1)), False, ts.BinaryPoly, {(0,): -2.0, (): 1.0}),
        (
            ts.IsingIntPoly(((0, 1), 1)),
            True,
            ts.BinaryIntPoly,
            {(0, 1): 4, (0,): -2, (1,): -2, (): 1},
        ),
        (ts.BinaryIntPoly((0, 3)), False, ts.BinaryIntPoly, {(0,): 3}),
    ],
)
def test_to_binary(source, ascending, expected_class, expected):
    r = source.to_Binary(ascending)
    assert type(r) is expected_class and r.asdict() == expected
    assert r is not source


def test_ising_to_ising_is_a_copy_keeping_the_letter():
    p = ts.IsingPoly((0, 1))
    p.symbol = "x"
    c = p.to_Ising()
    assert c == p and c is not p and c.symbol == "x"
    c += 1.0
    assert p == ts.IsingPoly((0, 1))


# ---- the overloads of the operators ---------------------------------------------------------


def operator_overloads(cls):
    """(operand, result) of each overload, in the order tried, for every
    operator of cls; types are named as the signatures show them (a number
    type by its Python name, classes without the module prefix)."""
    own, real = cls.__name__, cls.__name__.replace("Int", "")
    other = real if own != real else real.replace("Poly", "IntPoly")
    integer = own != real
    own_c, other_c = own.replace("Poly", "Constraint"), other.replace("Poly", "Constraint")
    own_m, real_m = own.replace("Poly", "QuadraticModel"), real.replace("Poly", "QuadraticModel")
    same, changing = ("int", "float") if integer else ("float", "int")
    catch_all = [("dict", "object"), ("object", "object")]
    numbers = [(own, own), ("float", real), ("int", own), (other, real)]
    reflected = [("float", real), ("int", own)]
    in_place = [(own, own), (same, own), (changing, real), (other, real)]
    table = {
        "__eq__": [(t, "bool") for t in (own, "float", "int", other, "dict", "object")],
        "__add__": numbers
        + [(own_c, own_m), (other_c, real_m), (own_c + "Term", own_m), (other_c + "Term", real_m)]
        + [(own_c + "s", own_m), (other_c + "s", real_m)]
        + catch_all,
        "__radd__": reflected + [(own_c + "s", own_m), (other_c + "s", real_m)] + catch_all,
        "__sub__": numbers + catch_all,
        "__rsub__": reflected + catch_all,
        "__pos__": [(None, own)],
        "__truediv__": [("float", real)],
        "__floordiv__": [("int", own if integer else "None")],
        "__pow__": [("int", own)],
        "__iadd__": in_place + [(own_c, own_m), (own_c + "s", own_m)] + catch_all,
        "__isub__": in_place + catch_all,
        "__itruediv__": [("float", real)],
        "__ifloordiv__": [("int", own if integer else "None")],
        "__ipow__": [("int", own)],
    }
    for name, like in (("__ne__", "__eq__"), ("__neg__", "__pos__"), ("__mul__", "__sub__"),
                       ("__rmul__", "__rsub__"), ("__imul__", "__isub__")):
        table[name] = table[like]
    if cls in BINARY:
        for name in ("__and__", "__or__", "__xor__", "__iand__", "__ior__", "__ixor__"):
            table[name] = [(own, own), ("bool", own)]
        for name in ("__rand__", "__ror__", "__rxor__"):
            table[name] = [("bool", own)]
        table["__invert__"] = [(None, own)]
    return table


# How pybind11 names the number parameters (another spelling of int and float).
SPELLINGS = {"typing.SupportsInt | typing.SupportsIndex": "int",
             "typing.SupportsFloat | typing.SupportsIndex": "float"}


def shown_overloads(method):
    pattern = re.compile(rf"^(?:\d+\. )?{method.__name__}\(self: [\w.]+(?:, \w+: (.+))?\) -> (.+)$")
    found = []
    for line in method.__doc__.splitlines():
        m = pattern.match(line)
        if m:
            operand, result = (None if t is None else SPELLINGS.get(t, t.replace("tessary.", "")) for t in m.groups())
            found.append((operand, result))
    return found


@by_name(BINARY + ISING)
def test_operators_list_exactly_their_overloads(cls):
    expected = operator_overloads(cls)
    for name, overloads in expected.items():
        assert shown_overloads(getattr(cls, name)) == overloads, name
