"""The constraint layer: InequalityFormulation, the functions of
tessary.constraint and the constraint, term and term-list classes, for the
four variants through one parametrised suite."""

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
    c = cn.one_hot(v.sum(2), label="oh")
    assert str(c * 3) == f"(oh: {v.text(2)} == 1, 3)"
    assert str(v.terms()) == "[]"
    assert str(c + c) == f"[(oh: {v.text(2)} == 1, 1), (oh: {v.text(2)} == 1, 1)]"
    assert str(v.constraint()) == "0 == 0"
    if not v.integer:
        assert str(cn.less_equal(p, 2.5)) == v.text(3) + " <= 2.5"
        assert str(c * 0.5) == f"(oh: {v.text(2)} == 1, 0.5)"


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
            v.constraint(cn.one_hot(v.partner().sum(2)))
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
    other = cn.one_hot(v.partner().sum(2))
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
        divide(cn.one_hot(v.sum(2)))


def test_integer_weights_never_wrap(v):
    if not v.integer:
        return
    c = cn.one_hot(v.sum(2))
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
    c = cn.one_hot(v.sum(2), label="a")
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
    c = cn.one_hot(v.sum(2))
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
    c = cn.one_hot(v.sum(2))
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
    c = cn.one_hot(v.sum(2))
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
        ic = cn.one_hot(v.partner().sum(2))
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
    c = cn.one_hot(v.sum(2))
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
    t = cn.one_hot(v.sum(2)) * v.num(1)
    for build in (lambda: v.poly() + [t, t], lambda: [t, t] + v.poly()):
        with pytest.raises(RuntimeError, match="Unable to cast"):
            build()
