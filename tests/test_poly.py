"""Behaviour shared by BinaryPoly, BinaryIntPoly, IsingPoly and IsingIntPoly.

Every test runs over the four classes; the expected values are written for
terms with distinct indices, where binary and Ising variables agree.
"""

import operator

import pytest

import tessary as ts

CLASSES = [ts.BinaryPoly, ts.BinaryIntPoly, ts.IsingPoly, ts.IsingIntPoly]
INT_CLASSES = {ts.BinaryIntPoly, ts.IsingIntPoly}
REAL_OF = {
    ts.BinaryPoly: ts.BinaryPoly,
    ts.BinaryIntPoly: ts.BinaryPoly,
    ts.IsingPoly: ts.IsingPoly,
    ts.IsingIntPoly: ts.IsingPoly,
}
OTHER_OF = {
    ts.BinaryPoly: ts.BinaryIntPoly,
    ts.BinaryIntPoly: ts.BinaryPoly,
    ts.IsingPoly: ts.IsingIntPoly,
    ts.IsingIntPoly: ts.IsingPoly,
}
LETTER = {ts.BinaryPoly: "q", ts.BinaryIntPoly: "q", ts.IsingPoly: "s", ts.IsingIntPoly: "s"}
CAST_ERROR = "Unable to cast Python instance"
TERM_ERROR = "Unable to cast Python object to Poly term"


@pytest.fixture(params=CLASSES, ids=lambda c: c.__name__)
def cls(request):
    return request.param


def poly(cls, terms):
    """The polynomial of {indices tuple: coefficient}."""
    return cls(dict(terms))


def terms(p):
    return p.asdict()


# ---- construction -------------------------------------------------------------

CONSTRUCTION = [
    ((), {}),
    ((3,), {(): 3}),
    ((1, 2), {(): 3}),
    ((0,), {}),
    (((5, 2),), {(5,): 2}),
    (((7,),), {(): 7}),
    (((1, 0, 2),), {(0, 1): 2}),
    ((([1, 0], 2),), {(0, 1): 2}),
    ((((), 5),), {(): 5}),
    (({(1, 0): 2, 3: -1},), {(0, 1): 2, (3,): -1}),
    (({0: 1}, (0, -1)), {}),
    (({(): 4},), {(): 4}),
    ((b"ab",), {(97,): 98}),
    (((4294967295, 1),), {(4294967295,): 1}),
]


@pytest.mark.parametrize("args, expected", CONSTRUCTION)
def test_construction_forms(cls, args, expected):
    p = cls(*args)
    assert terms(p) == expected
    assert p.symbol == LETTER[cls]


CONSTRUCTION_ERRORS = [
    (((),), ValueError, "^$"),
    (([],), ValueError, "^$"),
    (({"a": 1},), ValueError, "^$"),
    (({1.5: 1},), ValueError, "^$"),
    ((None,), RuntimeError, TERM_ERROR),
    (("5",), RuntimeError, TERM_ERROR),
    (({0: "x"},), RuntimeError, TERM_ERROR),
    (("ab",), RuntimeError, CAST_ERROR),
    (((-1, 1),), OverflowError, r"^variable index -1 is out of range \(0 to 4294967295\)$"),
    (((2.0, 1),), RuntimeError, CAST_ERROR),
    (((4294967296, 1),), OverflowError, "^variable index 4294967296 is out of range"),
    ((([0, 2**32], 1),), OverflowError, "^variable index 4294967296 is out of range"),
    # An int key that does not fit an unsigned 32-bit index is refused, never
    # reduced modulo 2**32.
    (({2**32 + 5: 1},), OverflowError, "^variable index 4294967301 is out of range"),
    (({-1: 1},), OverflowError, "^variable index -1 is out of range"),
    (({(2**32,): 1},), OverflowError, "^variable index 4294967296 is out of range"),
]


@pytest.mark.parametrize("args, error, message", CONSTRUCTION_ERRORS)
def test_construction_errors(cls, args, error, message):
    with pytest.raises(error, match=message):
        cls(*args)


def test_construction_refuses_keywords(cls):
    with pytest.raises(TypeError):
        cls(x=1)


def test_copy_constructor_keeps_letter_and_is_independent(cls):
    p = cls((0, 2))
    p.symbol = "x"
    c = cls(p)
    assert c.symbol == "x" and c == p
    c += cls((1, 1))
    c.symbol = "y"
    assert terms(p) == {(0,): 2} and p.symbol == "x"


def test_other_class_argument_is_read_as_its_number(cls):
    other = OTHER_OF[cls]
    assert terms(cls(other(3))) == {(): 3}
    with pytest.raises(RuntimeError, match=TERM_ERROR):
        cls(other((0, 1)))


@pytest.mark.parametrize(
    "value, error, message",
    [
        (None, ValueError, "Cannot convert None to a character"),
        ("", ValueError, "Cannot convert empty string to a character"),
        ("\u20ac", ValueError, r"Character code point not in range\(0x100\)"),
        ("xy", ValueError, "Expected a character, but multi-character string found"),
        (1, TypeError, None),
    ],
)
def test_symbol_refusals_leave_letter(cls, value, error, message):
    p = cls((0, 1))
    with pytest.raises(error, match=message):
        p.symbol = value
    assert p.symbol == LETTER[cls]


def test_symbol_latin1_round_trip(cls):
    p = cls((0, 1))
    p.symbol = "\u00e9"
    assert p.symbol == "\u00e9"
    assert cls((0, 1)).symbol == LETTER[cls]


# ---- class surface -------------------------------------------------------------


def test_class_attributes(cls):
    assert cls.__doc__ == "no docstring"
    assert cls.__array_priority__ == 10 and type(cls.__array_priority__) is int
    assert cls.__add__.__doc__.count("no docstring") == 1
    assert "no docstring" not in cls.asdict.__doc__
    assert cls.symbol.__doc__ == "no docstring"


def test_unhashable_unordered_closed(cls):
    p = cls((0, 1))
    with pytest.raises(TypeError):
        hash(p)
    with pytest.raises(TypeError):
        {p}
    with pytest.raises(TypeError):
        p < p
    with pytest.raises(AttributeError):
        p.extra = 1


# ---- comparison -----------------------------------------------------------------

EQUALITY = [
    # (terms of p, operand, equal)
    ({}, 0, True),
    ({}, 0.0, True),
    ({}, 1e-11, True),
    ({}, {}, True),
    ({}, [0], True),
    ({}, 1, False),
    ({(): 5}, 5, True),
    ({(): 5}, 5.00000000001, True),
    ({(): 5}, (5,), True),
    ({(): 5}, 6, False),
    ({(0,): 2}, (0, 2), True),
    ({(0,): 2}, ((0,), 2), True),
    ({(0,): 2}, {0: 2}, True),
    ({(0,): 2}, 2, False),
    ({(0,): 2}, (1, 2), False),
    ({(0,): 1, (1,): 1}, (0, 1), False),
    ({(0, 1): 1, (1,): -1}, {(1, 0): 1, 1: -1}, True),
]


@pytest.mark.parametrize("p_terms, operand, equal", EQUALITY)
def test_equality(cls, p_terms, operand, equal):
    p = poly(cls, p_terms)
    assert (p == operand) is equal
    assert (p != operand) is (not equal)
    assert (operand == p) is equal


def test_equality_with_polynomials(cls):
    other = OTHER_OF[cls]
    p = cls((0, 2), (1, 3))
    q = cls({1: 3, 0: 2})
    q.symbol = "z"
    assert p == q and not (p != q)
    assert p == other({0: 2, 1: 3})
    assert p != cls((0, 2))
    assert p != other({0: 2, 1: 3, 2: 1})


@pytest.mark.parametrize("operand", [None, "x", "abc", [], (), {"a": 1}, object()])
def test_uncomparable_operands_are_unequal(cls, operand):
    p = cls((0, 1))
    assert (p == operand) is False
    assert (p != operand) is True


def test_membership_and_index_skip_uncomparable_items(cls):
    p = cls((0, 1))
    items = [None, "a", cls((1, 1)), cls((0, 1))]
    assert p in items
    assert items.index(p) == 3


def test_real_tolerance_and_exact_terms():
    p = ts.BinaryPoly((0, 0.1)) + ts.BinaryPoly((0, 0.2))
    assert p == {0: 0.3} and p == ts.BinaryPoly({0: 0.3})
    assert p != (0, 0.3)  # a single term compares exactly


# ---- arithmetic: result classes and letters -----------------------------------


def result_class(cls, kind):
    return {"own": cls, "real": REAL_OF[cls]}[kind]


def int_or_real(cls):
    return "own" if cls in INT_CLASSES else "real"


# (expression over p, x (a variable of the same class) and y (a variable of the
# other coefficient class), kind of result): "own" is the left class, "real" its
# real twin, "int" the left class when it has integer coefficients, else "real".
RESULT_CLASSES = [
    ("p + x", "own"),
    ("p + 2", "own"),
    ("2 + p", "own"),
    ("p + 2.5", "real"),
    ("2.5 + p", "real"),
    ("p + y", "real"),
    ("p + {(0,): 1}", "int"),
    ("p + {(0,): 1, (1,): 0.5}", "real"),
    ("{(1,): 2} + p", "int"),
    ("p + [0, 1]", "int"),
    ("p + [0, 1.0]", "real"),
    ("[0, 3] + p", "int"),
    ("p - x", "own"),
    ("p - 2", "own"),
    ("2 - p", "own"),
    ("p - 2.5", "real"),
    ("2.5 - p", "real"),
    ("p - y", "real"),
    ("p - {(0,): 1}", "int"),
    ("{(0,): 1.5} - p", "real"),
    ("p - (0, 1)", "int"),
    ("(0, 1.5) - p", "real"),
    ("p * x", "own"),
    ("p * 2", "own"),
    ("2 * p", "own"),
    ("p * 0.5", "real"),
    ("p * y", "real"),
    ("p * {(0,): 2}", "int"),
    ("{(0,): 2.0} * p", "real"),
    ("p * (1, 3)", "int"),
    ("p / 2", "real"),
    ("p ** 2", "own"),
    ("-p", "own"),
]


@pytest.mark.parametrize("expression, kind", RESULT_CLASSES)
def test_result_classes(cls, expression, kind):
    p = cls((0, 1), (2, 3))
    x = cls((1, 1))
    if kind == "int":
        kind = int_or_real(cls)
    result = eval(expression, {"p": p, "x": x, "y": OTHER_OF[cls]((1, 1))})
    assert type(result) is result_class(cls, kind)
    assert terms(p) == {(0,): 1, (2,): 3}


@pytest.mark.parametrize(
    "expression, expected",
    [
        ("p + x", {(0,): 1, (1,): 1, (): 2}),
        ("p - p", {}),
        ("p + 1e-11", {(0,): 1, (): 2}),
        ("p - 2", {(0,): 1}),
        ("3 - p", {(0,): -1, (): 1}),
        ("p + [(0, 1), 4]", {(0,): 1, (0, 1): 4, (): 2}),
        ("p + [1, 2, 3]", {(0,): 1, (1, 2): 3, (): 2}),
        ("p + {(1, 0): 1, (0, 1): -1}", {(0,): 1, (): 2}),
        ("[(), 7] + p", {(0,): 1, (): 9}),
        ("p * 0", {}),
        ("p * 0.0", {}),
        ("p * x", {(0, 1): 1, (1,): 2}),
        ("p - (0, 1)", {(): 2}),
        ("{(1,): 2} - p", {(1,): 2, (0,): -1, (): -2}),
        ("p ** 0", {(): 1}),
        ("p ** 1", {(0,): 1, (): 2}),
    ],
)
def test_arithmetic_values(cls, expression, expected):
    p = cls((0, 1), 2)
    x = cls((1, 1))
    assert terms(eval(expression, {"p": p, "x": x})) == expected


@pytest.mark.parametrize(
    "expression, error, message",
    [
        ("p + []", ValueError, "^$"),
        ("p + None", RuntimeError, TERM_ERROR),
        ("None - p", RuntimeError, TERM_ERROR),
        ("p * 2**40", RuntimeError, TERM_ERROR),
        ("p + 'ab'", RuntimeError, CAST_ERROR),
        ("p + [2.0, 1]", RuntimeError, CAST_ERROR),
        ("p + {'a': 1}", ValueError, "^$"),
        ("p + {2**32 + 5: 1}", OverflowError, "^variable index 4294967301 is out of range"),
        ("p / 'a'", TypeError, None),
        ("p ** 2.0", TypeError, None),
        ("p ** -1", ValueError, "exponent value must be greater than or equal to 0"),
        ("2 / p", TypeError, None),
        ("2 ** p", TypeError, None),
        ("p / x", TypeError, None),
    ],
)
def test_arithmetic_errors(cls, expression, error, message):
    p = cls((0, 1), 2)
    x = cls((1, 1))
    with pytest.raises(error, match=message):
        eval(expression, {"p": p, "x": x})
    assert terms(p) == {(0,): 1, (): 2}


def test_letters_of_results(cls):
    p = cls((0, 1))
    p.symbol = "x"
    y = cls((1, 1))
    y.symbol = "y"
    assert (p + 1).symbol == "x"
    assert (1 - p).symbol == "x"
    assert (-p).symbol == "x"
    assert (p ** 2).symbol == "x"
    assert (p - y).symbol == "y"
    for r in (p + y, p * y, p * 2, p + {}, p + [0, 1], p ** 0):
        assert r.symbol == LETTER[cls]


def test_pos_is_self(cls):
    p = cls((0, 1))
    assert +p is p
    assert -p is not p and -(-p) == p


# ---- in-place operators ---------------------------------------------------------

# (statement, same object afterwards for an integer class, for a real class)
IN_PLACE = [
    ("p += x", True, True),
    ("p += p", True, True),
    ("p -= p", True, True),
    ("p *= x", True, True),
    ("p += 1", True, False),
    ("p += 1.5", False, True),
    ("p -= 1", True, False),
    ("p -= 1.5", False, True),
    ("p *= 3", True, False),
    ("p *= 1.5", False, True),
    ("p += y", False, False),
    ("p += {(1,): 1}", False, False),
    ("p += [1, 1]", False, False),
    ("p -= (1, 1)", False, False),
    ("p *= {(1,): 2}", False, False),
    ("p /= 2", False, True),
    ("p //= 2", True, None),
    ("p **= 2", True, True),
    ("p **= 0", True, True),
]


@pytest.mark.parametrize("statement, same_int, same_real", IN_PLACE)
def test_in_place_identity(cls, statement, same_int, same_real):
    same = same_int if cls in INT_CLASSES else same_real
    if same is None:
        pytest.skip("floor division of real coefficients is refused")
    p = cls((0, 4), 2)
    x = cls((1, 1))
    alias = p
    y = OTHER_OF[cls]((1, 1))
    plain = eval(statement.replace("=", "", 1), {"p": cls(p), "x": x, "y": y})
    env = {"p": p, "x": x, "y": y}
    exec(statement, env)
    result = env["p"]
    assert result == plain and type(result) is type(plain)
    if same:
        assert result is alias
    else:
        assert result is not alias
        assert terms(alias) == {(0,): 4, (): 2}


def test_in_place_failure_leaves_operand(cls):
    p = cls((0, 1))
    alias = p
    for statement in ("p += 2**40", "p -= None", "p *= []", "p **= -1"):
        with pytest.raises((RuntimeError, ValueError)):
            exec(statement, {"p": p})
    assert p is alias and terms(p) == {(0,): 1}
    with pytest.raises(TypeError):
        exec("p **= 2.0", {"p": p})
    with pytest.raises(TypeError):
        exec("p /= 'a'", {"p": p})


def test_in_place_keeps_letter(cls):
    p = cls((0, 1))
    p.symbol = "x"
    for statement in ("p += p", "p *= p", "p **= 3"):
        exec(statement, {"p": p})
        assert p.symbol == "x"


# ---- division by zero and integer range -----------------------------------------


@pytest.mark.parametrize("statement", ["p / 0", "p / 0.0", "p /= 0", "p // 0", "p //= 0"])
def test_division_by_zero_raises_and_changes_nothing(cls, statement):
    if "//" in statement and cls not in INT_CLASSES:
        pytest.skip("floor division of real coefficients is refused")
    p = cls((0, 3), 1)
    alias = p
    with pytest.raises(ZeroDivisionError):
        exec(statement, {"p": p})
    assert terms(alias) == {(0,): 3, (): 1}


def test_floor_division_truncates_toward_zero():
    for cls in INT_CLASSES:
        p = cls((0, 3), (1, -3), 1)
        assert terms(p // 2) == {(0,): 1, (1,): -1}
        alias = p
        p //= 2
        assert p is alias and terms(alias) == {(0,): 1, (1,): -1}


@pytest.mark.parametrize(
    "expression",
    [
        "P((0, 2**31 - 1)) + P((0, 1))",
        "P((0, -2**31)) - P((0, 1))",
        "P((0, 2**16)) * P((0, 2**16))",
        "P((0, 2**16)) * 2**16",
        "-P((0, -2**31))",
        "P((0, 2**31 - 1), (0, 1))",
        "P(2**30) ** 2",
        "P((0, -2**31)) // -1",
        "P(2**31 - 1) + 1",
    ],
)
def test_integer_coefficients_never_wrap(expression):
    for cls in INT_CLASSES:
        with pytest.raises(OverflowError):
            eval(expression, {"P": cls})


def test_integer_in_place_overflow_leaves_operand():
    for cls in INT_CLASSES:
        p = cls((0, 2**31 - 1), (1, 1))
        with pytest.raises(OverflowError):
            p += cls((0, 1), (1, 1))
        with pytest.raises(OverflowError):
            p *= 2
        assert terms(p) == {(0,): 2**31 - 1, (1,): 1}


def test_integer_class_refuses_out_of_range_and_float_coefficients():
    for cls in INT_CLASSES:
        for args in ((2**31,), (1.5,), (2.0,), ({0: 2.0},), ((0, 2.0),)):
            with pytest.raises(RuntimeError, match=TERM_ERROR):
                cls(*args)
        assert terms(cls(True)) == {(): 1}


# ---- number conversions -----------------------------------------------------------


def test_number_conversions(cls):
    assert int(cls()) == 0 and float(cls()) == 0.0
    assert int(cls(7)) == 7 and operator.index(cls(-7)) == -7 and float(cls(7)) == 7.0
    assert [10, 11, 12][cls(1)] == 11
    for func in (int, float, operator.index):
        with pytest.raises(RuntimeError, match="std::bad_cast"):
            func(cls((0, 1)))


def test_index_refuses_fraction_while_int_truncates():
    for cls in (ts.BinaryPoly, ts.IsingPoly):
        assert int(cls(2.7)) == 2 and int(cls(-2.7)) == -2
        with pytest.raises(TypeError):
            operator.index(cls(2.5))
        with pytest.raises(OverflowError):
            int(cls(2.0**40))


# ---- queries ------------------------------------------------------------------------


QUERIES = [
    # terms, count, is_number, is_linear, is_quadratic, degree, max_index, constant
    ({}, 0, True, True, True, -1, 0, 0),
    ({(): 5}, 1, True, True, True, 0, 0, 5),
    ({(0,): 1, (): 1}, 2, False, True, True, 1, 0, 1),
    ({(3,): 1}, 1, False, True, True, 1, 3, 0),
    ({(5,): 1, (3, 7): 1}, 2, False, False, True, 2, 7, 0),
    ({(0, 1, 2): 1}, 1, False, False, False, 3, 2, 0),
]


@pytest.mark.parametrize("p_terms, count, number, linear, quadratic, degree, max_index, constant", QUERIES)
def test_queries(cls, p_terms, count, number, linear, quadratic, degree, max_index, constant):
    p = poly(cls, p_terms)
    assert p.count() == count
    assert p.is_number() is number
    assert p.is_linear() is linear
    assert p.is_quadratic() is quadratic
    assert p.degree() == degree
    assert p.max_index() == max_index
    assert p.constant() == constant
    assert type(p.constant()) is (int if cls in INT_CLASSES else float)


@pytest.mark.parametrize(
    "mapping, expected",
    [
        ({1: 2}, {(0, 2): 2, (2,): 3}),
        ({5: 9}, {(0, 1): 2, (1,): 3}),
        ([3, 2], {(2, 3): 2, (2,): 3}),
        (range(10, 20), {(10, 11): 2, (11,): 3}),
        (lambda i: i + 10, {(10, 11): 2, (11,): 3}),
        ({0: 4, 1: 4, 4: 0}, None),  # variables meeting in one term: kind-specific
    ],
)
def test_change_variables(cls, mapping, expected):
    p = cls(((0, 1), 2), (1, 3))
    p.symbol = "x"
    r = p.change_variables(mapping)
    if expected is not None:
        assert terms(r) == expected
    assert type(r) is cls and r.symbol == LETTER[cls]
    assert terms(p) == {(0, 1): 2, (1,): 3}


def test_change_variables_merges_and_cancels(cls):
    assert cls((0, 2), (1, 3)).change_variables({1: 0}) == cls((0, 5))
    assert cls((0, 1), (1, -1)).change_variables({1: 0}).count() == 0


@pytest.mark.parametrize("mapping", [{0: -1}, {0: 2.0}, [0.5], None, "ab"])
def test_change_variables_refuses_bad_mappings(cls, mapping):
    with pytest.raises(TypeError):
        cls((0, 1)).change_variables(mapping)


def test_change_variables_short_list_raises_index_error(cls):
    with pytest.raises(IndexError):
        cls((0, 1), (3, 1)).change_variables([0, 1])


def test_change_variables_callable(cls):
    calls = []

    def shift(i):
        calls.append(i)
        return i + 10

    assert cls(((0, 1), 1), (1, 1)).change_variables(shift) == cls(((10, 11), 1), (11, 1))
    assert sorted(calls) == [0, 1, 1]
    for bad in (2.5, None):
        with pytest.raises(RuntimeError, match=CAST_ERROR):
            cls((0, 1)).change_variables(lambda i, bad=bad: bad)
    for bad in (-1, 2**32):
        with pytest.raises(OverflowError, match=f"^variable index {bad} is out of range"):
            cls((0, 1)).change_variables(lambda i, bad=bad: bad)
    with pytest.raises(KeyError):
        cls((0, 1)).change_variables(lambda i: {}[i])
    calls.clear()
    cls().change_variables(shift)
    assert calls == []


def test_change_variables_callable_may_change_the_polynomial(cls):
    p = cls((0, 1), (1, 1), (2, 1))

    def grow(i):
        nonlocal p
        p += cls((i + 100, 1))
        return i

    r = p.change_variables(grow)
    assert r == cls((0, 1), (1, 1), (2, 1))


# ---- decode, replace, text ------------------------------------------------------------


@pytest.fixture
def sample(cls):
    """2 v0 v1 + 3 v2 - 1."""
    return cls(((0, 1), 2), (2, 3), -1)


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        (([1, 1, 0],), {}, 1),
        (([1, 0, 1],), {}, 2),
        (([1, 1],), {}, 4),
        (([1, 1], 0), {}, 1),
        ((), {"list": [1, 1], "default": 0}, 1),
        (([],), {}, 4),
        (({0: 1, 1: 1},), {}, 4),
        (({0: 1, 1: 1}, 0), {}, 1),
        ((), {"dict": {2: 0}}, 1),
        ((lambda i: 1,), {}, 4),
        (([-1, 2, 5],), {}, 10),
    ],
)
def test_decode_and_replace_all(cls, sample, args, kwargs, expected):
    for method in (sample.decode, sample.replace_all):
        value = method(*args, **kwargs)
        assert value == expected
        assert type(value) is (int if cls in INT_CLASSES else float)


def test_decode_with_none_substitutes(cls, sample):
    assert sample.decode({2: 1}, None) == cls(((0, 1), 2), 2)
    value = sample.decode({0: 1, 1: 1, 2: 0}, default=None)
    assert value == 1 and type(value) is (int if cls in INT_CLASSES else float)
    assert type(sample.replace({0: 1, 1: 1, 2: 0})) is cls
    assert sample.replace(dict={0: 0}) == cls((2, 3), -1)
    with pytest.raises(TypeError):
        sample.replace_all({0: 1}, None)
    with pytest.raises(TypeError):
        sample.decode([1], None)


@pytest.mark.parametrize("args", [([1.5],), ([2**31],), ({-1: 1},), ([1], 1.5), ("11",)])
def test_decode_refuses_bad_assignments(cls, sample, args):
    with pytest.raises(TypeError):
        sample.decode(*args)


def test_decode_callable_calls_and_errors(cls):
    calls = []
    p = cls(((0, 1), 1), (0, 1))
    p.decode(lambda i: calls.append(i) or 1)
    assert sorted(calls) == [0, 0, 1]
    with pytest.raises(RuntimeError, match=CAST_ERROR):
        p.decode(lambda i: 0.5)
    with pytest.raises(ZeroDivisionError):
        p.decode(lambda i: 1 // 0)


def test_module_replace_all_is_strict(cls, sample):
    assert ts.replace_all(sample, [1, 1, 1]) == 4
    assert ts.replace_all(sample, {0: 1, 1: 1, 2: 1}) == 4
    assert ts.replace_all(sample, lambda i: 1) == 4
    with pytest.raises(IndexError, match="list size is too small"):
        ts.replace_all(sample, [1, 1])
    with pytest.raises(IndexError, match="unordered_map::at"):
        ts.replace_all(sample, {0: 1, 1: 1})
    with pytest.raises(TypeError):
        ts.replace_all(sample, [1, 1, 1], 1)


def test_integer_evaluation_overflow_raises():
    for cls in INT_CLASSES:
        with pytest.raises(OverflowError):
            cls((0, 2**30)).decode([4])


def test_asdict_and_text(cls, sample):
    d = sample.asdict()
    assert d == {(0, 1): 2, (2,): 3, (): -1}
    assert all(type(v) is (int if cls in INT_CLASSES else float) for v in d.values())
    assert str(sample) == repr(sample)
    assert str(cls()) == "0"
    assert str(cls(5)) == "5"
    assert f"{LETTER[cls]}_2" in str(sample)
    sample.symbol = "z"
    assert "z_2" in str(sample)


def test_to_binary_and_to_ising_flags(cls):
    p = cls((0, 1))
    for method in (p.to_Binary, p.to_Ising):
        assert method(False) == method(ascending=0) == method(None)
        with pytest.raises(TypeError):
            method("yes")
    assert type(p.to_Ising()) is ts.IsingPoly
