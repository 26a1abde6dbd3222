"""The constraint layer: InequalityFormulation, the functions of
tessary.constraint and the constraint, term and term-list classes, for the
four variants through one parametrised suite."""

import itertools
import math
import operator
import warnings

import pytest

import tessary as ts
from tessary import constraint as cn


class Variant:
    def __init__(self, prefix, integer, ising):
        self.prefix = prefix
        self.integer = integer
        self.ising = ising
        self.poly = getattr(ts, prefix + "Poly")
        self.constraint = getattr(ts, prefix + "Constraint")
        self.term = getattr(ts, prefix + "ConstraintTerm")
        self.terms = getattr(ts, prefix + "Constraints")
        real = prefix.replace("Int", "")
        self.real_term = getattr(ts, real + "ConstraintTerm")
        self.real_terms = getattr(ts, real + "Constraints")
        self.letter = "s" if ising else "q"

    def num(self, v):
        return int(v) if self.integer else float(v)

    def var(self, i):
        return self.poly((i, self.num(1)))

    def sum(self, n):
        p = self.var(0)
        for i in range(1, n):
            p = p + self.var(i)
        return p

    def text(self, n):
        return " + ".join(f"{self.letter}_{i}" for i in range(n))

    def values(self, bits):
        return [2 * b - 1 for b in bits] if self.ising else list(bits)

    def partner(self):
        return VARIANTS[{"Binary": 1, "BinaryInt": 0, "Ising": 3, "IsingInt": 2}[self.prefix]]


VARIANTS = [
    Variant("Binary", False, False),
    Variant("BinaryInt", True, False),
    Variant("Ising", False, True),
    Variant("IsingInt", True, True),
]


@pytest.fixture(params=VARIANTS, ids=lambda v: v.prefix)
def v(request):
    return request.param


# ---- the enumeration ----------------------------------------------------------


def test_inequality_formulation():
    F = ts.InequalityFormulation
    assert ts.IntegerEncodingMethod is F
    assert F.__name__ == "InequalityFormulation"
    assert ts.Default is F.Default and ts.Binary is F.Binary
    assert [m for m in F.__members__] == [
        "Unary", "Binary", "InverseBinary", "Linear", "InverseLinear",
        "Relaxation", "RelaxationLinear", "RelaxationQuadra", "Default"]
    assert F.Default != 8 and int(F.Default) == 8
    assert not hasattr(cn, "InequalityFormulation")
    assert str(F.Default) == "InequalityFormulation.Default"


def test_unknown_formulation_behaves_as_default(v):
    p = v.sum(4)
    bound = v.num(2)
    a = cn.less_equal(p, bound, method=ts.InequalityFormulation(42))
    b = cn.less_equal(p, bound)
    assert str(a) == str(b)
    with pytest.raises(TypeError):
        cn.less_equal(p, bound, method=8)


# ---- builders: texts, conditions and errors -----------------------------------------


def test_texts(v):
    p = v.sum(3)
    n = v.num
    assert str(cn.less_equal(p, n(2))) == v.text(3) + " <= 2"
    assert str(cn.greater_equal(p, n(1), label="g")) == "g: " + v.text(3) + " >= 1"
    assert repr(cn.clamp(p, n(-1), n(1))) == "-1 <= " + v.text(3) + " <= 1"
    assert str(cn.equal_to(p, n(1))) == v.text(3) + " == 1"
    assert str(cn.penalty(p, label="x")) == "x: " + v.text(3) + " == 0"
    assert str(cn.less_equal(p, n(7))) == v.text(3) + " <= 7"  # bound shown as given
    c = cn.one_hot(p, label="oh")  # three spins can sum to 1, two cannot
    assert str(c * 3) == f"(oh: {v.text(3)} == 1, 3)"
    assert str(v.terms()) == "[]"
    assert str(c + c) == f"[(oh: {v.text(3)} == 1, 1), (oh: {v.text(3)} == 1, 1)]"
    assert str(v.constraint()) == "0 == 0"
    if not v.integer:
        assert str(cn.less_equal(p, 2.5)) == v.text(3) + " <= 2.5"
        assert str(c * 0.5) == f"(oh: {v.text(3)} == 1, 0.5)"


@pytest.mark.parametrize("call, message", [
    (lambda v, p: cn.equal_to(p, v.num(5)), "second argument must be in expected range"),
    (lambda v, p: cn.less_equal(p, v.num(-5)),
     "second argument must NOT be less than expected minimum value"),
    (lambda v, p: cn.greater_equal(p, v.num(5)),
     "second argument must NOT be greater than expected maximum value"),
    (lambda v, p: cn.clamp(p, v.num(2), v.num(1)), "third argument must NOT be less than second one"),
    (lambda v, p: cn.clamp(p, v.num(-9), v.num(-5)),
     "third argument must NOT be less than expected minimum value"),
    (lambda v, p: cn.clamp(p, v.num(5), v.num(9)),
     "second argument must NOT be greater than expected maximum value"),
])
def test_range_errors(v, call, message):
    with pytest.raises(ValueError, match="^" + message + "$"):
        call(v, v.sum(3))


@pytest.mark.parametrize("method", ["Relaxation", "RelaxationLinear", "RelaxationQuadra"])
def test_relaxations(v, method):
    p = v.sum(3)
    m = getattr(ts, method)
    if v.ising:
        with pytest.raises(RuntimeError, match="^RelaxationMethod is not implemented for Ising"):
            cn.less_equal(p, v.num(1), method=m)
        with pytest.raises(RuntimeError):
            cn.greater_equal(p, v.num(1), method=m)
        with pytest.raises(ValueError):  # the range test comes first
            cn.less_equal(p, v.num(-5), method=m)
        # clamp has no relaxation: it takes the automatic choice
        assert str(cn.clamp(p, v.num(-1), v.num(1), method=m)) == "-1 <= " + v.text(3) + " <= 1"
    else:
        c = cn.less_equal(p, v.num(1), method=m)
        assert c.is_satisfied([1, 0, 0]) and not c.is_satisfied([1, 1, 0])
        g = cn.greater_equal(p, v.num(2), method=m)
        assert str(g) == v.text(3) + " >= 2"
        assert g.is_satisfied([1, 1, 0]) and not g.is_satisfied([1, 0, 0])


def test_quadratic_relaxation_stays_finite_near_large_bounds():
    # At this magnitude the relaxation's centre rounds onto the bound; its
    # scale must still come out non-zero rather than dividing by zero.
    u = math.ulp(1e13)
    q = ts.BinarySymbolGenerator().scalar()
    c = cn.less_equal(ts.BinaryPoly(1e13) + 2 * u * q, 1e13 + u, method=ts.RelaxationQuadra)
    assert all(math.isfinite(c.penalty.decode([x])) for x in (0, 1))


def test_integer_variants_take_integer_bounds(v):
    if not v.integer:
        assert str(cn.less_equal(v.sum(3), 1)) == v.text(3) + " <= 1"
        return
    for call in (lambda: cn.less_equal(v.sum(3), 1.5), lambda: cn.equal_to(v.sum(3), 1.0),
                 lambda: cn.penalty(v.sum(3), le=0.5)):
        with pytest.raises(TypeError):
            call()


def test_non_integer_bound_slack_keeps_infeasible_values_out():
    # p = 3 violates p <= 2.5, so the penalty of that assignment cannot vanish:
    # the slack covers 0..2 only, which a model minimises; here we check that
    # the constraint's own slack range is refused when it holds no integer.
    p = VARIANTS[0].sum(3)
    with pytest.raises(ValueError, match="no integer value"):
        cn.clamp(p, 0.2, 0.4)
    assert not cn.less_equal(p, 2.5).is_satisfied([1, 1, 1])


def test_penalty_function(v):
    p = v.sum(3)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert str(cn.penalty(p, v.num(1))) == v.text(3) + " == 1"  # eq by position
        assert str(cn.penalty(p, le=v.num(2), ge=v.num(1))) == v.text(3) + " <= 2"
        assert str(cn.penalty(p, eq=None)) == v.text(3) + " == 0"
        assert not caught
        assert str(cn.penalty(p, ge=v.num(1))) == v.text(3) + " >= 1"
        assert [w.category for w in caught] == [DeprecationWarning]
        assert "Use penalty(-f, le=-t) instead of penalty(f, ge=t)." in str(caught[0].message)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            cn.penalty(p, gt=v.num(1))


# ---- the constraint class ---------------------------------------------------------------


def test_is_satisfied_forms(v):
    c = cn.one_hot(v.sum(2)) if not v.ising else cn.equal_to(v.sum(2), v.num(0))
    good, bad = v.values([1, 0]), v.values([1, 1])
    assert c.is_satisfied(good) and not c.is_satisfied(bad)
    assert c.is_satisfied(dict(enumerate(good))) and not c.is_satisfied(dict(enumerate(bad)))
    asked = []
    assert c.is_satisfied(lambda i: asked.append(i) or good[i]) and sorted(asked) == [0, 1]
    with pytest.raises(IndexError, match="list size is too small"):
        c.is_satisfied(good[:1])
    with pytest.raises(IndexError):
        c.is_satisfied({0: 1})


def test_penalty_property(v):
    c = cn.equal_to(v.sum(2), v.num(0) if v.ising else v.num(1))
    pen = c.penalty
    assert isinstance(pen, v.poly) and pen == c.penalty
    # a slack encoding needs ancillary variables: refused outside a model
    with pytest.raises(RuntimeError, match="Publishing ancillary variables is prohibited."):
        cn.less_equal(v.sum(4), v.num(2)).penalty
    with pytest.raises(RuntimeError, match="bad_function_call"):
        v.constraint().penalty
    with pytest.raises(AttributeError):
        c.label = "x"


def test_conversion_from_integer_family(v):
    if v.integer:
        with pytest.raises(TypeError):  # nothing converts into the integer family
            v.constraint(cn.one_hot(v.partner().sum(3)))
        return
    ic = cn.less_equal(v.partner().sum(3), 1, label="l")
    rc = v.constraint(ic)
    assert str(rc) == str(ic) and rc.label == "l"
    assert rc.is_satisfied(v.values([1, 0, 0])) and not rc.is_satisfied(v.values([1, 1, 1]))
    del ic
    assert str(rc).startswith("l: ")


# ---- arithmetic, terms and lists -------------------------------------------------------------


def test_weights_and_families(v):
    c = cn.one_hot(v.sum(3))
    assert type(c * 2) is v.term and (c * 2)[1] == 2
    assert type(2.0 * c) is v.real_term and (2.0 * c)[1] == 2.0
    assert type(c / 4) is v.real_term and (c / 4)[1] == 0.25
    if v.integer:
        assert [(c // k)[1] for k in (1, -1, 2, -3)] == [1, -1, 0, 0]
        t = c * -7
        assert (t // 2)[1] == -3
    else:
        with pytest.raises(RuntimeError, match="^not implemented$"):
            c // 2
    with pytest.raises(TypeError):
        c // 2.5
    other = cn.one_hot(v.partner().sum(3))
    assert type(c + c) is v.terms and type(c + other) is v.real_terms
    assert type(c * 2 + other * 3) is v.real_terms
    assert len(sum([c, c, c])) == 3 and type(sum([c])) is v.term
    with pytest.raises(ValueError, match="unsupported operand type"):
        5 + c
    with pytest.raises(TypeError):
        c + 0


@pytest.mark.parametrize("divide", [
    lambda c: c / 0.0,
    lambda c: (c * 2) / 0,
    lambda c: (c + c) / 0.0,
])
def test_division_by_zero(v, divide):
    with pytest.raises(ZeroDivisionError):
        divide(cn.one_hot(v.sum(3)))


def test_integer_weights_never_wrap(v):
    if not v.integer:
        return
    c = cn.one_hot(v.sum(3))
    t = c * (2 ** 30)
    with pytest.raises(OverflowError):
        t * 4
    with pytest.raises(OverflowError):
        (c * -(2 ** 31)) // -1
    with pytest.raises(ZeroDivisionError):
        t // 0
    L = t + t
    with pytest.raises(OverflowError):
        L *= 4
    assert [x[1] for x in L] == [2 ** 30, 2 ** 30]  # unchanged
    assert type(c * 2 ** 40) is v.real_term  # beyond 32 bits the float overload


def test_term_index_access_and_unpacking(v):
    c = cn.one_hot(v.sum(3), label="a")
    t = c * 3
    got, w = t
    assert str(got) == str(c) and w == 3 and t.label == "a"
    with pytest.raises(IndexError, match="index must be less than 2"):
        t[2]
    with pytest.raises(TypeError):
        t[-1]
    with pytest.raises(RuntimeError, match="index must be 1"):
        t[0] = v.num(1)
    t[1] = 5
    assert t[1] == 5
    same = t
    t *= 2
    assert same is t and same[1] == 10
    if not v.integer:
        t *= 0.5
        assert same is t and t[1] == 5.0


def test_list_elements_stay_valid(v):
    c = cn.one_hot(v.sum(3))
    L = c * 1 + c * 2
    e = L[0]
    e[1] = 9
    assert L[0][1] == 9  # the element refers to the stored term
    items = list(L)
    L += L  # grows
    L.append(c * 4)
    L.insert(0, c * 5)
    assert [x[1] for x in L] == [5, 9, 2, 9, 2, 4]
    e[1] = 8
    assert L[1][1] == 8
    del L[1]
    L.clear()
    assert e[1] == 8 and items[1][1] == 2 and str(e).endswith(", 8)")
    del L
    assert e[1] == 8


def test_list_protocol(v):
    c = cn.one_hot(v.sum(3))
    L = v.terms([c * 1, c * 2, c * 3])
    assert len(L) == 3 and bool(L) and not v.terms()
    assert [x[1] for x in L[::-1]] == [3, 2, 1] and L[-1][1] == 3
    with pytest.raises(IndexError):
        L[3]
    with pytest.raises(RuntimeError, match="different sizes"):
        L[0:2] = v.terms([c * 1])
    with pytest.raises(RuntimeError):
        L.extend([c * 7, c])
    assert len(L) == 3
    assert L.pop()[1] == 3 and L.pop(0)[1] == 1 and len(L) == 1
    with pytest.raises(RuntimeError):
        v.terms([c])
    assert v.terms.__array_priority__ == 10
    assert v.term.__doc__ == "no docstring" and v.constraint.label.__doc__ == "no docstring"
    assert not v.term.label.__doc__


def test_list_in_place_operators(v):
    c = cn.one_hot(v.sum(3))
    L = c * 1 + c * 2
    before = L
    L *= 3
    if v.integer:
        assert L is before
        L //= 2
        assert L is before and [x[1] for x in before] == [1, 3]
        L2 = before
        L2 *= 2.0
        assert type(L2) is v.real_terms and [x[1] for x in before] == [1, 3]
        with pytest.raises(ZeroDivisionError):
            before //= 0
        assert [x[1] for x in before] == [1, 3]
    else:
        assert L is before and [x[1] for x in before] == [3.0, 6.0]
        before *= 0.5
        assert [x[1] for x in before] == [1.5, 3.0]
        with pytest.raises(RuntimeError, match="^not implemented$"):
            before //= 2
    if not v.integer:
        ic = cn.one_hot(v.partner().sum(3))
        keep = L
        L += ic
        assert L is keep and type(L) is v.terms


# In-place operators change the term, the reference or the list and hand
# back that very object; only an integer one turned real by a float is new.
HOLDERS = {
    "term": lambda c: c * 3,
    "ref": lambda c: (c * 3 + c * 5)[0],
    "list": lambda c: c * 3 + c * 5,
}
REAL_IN_PLACE = [(operator.imul, 2.5, lambda w: w * 2.5), (operator.imul, 2, lambda w: w * 2),
                 (operator.itruediv, 4.0, lambda w: w / 4)]
INT_IN_PLACE = [(operator.imul, 3, lambda w: w * 3), (operator.ifloordiv, 2, lambda w: w // 2)]


def weights(x):
    return [t[1] for t in x] if hasattr(x, "__len__") else [x[1]]


@pytest.mark.parametrize("holder", list(HOLDERS))
def test_in_place_operators_change_and_return_the_object(v, holder):
    c = cn.one_hot(v.sum(3))
    for op, operand, expect in INT_IN_PLACE if v.integer else REAL_IN_PLACE:
        x = HOLDERS[holder](c)
        before = weights(x)
        result = op(x, operand)
        assert result is x, (op, operand)
        assert weights(x) == [expect(w) for w in before]


# ---- fractional data and sums of doubles -------------------------------------------------


def test_fractional_inequalities_are_built_and_never_penalised_below_zero():
    x = ts.BinaryPoly((0, 1.0))
    ge = cn.greater_equal(0.88 * x, 0.5)  # x = 1 satisfies it
    assert ge.is_satisfied([1]) and not ge.is_satisfied([0])
    values = [ge.penalty.decode([b]) for b in (0, 1)]
    assert 0 <= values[1] < values[0]
    assert cn.equal_to(2.3 * x - 0.5, 1.8).is_satisfied([1])  # 2.3 - 0.5 sums just below 1.8
    with pytest.raises(ValueError, match="second argument must be in expected range"):
        cn.equal_to(2.3 * x - 0.5, 1.8 + 1e-6)


def test_plain_list_of_terms_is_read_as_a_term(v):
    # Only term-list objects build models; a Python list is one term whose
    # items cannot be indices.
    t = cn.one_hot(v.sum(3)) * v.num(1)
    for build in (lambda: v.poly() + [t, t], lambda: [t, t] + v.poly()):
        with pytest.raises(RuntimeError, match="Unable to cast"):
            build()


# ---- inequality penalties by meaning: brute force over the ancillary variables ----------
#
# A constraint's penalty, minimised over its ancillary variables, must be 0 at
# every feasible assignment and at least (1/a)^2 at every other one, a the
# data's resolution (the smallest whole number that makes every non-constant
# coefficient whole). Feasibility is decided here with exact fractions from
# the decimal data, not by the module.

from fractions import Fraction

import numpy as np

SLACK_METHODS = ["Unary", "Binary", "InverseBinary", "Linear", "InverseLinear", "Default"]


def penalty_minima(model, inputs, ising, dtype=float):
    """The minimum of the model's logical polynomial over everything but the
    input variables, for every assignment of the inputs (bit i of the row
    number is input i): a NumPy vector of 2**len(inputs) values, summed in
    `dtype` (np.longdouble keeps the sum's own rounding far below that of
    the coefficients)."""
    poly = model.logical_model_poly.asdict()
    mapping = model.logical_mapping
    position = {mapping[i]: k for k, i in enumerate(inputs)}
    others = sorted({i for key in poly for i in key} - set(position))
    assert len(inputs) + len(others) <= 18, "too many variables to brute-force"
    for k, i in enumerate(others):
        position[i] = len(inputs) + k
    count = len(position)
    bits = (np.arange(1 << count)[:, None] >> np.arange(count)) & 1
    values = 2 * bits - 1 if ising else bits
    total = np.zeros(1 << count, dtype=dtype)
    for key, c in poly.items():
        term = np.full(1 << count, float(c), dtype=dtype)
        for i in key:
            term = term * values[:, position[i]]
        total += term
    # rows: assignments of the inputs, columns: of the others
    return total.reshape(1 << len(others), 1 << len(inputs)).min(axis=0)


def exact_value(terms, bits, ising):
    """The polynomial's value at an assignment, in fractions."""
    x = [2 * b - 1 for b in bits] if ising else list(bits)
    total = Fraction(0)
    for coef, key in terms:
        term = Fraction(coef)
        for i in key:
            term *= x[i]
        total += term
    return total


# (name, terms as (decimal coefficient, variables), bounds (ge, le) with None
#  for an open side, resolution a, ising)
FRACTIONAL_CASES = [
    ("halves", [("0.5", (0,)), ("1", (1,)), ("1", (2,))], (None, "1.5"), 2, False),
    ("quarters", [("0.25", (0,)), ("0.75", (1,)), ("1.5", (2,))], (None, "1.25"), 4, False),
    ("fifths", [("0.2", (0,)), ("0.4", (1,)), ("0.6", (2,))], ("0.6", None), 5, False),
    ("tenths", [("0.3", (0,)), ("0.7", (1,)), ("0.9", (2,)), ("0.1", (3,))], (None, "1"), 10, False),
    ("thirds", [("1/3", (0,)), ("2/3", (1,)), ("1", (2,))], (None, "1"), 3, False),
    ("negative", [("-0.5", (0,)), ("1.5", (1,)), ("-0.25", (2,))], ("-0.25", None), 4, False),
    ("fractional constant", [("1", (0,)), ("1", (1,)), ("1", (2,)), ("-0.5", ())], (None, "1"), 1,
     False),
    ("fractional bound on integer data", [("1", (0,)), ("2", (1,)), ("1", (2,))], (None, "2.5"),
     1, False),
    ("clamp", [("0.5", (0,)), ("1.5", (1,)), ("-1", (2,)), ("0.25", ())], ("-0.5", "1"), 2, False),
    ("quadratic", [("0.5", (0, 1)), ("0.5", (2,)), ("0.5", (1, 2))], (None, "0.5"), 2, False),
    ("ising halves", [("0.5", (0,)), ("1", (1,))], (None, "0.5"), 2, True),
    ("ising clamp", [("0.25", (0,)), ("0.5", (1,)), ("1", (2,))], ("-0.75", "0.25"), 4, True),
]


def build(terms, ising, form, integer=False):
    """The constraint's polynomial as a scalar, an array or a view."""
    name = ("Ising" if ising else "Binary") + ("Int" if integer else "") + "Poly"
    poly_class, array_class = getattr(ts, name), getattr(ts, name + "Array")
    num = int if integer else float
    parts = []
    for coef, key in terms:
        part = poly_class(coef if isinstance(coef, float) else num(Fraction(coef)))
        for i in key:
            part = part * poly_class((i, num(1)))
        parts.append(part)
    if form == "poly":
        total = poly_class()
        for part in parts:
            total = total + part
        return total
    if form == "array":
        return array_class(parts)
    return array_class([parts, [poly_class()] * len(parts)])[0]  # a view of the first row


def constrain(p, bounds, method, num=float):
    ge, le = (None if b is None else num(Fraction(b)) for b in bounds)
    m = getattr(ts.InequalityFormulation, method)
    if ge is None:
        return cn.less_equal(p, le, method=m)
    if le is None:
        return cn.greater_equal(p, ge, method=m)
    return cn.clamp(p, ge, le, method=m)


def assert_exact_penalty(minima, feasible, resolution, what):
    for row, ok in enumerate(feasible):
        if ok:
            assert abs(minima[row]) <= 1e-9, (what, row, minima[row])
        else:
            assert minima[row] >= (1 / resolution) ** 2 - 1e-9, (what, row, minima[row])


@pytest.mark.parametrize("form", ["poly", "array", "view"])
@pytest.mark.parametrize("method", SLACK_METHODS)
@pytest.mark.parametrize("name,terms,bounds,resolution,ising", FRACTIONAL_CASES,
                         ids=[case[0] for case in FRACTIONAL_CASES])
def test_penalty_is_zero_exactly_on_feasible_points(name, terms, bounds, resolution, ising,
                                                    method, form):
    c = constrain(build(terms, ising, form), bounds, method)
    model = (ts.IsingQuadraticModel if ising else ts.BinaryQuadraticModel)(c)
    n = 1 + max(i for _, key in terms for i in key)
    ge, le = (None if b is None else Fraction(b) for b in bounds)
    feasible = []
    for row in range(1 << n):
        value = exact_value(terms, [(row >> i) & 1 for i in range(n)], ising)
        feasible.append((ge is None or value >= ge) and (le is None or value <= le))
    assert any(feasible) and not all(feasible), name  # the case tests both sides
    assert_exact_penalty(penalty_minima(model, list(range(n)), ising), feasible, resolution,
                         (name, method, form))
    # the module's own test agrees with the exact one
    for row in range(1 << n):
        bits = [(row >> i) & 1 for i in range(n)]
        assert c.is_satisfied([2 * b - 1 for b in bits] if ising else bits) == feasible[row]


@pytest.mark.parametrize("method", SLACK_METHODS)
def test_lp_rows_with_fractional_data(tmp_path, method):
    path = tmp_path / "fractional.lp"
    path.write_text("Minimize\n obj: x + y\nSubject To\n"
                    " c1: 0.5 x + y + z <= 1.5\n"
                    " c2: 0.2 x + 0.4 y + 0.6 z >= 0.6\n"
                    " c3: 0.25 x - 0.75 z >= -0.5\n"
                    "Binary\n x y z\nEnd\n")
    model, names = ts.load_lp(str(path), getattr(ts.InequalityFormulation, method))
    order = [names[v] for v in "xyz"]
    minima = penalty_minima(model, order, False)
    feasible = []
    for row in range(8):
        x, y, z = ((row >> i) & 1 for i in range(3))
        feasible.append(Fraction(1, 2) * x + y + z <= Fraction(3, 2)
                        and Fraction(1, 5) * x + Fraction(2, 5) * y + Fraction(3, 5) * z
                        >= Fraction(3, 5)
                        and Fraction(1, 4) * x - Fraction(3, 4) * z >= Fraction(-1, 2))
        minima[row] -= x + y  # the objective
    assert any(feasible) and not all(feasible)
    assert_exact_penalty(minima, feasible, 20, method)


@pytest.mark.parametrize("method", SLACK_METHODS)
def test_data_without_a_resolution_never_penalise_infeasible_points_by_zero(method):
    # pi has no denominator up to the limit: the slack steps by 1 from the
    # lower end and stays within the bounds.
    terms = [(str(Fraction(math.pi)), (0,)), ("1", (1,)), ("0.5", (2,))]
    for bounds in [(None, "2"), ("1", None), ("0.5", "3")]:
        c = constrain(build(terms, False, "poly"), bounds, method)
        minima = penalty_minima(ts.BinaryQuadraticModel(c), [0, 1, 2], False)
        for row in range(8):
            bits = [(row >> i) & 1 for i in range(3)]
            assert minima[row] >= -1e-9
            if not c.is_satisfied(bits):
                assert minima[row] > 1e-6, (bounds, method, row)


def test_integer_data_keep_their_penalties():
    # Integer-valued polynomials (fractional bounds included) keep the
    # logical polynomial they always had, ancillary variables and all: the
    # file holds a digest of each text as it was.
    import hashlib
    import json
    import pathlib
    expected = json.loads((pathlib.Path(__file__).parent / "integer_penalty_texts.json").read_text())
    seen = set()
    for prefix in ("Binary", "BinaryInt", "Ising", "IsingInt"):
        integer = "Int" in prefix
        poly_class = getattr(ts, prefix + "Poly")
        model_class = getattr(ts, prefix + "QuadraticModel")
        num = int if integer else float
        x = [poly_class((i, num(1))) for i in range(4)]
        polys = {
            "sum4": (x[0] + x[1] + x[2] + x[3], [1, 2, 2.5, 3]),
            "mixed": (num(3) * x[0] - num(2) * x[1] + num(4) * x[2] + num(1), [-1, 0, 3, 4.5]),
            "cubic": (x[0] * x[1] * x[2] + num(2) * x[0] * x[3] + x[1], [1, 2]),
        }
        for name, (p, bounds) in polys.items():
            for b in bounds:
                if integer and b != int(b):
                    continue
                bound = num(b)
                for method in SLACK_METHODS:
                    m = getattr(ts.InequalityFormulation, method)
                    for op, build in (("le", lambda: cn.less_equal(p, bound, method=m)),
                                      ("ge", lambda: cn.greater_equal(p, bound, method=m)),
                                      ("clamp", lambda: cn.clamp(p, bound - num(1), bound,
                                                                 method=m))):
                        key = f"{prefix} {name} {op} {b} {method}"
                        text = str(model_class(build()).logical_model_poly)
                        assert hashlib.sha256(text.encode()).hexdigest()[:16] == expected[key], \
                            (key, text)
                        seen.add(key)
    assert seen == set(expected)


@pytest.mark.parametrize("seed", range(12))
def test_fractional_knapsack_minimum_is_the_constrained_optimum(seed):
    # A model of a knapsack with weights in hundredths: its minimum over all
    # variables, ancillary ones included, is the best feasible objective.
    import random
    rng = random.Random(seed)
    n = 5
    values = [rng.randint(1, 9) for _ in range(n)]
    weights = [Fraction(rng.randint(10, 150), 100) for _ in range(n)]
    capacity = Fraction(rng.randint(100, 250), 100)
    gen = ts.BinarySymbolGenerator()
    x = [gen.scalar() for _ in range(n)]
    objective = ts.BinaryPoly()
    load = ts.BinaryPoly()
    for xi, v, w in zip(x, values, weights):
        objective = objective - v * xi
        load = load + float(w) * xi
    scale = 1 + sum(values) * 100 ** 2  # outweighs the objective's range
    model = ts.BinaryQuadraticModel(objective, cn.less_equal(load, float(capacity)) * scale)
    best = min(-sum(v for v, b in zip(values, bits) if b)
               for bits in itertools.product((0, 1), repeat=n)
               if sum(w for w, b in zip(weights, bits) if b) <= capacity)
    minima = penalty_minima(model, list(range(n)), False)
    assert minima.min() == pytest.approx(best, abs=1e-9)


# ---- constraints that their penalty cannot hold are refused ------------------------------

INF, NAN = math.inf, math.nan
NOT_FINITE = "coefficients and value range of the polynomial must be finite"
BELOW = "second argument must NOT be less than expected minimum value"
ABOVE = "second argument must NOT be greater than expected maximum value"
FINITE_TERMS = [(1.0, (0,)), (0.5, (1,))]
ALL_METHODS = list(ts.InequalityFormulation.__members__)

# (name, terms with float coefficients, builder, message)
NON_FINITE_CASES = [
    ("infinite coefficient", [(INF, (0,)), (0.5, (1,))],
     lambda p, m: cn.less_equal(p, 1.0, method=m), NOT_FINITE),
    ("NaN constant", [(1.0, (0,)), (1.0, (1,)), (NAN, ())],
     lambda p, m: cn.less_equal(p, 1.0, method=m), NOT_FINITE),
    ("negative infinite coefficient", [(-INF, (0,)), (1.0, (1,))],
     lambda p, m: cn.greater_equal(p, 0.0, method=m), NOT_FINITE),
    ("a sum beyond the doubles", [(1e308, (0,)), (1e308, (1,))],
     lambda p, m: cn.clamp(p, 0.0, 1.0, method=m), NOT_FINITE),
    ("equal_to", [(NAN, (0,)), (1.0, (1,))], lambda p, m: cn.equal_to(p, 1.0), NOT_FINITE),
    ("one_hot", [(INF, (0,)), (1.0, (1,))], lambda p, m: cn.one_hot(p), NOT_FINITE),
    ("at most -inf", FINITE_TERMS, lambda p, m: cn.less_equal(p, -INF, method=m), BELOW),
    ("at least inf", FINITE_TERMS, lambda p, m: cn.greater_equal(p, INF, method=m), ABOVE),
    ("clamp to inf", FINITE_TERMS, lambda p, m: cn.clamp(p, INF, INF, method=m), ABOVE),
    ("clamp to -inf", FINITE_TERMS, lambda p, m: cn.clamp(p, -INF, -INF, method=m),
     "third argument must NOT be less than expected minimum value"),
    ("equal to inf", FINITE_TERMS, lambda p, m: cn.equal_to(p, INF),
     "second argument must be in expected range"),
    ("equal to NaN", FINITE_TERMS, lambda p, m: cn.equal_to(p, NAN), "bound must not be NaN"),
    ("clamp from NaN", FINITE_TERMS, lambda p, m: cn.clamp(p, NAN, 1.0, method=m),
     "bound must not be NaN"),
]


@pytest.mark.parametrize("ising", [False, True], ids=["binary", "ising"])
@pytest.mark.parametrize("form", ["poly", "array", "view"])
@pytest.mark.parametrize("name,terms,call,message", NON_FINITE_CASES,
                         ids=[case[0] for case in NON_FINITE_CASES])
def test_non_finite_data_and_unmeetable_bounds_are_refused(name, terms, call, message, form,
                                                           ising):
    p = build(terms, ising, form)
    for method in ALL_METHODS:
        with pytest.raises(ValueError) as caught:
            call(p, getattr(ts.InequalityFormulation, method))
        assert str(caught.value) == message, method


@pytest.mark.parametrize("ising", [False, True], ids=["binary", "ising"])
@pytest.mark.parametrize("form", ["poly", "array", "view"])
@pytest.mark.parametrize("call,relaxed", [
    (lambda p, m: cn.less_equal(p, INF, method=m), True),
    (lambda p, m: cn.greater_equal(p, -INF, method=m), True),
    (lambda p, m: cn.clamp(p, -INF, INF, method=m), False),  # no relaxation: Default
], ids=["at most inf", "at least -inf", "clamp to both"])
def test_bounds_every_value_meets_stay_always_satisfied(call, relaxed, form, ising):
    p = build(FINITE_TERMS, ising, form)
    for method in ALL_METHODS:
        if ising and relaxed and method.startswith("Relaxation"):
            continue  # not offered for Ising polynomials
        c = call(p, getattr(ts.InequalityFormulation, method))
        assert c.penalty.asdict() == {}
        assert all(c.is_satisfied(list(bits)) for bits in itertools.product((-1, 1) if ising
                                                                            else (0, 1), repeat=2))


# (name, terms, bounds (ge, le) or ("eq", value), ising, the step as named, remedy)
SCALE = "scale the polynomial and its bounds by at least"
COARSER = "round the coefficients and bounds to a coarser step (scaling does not help)"
TOO_FINE_CASES = [
    ("a sum whose step is 2e-6", [("0.3", (0,)), ("0.000002", (1,))], (None, "0.3000015"), False,
     "2e-06", SCALE),
    ("one coefficient of 1e-6", [("0.000001", (0,))], (None, "0.0000005"), False, "1e-06", SCALE),
    ("an equality on steps of 1e-6", [("0.000001", (0,)), ("0.000002", (1,))], ("eq", "0.000002"),
     False, "1e-06", SCALE),
    ("steps of 3e-5", [("0.00003", (0,)), ("0.00006", (1,)), ("0.00003", (2,))],
     (None, "0.00006"), False, "3e-05", SCALE),
    ("two spin values 2e-5 apart", [("0.00002", (0,)), ("0.00004", (1,))], ("-0.00002", "0"),
     True, "2e-05", SCALE),
    ("1e-6 beside 1e4", [("0.000001", (0,)), ("10000", (1,)), ("-10000", (2,))],
     ("-1000", "1000"), False, "1e-06", COARSER),
    ("hundredths beside 52000", [("0.01", (0,)), ("0.02", (1,)), ("52000", (2,)), ("-52000", (3,))],
     ("-0.02", "0.02"), False, "0.01", COARSER),
]


def constrain_any(p, bounds, method, num=float):
    if bounds[0] == "eq":
        return cn.equal_to(p, num(Fraction(bounds[1])))
    return constrain(p, bounds, method, num)


@pytest.mark.parametrize("form", ["poly", "array", "view"])
@pytest.mark.parametrize("name,terms,bounds,ising,step,remedy", TOO_FINE_CASES,
                         ids=[case[0] for case in TOO_FINE_CASES])
def test_steps_too_fine_for_the_penalty_are_refused(name, terms, bounds, ising, step, remedy,
                                                    form):
    p = build(terms, ising, form)
    for method in SLACK_METHODS:
        with pytest.raises(ValueError) as caught:
            constrain_any(p, bounds, method)
        text = str(caught.value)
        assert text.startswith(f"the values of the polynomial step by {step}, too finely "), text
        assert remedy in text


def assert_held(minima, feasible, least, what):
    """The documented guarantee: within least/4 of 0 where feasible, at least
    3 least/4 (and 1e-9) elsewhere."""
    for row, ok in enumerate(feasible):
        if ok:
            assert abs(minima[row]) <= least / 4, (what, row, minima[row])
        else:
            assert minima[row] >= max(3 * least / 4, 1e-9), (what, row, minima[row])


def check_held(terms, bounds, ising, least, method, form="poly", integer=False):
    p = build(terms, ising, form, integer)
    c = constrain_any(p, bounds, method, int if integer else float)
    n = 1 + max(i for _, key in terms for i in key)
    if bounds[0] == "eq":
        ge = le = Fraction(bounds[1])
    else:
        ge, le = (None if b is None else Fraction(b) for b in bounds)
    feasible = []
    for row in range(1 << n):
        bits = [(row >> i) & 1 for i in range(n)]
        value = exact_value(terms, bits, ising)
        feasible.append((ge is None or value >= ge) and (le is None or value <= le))
        assert c.is_satisfied([2 * b - 1 for b in bits] if ising else bits) == feasible[-1]
    model = getattr(ts, ("Ising" if ising else "Binary") + ("Int" if integer else "")
                    + "QuadraticModel")(c)
    minima = penalty_minima(model, list(range(n)), ising, np.longdouble)
    assert_held(minima, feasible, least, (terms, bounds, method, form))
    return feasible


# (name, terms, bounds, ising, least penalty at an infeasible point)
HELD_CASES = [
    ("steps of 5e-5", [("0.00005", (0,)), ("0.0001", (1,)), ("0.00005", (2,))], (None, "0.0001"),
     False, 5e-5 ** 2),
    ("spin slack on steps of 2e-5", [("0.00002", (0,)), ("0.00004", (1,))],
     ("-0.00002", "0.00002"), True, 4 * 2e-5 ** 2),
    ("hundredths beside 49000", [("0.01", (0,)), ("0.02", (1,)), ("49000", (2,)), ("-49000", (3,))],
     ("-0.02", "0.02"), False, 1e-4),
    ("a = 1000000 with a coarse step", [("1.000001", (0,)), ("2.000002", (1,)), ("3.000003", (2,))],
     (None, "3.000003"), False, 1.000001 ** 2),
    ("the linear penalty at the minimum on steps of 1e-6",
     [("0.000001", (0,)), ("0.000001", (1,))], (None, "0"), False, 1e-6),
    ("a single value of the grid", [("0.5", (0,)), ("1", (1,))], ("0.5", "0.5"), False, 0.25),
]


@pytest.mark.parametrize("form", ["poly", "array", "view"])
@pytest.mark.parametrize("method", SLACK_METHODS)
@pytest.mark.parametrize("name,terms,bounds,ising,least", HELD_CASES,
                         ids=[case[0] for case in HELD_CASES])
def test_constraints_near_the_bound_are_held(name, terms, bounds, ising, least, method, form):
    feasible = check_held(terms, bounds, ising, least, method, form)
    assert any(feasible) and not all(feasible), name


U = 2.0 ** -53


@pytest.mark.parametrize("seed", range(8))
def test_random_steps_near_the_zero_rule(seed):
    # Steps g / 1000000 around sqrt(1e-9) = 3.16e-5: the penalty's least
    # value t^2 at an infeasible point must stay 1e-9 clear of zero (the
    # rounding allowance is negligible at these magnitudes).
    import random
    rng = random.Random(seed)
    for g in (rng.randint(22, 31), rng.randint(32, 42)):
        t = Fraction(g, 1000000)
        ks = [rng.randint(1, 3) for _ in range(3)]
        terms = [(str(k * t), (i,)) for i, k in enumerate(ks)]
        bound = str(rng.randint(1, sum(ks) - 1) * t)
        method = rng.choice(SLACK_METHODS)
        if float(t) ** 2 < 1e-9:
            with pytest.raises(ValueError, match="too finely for a penalty"):
                constrain(build(terms, False, "poly"), (None, bound), method)
        else:
            check_held(terms, (None, bound), False, float(t) ** 2, method)


@pytest.mark.parametrize("seed", range(8))
def test_random_magnitudes_near_the_rounding_bound(seed):
    # Two coefficients of steps t beside +-B: built exactly where the
    # allowance 22 u M^2 of a linear binary penalty stays within t^2/4
    # (M the sum of the magnitudes of p - slack), refused a little beyond.
    import random
    rng = random.Random(100 + seed)
    t = Fraction(rng.choice([1, 2, 5, 25]), 100)
    k0, k1 = 1, rng.randint(1, 3)  # the step of the data is t itself
    lo, hi = -rng.randint(1, 2) * t, rng.randint(1, 2) * t
    rest = (k0 + k1) * t + max(-lo, hi) + (hi - lo)
    m_star = float(t) / (2 * math.sqrt(22 * U))
    for factor in (rng.uniform(0.85, 0.97), rng.uniform(1.03, 1.15)):
        b = round(factor * (m_star - float(rest)) / 2 / float(t)) * t
        terms = [(str(k0 * t), (0,)), (str(k1 * t), (1,)), (str(b), (2,)), (str(-b), (3,))]
        method = rng.choice(SLACK_METHODS)
        mass = float(2 * b + rest)
        if 22 * U * mass ** 2 > float(t) ** 2 / 4:
            with pytest.raises(ValueError, match="too finely beside its magnitude"):
                constrain(build(terms, False, "poly"), (str(lo), str(hi)), method)
        else:
            check_held(terms, (str(lo), str(hi)), False, float(t) ** 2, method)


def test_the_step_search_reaches_its_limit():
    # 0.000001 ... 199.000001 all step by 1e-6 (a = 1000000, the limit
    # itself), which is too fine for a penalty: each is refused, none falls
    # back to unit steps.
    x = [ts.BinaryPoly((i, 1.0)) for i in range(2)]
    for k in range(200):
        c = k + 0.000001
        with pytest.raises(ValueError, match=r"^the values of the polynomial step by 1e-06, "):
            cn.less_equal(c * x[0] + 0.5 * x[1], c)


# ---- equalities on a value the polynomial cannot take ----------------------------------

PI = str(Fraction(math.pi))  # no step up to 1/1000000


def whole(terms, value):
    return all(Fraction(c).denominator == 1 for c, _ in terms) and Fraction(value).denominator == 1


def variants_of(cases):
    """Each case for the real variant and, where its data are whole, the integer one."""
    return [pytest.param(*case, integer, id=f"{case[0]}-{'integer' if integer else 'real'}")
            for case in cases for integer in (False, True)
            if not integer or whole(case[1], case[2])]


def off_the_steps(value, step, minimum, below, above):
    return (f"the equality's value {value} is no value of the polynomial: its values step by "
            f"{step} from its minimum {minimum}, and the nearest to it are {below} and {above}")


# Real data whose value lies off the steps m + k t of the polynomial's values:
# (name, terms, value inside the value range, ising, message)
UNTAKEN = [
    ("x0 == 0.5", [("1", (0,))], "0.5", False, off_the_steps("0.5", 1, 0, 0, 1)),
    ("s0 == 0.5", [("1", (0,))], "0.5", True, off_the_steps("0.5", 1, -1, 0, 1)),
    ("2 x0 + 2 x1 == 3", [("2", (0,)), ("2", (1,))], "3", False, off_the_steps(3, 2, 0, 2, 4)),
    ("2 x0 x1 + 2 x2 == 1", [("2", (0, 1)), ("2", (2,))], "1", False,
     off_the_steps(1, 2, 0, 0, 2)),
    ("between halves", [("0.5", (0,)), ("1", (1,))], "0.25", False,
     off_the_steps(0.25, 0.5, 0, 0, 0.5)),
    ("between steps of 3.3e-5", [("0.000033", (0,))], "0.0000165", False,
     off_the_steps("1.65e-05", "3.3e-05", 0, 0, "3.3e-05")),
    ("whole steps from 0.5", [("1", (0,)), ("1", (1,)), ("0.5", ())], "1", False,
     off_the_steps(1, 1, 0.5, 0.5, 1.5)),
    ("spin halves == 0.25", [("0.5", (0,)), ("1", (1,))], "0.25", True,
     off_the_steps(0.25, 0.5, -1.5, 0, 0.5)),
    ("spins from 0.5", [("1", (0,)), ("1", (1,)), ("0.5", ())], "1.25", True,
     off_the_steps(1.25, 1, -1.5, 0.5, 1.5)),
]


@pytest.mark.parametrize("form", ["poly", "array", "view"])
@pytest.mark.parametrize("name,terms,value,ising,message", UNTAKEN, ids=[c[0] for c in UNTAKEN])
def test_a_value_off_the_steps_of_real_data_is_refused(name, terms, value, ising, message, form):
    p = build(terms, ising, form)
    v = float(Fraction(value))
    spellings = [lambda: cn.equal_to(p, v)] + [
        lambda m=m: cn.clamp(p, v, v, method=getattr(ts.InequalityFormulation, m))
        for m in ALL_METHODS]
    if v == 1:
        spellings.append(lambda: cn.one_hot(p))
    for spelling in spellings:
        with pytest.raises(ValueError) as caught:
            spelling()
        assert str(caught.value) == message


# (name, terms, value, ising, least penalty at an infeasible point): values
# that p takes, at a step, at the ends of its range, from an offset; values on
# the steps that p never takes (spins take every other step), which hold
# nowhere and cost at least t^2 everywhere; and data without a step, which
# are built as they always were.
TAKEN = [
    ("a step of the halves", [("0.5", (0,)), ("1", (1,))], "1", False, 0.25),
    ("the least of the halves", [("0.5", (0,)), ("1", (1,))], "0", False, 0.5),  # p - 0
    ("the greatest of the halves", [("0.5", (0,)), ("1", (1,))], "1.5", False, 0.25),
    ("halves from 0.25", [("0.5", (0,)), ("1", (1,)), ("0.25", ())], "0.75", False, 0.25),
    ("steps of 3.3e-5", [("0.000033", (0,)), ("0.000033", (1,))], "0.000033", False,
     0.000033 ** 2),
    ("a multiple of the divisor", [("2", (0,)), ("2", (1,)), ("-2", (2,))], "2", False, 1),
    ("a product term", [("2", (0, 1)), ("2", (2,))], "2", False, 1),
    ("two spins", [("1", (0,)), ("1", (1,))], "0", True, 1),
    ("three spins", [("1", (0,)), ("1", (1,)), ("1", (2,))], "1", True, 1),
    ("the least of two spins", [("1", (0,)), ("2", (1,))], "-3", True, 1),  # p + 3
    ("spin halves", [("0.5", (0,)), ("1", (1,))], "0.5", True, 0.25),
    ("spins from 0.5", [("1", (0,)), ("1", (1,)), ("0.5", ())], "0.5", True, 1),
    ("s0 == 0", [("1", (0,))], "0", True, 1),
    ("two spins == 1", [("1", (0,)), ("1", (1,))], "1", True, 1),
    ("spin halves == 0", [("0.5", (0,)), ("1", (1,))], "0", True, 0.25),
    ("spin halves == 0.5, one step off", [("0.5", (0,)), ("0.5", (1,))], "0.5", True, 0.25),
    ("spins from 0.5 == 1.5", [("1", (0,)), ("1", (1,)), ("0.5", ())], "1.5", True, 1),
    ("pi, a value it takes", [(PI, (0,)), ("1", (1,))], "1", False, 1),
    ("pi, a value it cannot take", [(PI, (0,)), ("1", (1,))], "2", False, 1),
]

# Integer coefficients: every whole value is a step (t = 1), whatever their
# common divisor.
INTEGER_ONLY = [
    ("2 x0 + 2 x1 == 3", [("2", (0,)), ("2", (1,))], "3", False, 1),
    ("2 x0 x1 + 2 x2 == 1", [("2", (0, 1)), ("2", (2,))], "1", False, 1),
    ("2 x0 + 2 x1 == 1", [("2", (0,)), ("2", (1,))], "1", False, 1),
]


@pytest.mark.parametrize("form", ["poly", "array", "view"])
@pytest.mark.parametrize("name,terms,value,ising,least,integer", variants_of(TAKEN) + [
    pytest.param(*case, True, id=f"{case[0]}-integer") for case in INTEGER_ONLY])
def test_a_value_on_the_steps_is_held(name, terms, value, ising, least, integer, form):
    # equal_to and clamp(p, v, v): 0 exactly where p == v, at least the
    # margin elsewhere (over the ancillary variables of any reduction)
    for bounds in (("eq", value), (value, value)):
        check_held(terms, bounds, ising, least, "Default", form, integer)
    if Fraction(value) == 1 and all(len(key) <= 1 for _, key in terms):
        p = build(terms, ising, form, integer)
        assert str(cn.one_hot(p).penalty) == str(cn.equal_to(p, 1).penalty)


@pytest.mark.parametrize("seed", range(12))
def test_random_equalities_are_refused_exactly_off_the_steps(seed):
    # Small random data of every variant against the exact values: real data
    # are refused exactly where the value lies off m + k t (t the step of the
    # coefficients), and nowhere else; whatever is built holds exactly where
    # p == v and costs at least t^2 (t at the minimum) at every other point.
    import random
    rng = random.Random(7000 + seed)
    for _ in range(6):
        ising, integer = rng.random() < 0.5, rng.random() < 0.3
        t = Fraction(1) if integer else Fraction(rng.choice([1, 1, 2, 3]), rng.choice([1, 2, 4, 5]))
        n = rng.randint(1, 3)
        keys = [(i,) for i in range(n)] + ([(0, n - 1)] if n > 1 and rng.random() < 0.3 else [])
        terms = [(str(rng.choice([-3, -2, -1, 1, 2, 3]) * t), key) for key in keys]
        if not integer and rng.random() < 0.5:
            terms.append((str(t * rng.randint(-2, 2) + t / 2), ()))
        values = {exact_value(terms, [(r >> i) & 1 for i in range(n)], ising)
                  for r in range(1 << n)}
        lo, hi = min(values), max(values)
        step = Fraction(0)
        for c, key in terms:
            if key:
                step = Fraction(math.gcd(step.numerator * Fraction(c).denominator,
                                         Fraction(c).numerator * step.denominator),
                                step.denominator * Fraction(c).denominator)
        offset = Fraction(rng.randint(0, int((hi - lo) / step) * 4), 4) * step
        if integer:
            offset = Fraction(math.floor(offset))
        v = lo + offset
        p = build(terms, ising, "poly", integer)
        on_steps = ((v - lo) / step).denominator == 1
        if not integer and not on_steps:
            with pytest.raises(ValueError, match="^the equality's value "):
                cn.equal_to(p, float(v))
            assert v not in values
            continue
        unit = 1.0 if integer else float(step)  # integer data: whole steps
        least = unit if v == lo else unit ** 2
        check_held(terms, ("eq", str(v)), ising, least, "Default", "poly", integer)


def test_a_value_within_rounding_of_one_the_polynomial_takes_is_that_value():
    x = [ts.BinaryPoly((i, 1.0)) for i in range(2)]
    for p in (x[0], 0.5 * x[0] + x[1]):
        for c in (cn.clamp(p, 1 + 1e-12, 1 + 1e-12), cn.equal_to(p, 1 + 1e-12)):
            assert c.is_satisfied([0, 1] if len(p.asdict()) == 2 else [1])
    # a large constant beside fine steps: the value's own rounding
    c = cn.equal_to(0.1 * x[0] + 1e9, 1e9 + 0.1)
    assert str(c.penalty) == str(cn.equal_to(0.1 * x[0], 0.1).penalty)
    assert str(cn.clamp(0.1 * x[0] + 1e9, 1e9 + 0.1, 1e9 + 0.1).penalty) == str(c.penalty)


