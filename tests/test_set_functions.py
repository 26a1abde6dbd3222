"""sum_poly, pair_sum, product, union, intersection and symmetric_difference
over ranges, iterables and callables."""

import functools
import math
import operator

import pytest

import tessary
from tessary import BinaryIntPoly, BinaryPoly, IsingIntPoly, IsingPoly

ALL = [BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly]
BINARY = [BinaryPoly, BinaryIntPoly]
FUNCTIONS = ["sum_poly", "pair_sum", "product", "union", "intersection", "symmetric_difference"]
FAILED_CAST = "Unable to cast Python instance"


def fn(name):
    return getattr(tessary, name)


def var(cls, i):
    # The class form over the one value i is the variable i itself.
    return tessary.sum_poly(i, i + 1, cls)


def terms(poly):
    """Terms as {indices: coefficient}, the coefficient type checked against
    the variant (int for the integer classes, float otherwise)."""
    d = poly.asdict()
    want = int if type(poly) in (BinaryIntPoly, IsingIntPoly) else float
    assert all(type(c) is want for c in d.values()), d
    return d


class Recorder:
    """A callable that records its arguments and answers from a function."""

    def __init__(self, answer, name="recorder"):
        self.answer = answer
        self.calls = []
        self.__name__ = name

    def __call__(self, *args):
        self.calls.append(args[0] if len(args) == 1 else args)
        return self.answer(*args)


class Pair(Recorder):
    """Two parameters, as inspect.signature reports them."""

    def __call__(self, i, j):
        return super().__call__(i, j)


class Single(Recorder):
    def __call__(self, i):
        return super().__call__(i)


# --------------------------------------------------------------- class form

PAIRS4 = {(0, 1): 1, (0, 2): 1, (0, 3): 1, (1, 2): 1, (1, 3): 1, (2, 3): 1}
UNION3 = {(0,): 1, (1,): 1, (2,): 1, (0, 1): -1, (0, 2): -1, (1, 2): -1, (0, 1, 2): 1}
XOR3 = {(0,): 1, (1,): 1, (2,): 1, (0, 1): -2, (0, 2): -2, (1, 2): -2, (0, 1, 2): 4}

CLASS_FORM_CASES = [
    # (function, arguments before the class, classes, expected terms)
    ("sum_poly", (3,), ALL, {(0,): 1, (1,): 1, (2,): 1}),
    ("sum_poly", (2, 8, 3), ALL, {(2,): 1, (5,): 1}),
    ("sum_poly", (5, 0, -2), ALL, {(5,): 1, (3,): 1, (1,): 1}),
    ("sum_poly", (4, 4), ALL, {}),
    ("sum_poly", ([2, 2, 7],), ALL, {(2,): 2, (7,): 1}),
    ("product", (3,), ALL, {(0, 1, 2): 1}),
    ("product", (0, 6, 2), ALL, {(0, 2, 4): 1}),
    ("product", (5, 0), ALL, {(): 1}),
    ("product", ([2, 2, 5],), BINARY, {(2, 5): 1}),
    ("product", ([2, 2, 5],), [IsingPoly, IsingIntPoly], {(5,): 1}),
    ("product", ([3, 3],), [IsingPoly, IsingIntPoly], {(): 1}),
    ("pair_sum", (4,), ALL, PAIRS4),
    ("pair_sum", (range(4),), ALL, PAIRS4),
    ("pair_sum", (0, 6, 2), ALL, {(0, 2): 1, (0, 4): 1, (2, 4): 1}),
    ("pair_sum", (1,), ALL, {}),
    ("pair_sum", ([3, 3, 5],), BINARY, {(3,): 1, (3, 5): 2}),
    ("pair_sum", ([3, 3, 5],), [IsingPoly, IsingIntPoly], {(): 1, (3, 5): 2}),
    ("pair_sum", ({5: "a", 7: "b"},), ALL, {(5, 7): 1}),
    ("union", (3,), BINARY, UNION3),
    ("union", (0,), BINARY, {}),
    ("union", ([0, 0],), BINARY, {(0,): 1}),
    ("intersection", (3,), BINARY, {(0, 1, 2): 1}),
    ("intersection", (0,), BINARY, {(): 1}),
    ("intersection", ([0, 0],), BINARY, {(0,): 1}),
    ("symmetric_difference", (3,), BINARY, XOR3),
    ("symmetric_difference", ([0, 0],), BINARY, {}),
    ("symmetric_difference", ([0, 1, 0],), BINARY, {(1,): 1}),
]


@pytest.mark.parametrize(
    "name, args, cls, expected",
    [(n, a, c, e) for n, a, classes, e in CLASS_FORM_CASES for c in classes],
)
def test_class_form(name, args, cls, expected):
    result = fn(name)(*args, cls)
    assert type(result) is cls
    assert terms(result) == expected


def test_class_form_by_name_prefix_never_calls():
    def Ising_weight(i):
        raise AssertionError("called")

    def BinaryInt_term(i):
        raise AssertionError("called")

    assert type(tessary.product(2, Ising_weight)) is IsingPoly
    assert terms(tessary.product(2, Ising_weight)) == {(0, 1): 1}
    assert type(tessary.union([1, 2], BinaryInt_term)) is BinaryIntPoly
    assert type(tessary.pair_sum(3, Ising_weight)) is IsingPoly


def test_logical_functions_take_no_ising_class_form():
    # An Ising name is an ordinary callable here: it is called and its
    # Ising result is refused.
    f = Single(lambda i: var(IsingPoly, i), name="IsingPoly_like")
    with pytest.raises(ValueError, match="^Invalid argument$"):
        tessary.union(2, f)
    assert f.calls == [0]


# ------------------------------------------------------------ function path

CALL_ORDER_CASES = [
    ("sum_poly", (3,), [0, 1, 2]),
    ("sum_poly", (2, 8, 3), [2, 5]),
    ("sum_poly", (5, 0, -2), [5, 3, 1]),
    ("product", (-2, 2), [-2, -1, 0, 1]),
    ("union", (range(3),), [0, 1, 2]),
    ("intersection", ([7, 3, 3],), [7, 3, 3]),
    ("symmetric_difference", (3, 0, -1), [3, 2, 1]),
]


@pytest.mark.parametrize("name, args, calls", CALL_ORDER_CASES)
def test_calls_each_value_once_in_order(name, args, calls):
    f = Single(lambda i: var(BinaryPoly, 5))
    fn(name)(*args, f)
    assert f.calls == calls


def union_of(ps):
    acc = 1
    for p in ps:
        acc = acc * (1 - p)
    return 1 - acc


def xor_of(ps):
    acc = ps[0]
    for p in ps[1:]:
        acc = acc + p - 2 * acc * p
    return acc


FOLDS = {
    "sum_poly": (ALL, lambda ps: functools.reduce(lambda a, b: a + b, ps)),
    "product": (ALL, lambda ps: functools.reduce(lambda a, b: a * b, ps)),
    "union": (BINARY, union_of),
    "intersection": (BINARY, lambda ps: functools.reduce(lambda a, b: a * b, ps)),
    "symmetric_difference": (BINARY, xor_of),
}


@pytest.mark.parametrize(
    "name, cls", [(n, c) for n, (classes, _) in FOLDS.items() for c in classes]
)
def test_fold_of_results(name, cls):
    # Coefficients other than 1 and shared variables, so that the fold is
    # more than a disjoint union of terms.
    ps = [var(cls, 0) * 2, var(cls, 1) + var(cls, 0), var(cls, 2) * 3 - 1]
    before = [terms(p) for p in ps]
    expected = FOLDS[name][1](ps)
    assert terms(fn(name)(3, lambda i: ps[i])) == terms(expected)
    assert terms(fn(name)([0, 1, 2], lambda i: ps[i])) == terms(expected)
    assert [terms(p) for p in ps] == before  # operands held elsewhere are copied
    # Operands made afresh for the call give the same result.
    assert terms(fn(name)(3, lambda i: ps[i] * 1)) == terms(expected)


def test_folds_with_cancellation():
    x = var(BinaryIntPoly, 0)
    assert terms(tessary.sum_poly(2, lambda i: x if i == 0 else -x)) == {}
    assert terms(tessary.product(2, lambda i: [1 + x, x][i])) == {(0,): 2}
    assert terms(tessary.union(2, lambda i: x)) == {(0,): 1}
    assert terms(tessary.intersection(2, lambda i: x)) == {(0,): 1}
    assert terms(tessary.symmetric_difference(2, lambda i: x)) == {}
    y = [var(BinaryPoly, i) * 2 for i in range(2)]
    assert terms(tessary.union(2, lambda i: y[i])) == {(0,): 2.0, (1,): 2.0, (0, 1): -4.0}


@pytest.mark.parametrize("name", ["sum_poly", "product", "union", "intersection", "symmetric_difference"])
@pytest.mark.parametrize(
    "args", [(1,), (0,), (5, 2), (0, 5, -1), ([7],)], ids=["one", "none", "backward", "negative-step", "item"]
)
@pytest.mark.parametrize("returned", [None, 0, "text", var(IsingPoly, 3)], ids=["None", "int", "str", "poly"])
def test_single_value_returns_first_result_itself(name, args, returned):
    f = Single(lambda i: returned)
    assert fn(name)(*args, f) is returned
    assert len(f.calls) == 1


def test_two_values_return_a_new_object():
    x = var(BinaryPoly, 0)
    result = tessary.sum_poly(2, lambda i: x)
    assert result is not x
    assert terms(result) == {(0,): 2.0} and terms(x) == {(0,): 1.0}


# ------------------------------------------------------------------ pair_sum

PAIR_CALL_CASES = [
    # (arguments, calls of a two-parameter f, calls of a one-parameter g)
    ((3,), [(0, 1), (0, 1), (0, 2), (1, 2)], [0, 0, 1, 0, 2, 1, 2]),
    ((3, 0, -1), [(3, 2), (3, 2), (3, 1), (2, 1)], [3, 3, 2, 3, 1, 2, 1]),
    ((-2, 1), [(-2, -1), (-2, -1), (-2, 0), (-1, 0)], [-2, -2, -1, -2, 0, -1, 0]),
    (([2, 0, 1],), [(2, 0), (2, 0), (2, 1), (0, 1)], [2, 2, 0, 2, 1, 0, 1]),
    (([0, 1],), [(0, 1), (0, 1)], [0, 0, 1]),
    ((0,), [(0, 1)], [0]),
    ((5, 0), [(5, 6)], [5]),
]


@pytest.mark.parametrize("args, pair_calls, single_calls", PAIR_CALL_CASES)
@pytest.mark.parametrize("cls", ALL)
def test_pair_sum_calls_and_result(args, pair_calls, single_calls, cls):
    x = {i: var(cls, i + 2) * (i + 3) for i in range(-2, 7)}
    f = Pair(lambda i, j: x[i] - x[j])
    g = Single(lambda i: x[i])
    by_pairs = tessary.pair_sum(*args, f)
    by_products = tessary.pair_sum(*args, g)
    assert f.calls == pair_calls and g.calls == single_calls
    pairs = pair_calls[1:]
    zero = var(cls, 0) - var(cls, 0)
    assert terms(by_pairs) == terms(sum((x[i] - x[j] for i, j in pairs), zero))
    assert terms(by_products) == terms(sum((x[i] * x[j] for i, j in pairs), zero))
    assert type(by_pairs) is cls and type(by_products) is cls


def test_pair_sum_cancelling_contributions_leave_no_term():
    q = [var(BinaryPoly, i) for i in range(3)]
    assert terms(tessary.pair_sum(3, lambda i, j: q[i] - q[j])) == {(0,): 2.0, (2,): -2.0}


def test_pair_sum_parameter_count_from_signature():
    q = [var(BinaryIntPoly, i) for i in range(3)]

    def with_default(i, j=0):
        return q[i] * q[j]

    assert terms(tessary.pair_sum([1, 2], with_default)) == {(1, 2): 1}
    assert terms(tessary.pair_sum([1, 2], lambda *a: q[a[0]])) == {(1, 2): 1}


def test_pair_sum_passes_plain_ints():
    np = pytest.importorskip("numpy")
    seen = []

    def f(i, j):
        seen.append((type(i), type(j)))
        return var(BinaryPoly, 0)

    tessary.pair_sum(np.array([0, 1, 2]), f)
    tessary.pair_sum([True, 2], f)
    assert set(seen) == {(int, int)}


# -------------------------------------------------------------------- errors


def first_then(first, later):
    """Answers `first` to the first call and `later` to every other."""
    state = {"n": 0}

    def answer(*args):
        state["n"] += 1
        return first if state["n"] == 1 else later

    return answer


B0, I0, S0 = var(BinaryPoly, 0), var(BinaryIntPoly, 0), var(IsingPoly, 0)

ERROR_CASES = [
    # (function, arguments before func, answer of func, exception, message, calls made)
    ("sum_poly", (3,), first_then(1, B0), ValueError, "^Invalid argument$", 1),
    ("product", (3,), first_then(B0, 1), RuntimeError, FAILED_CAST, 2),
    ("sum_poly", (3,), first_then(B0, I0), RuntimeError, FAILED_CAST, 2),
    ("union", (2,), first_then(S0, B0), ValueError, "^Invalid argument$", 1),
    ("intersection", ([0, 1],), first_then(B0, S0), RuntimeError, FAILED_CAST, 2),
    ("pair_sum", (0,), first_then(1, B0), ValueError, "^Invalid argument$", 1),
    ("pair_sum", (3,), first_then(I0, B0), RuntimeError, FAILED_CAST, 2),
    # A later None is a failed cast at once: func is not run a second time.
    ("sum_poly", (3,), first_then(B0, None), RuntimeError, FAILED_CAST, 2),
    ("symmetric_difference", ([4, 5, 6],), first_then(B0, None), RuntimeError, FAILED_CAST, 2),
    ("pair_sum", ([0, 1, 2],), first_then(B0, None), RuntimeError, FAILED_CAST, 2),
]


@pytest.mark.parametrize("name, args, answer, error, message, ncalls", ERROR_CASES)
def test_wrong_results(name, args, answer, error, message, ncalls):
    f = Pair(answer) if name == "pair_sum" else Single(answer)
    with pytest.raises(error, match=message):
        fn(name)(*args, f)
    assert len(f.calls) == ncalls


@pytest.mark.parametrize("name", FUNCTIONS)
def test_later_none_does_not_consume_the_iterable_twice(name):
    # A second run would find the iterator spent and end in ValueError.
    items = iter([0, 1, 2])
    f = Pair(first_then(B0, None)) if name == "pair_sum" else Single(first_then(B0, None))
    with pytest.raises(RuntimeError, match=FAILED_CAST):
        fn(name)(items, f)
    assert len(f.calls) == 2


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize(
    "items, error, message",
    [
        ([1, -1], OverflowError, "^variable index -1 is out of range"),
        ([1.0], RuntimeError, FAILED_CAST),
        ([0, 2**32], OverflowError, "^variable index 4294967296 is out of range"),
        ("ab", RuntimeError, FAILED_CAST),
        ([0, None], RuntimeError, FAILED_CAST),
    ],
    ids=["negative", "float", "2**32", "str", "None"],
)
def test_bad_items_fail_before_any_call(name, items, error, message):
    f = Single(lambda i: B0)
    with pytest.raises(error, match=message):
        fn(name)(items, f)
    assert f.calls == []


@pytest.mark.parametrize("name", FUNCTIONS)
def test_too_few_items(name):
    class Nameless:
        @property
        def __name__(self):
            raise AssertionError("name read")

        def __call__(self, *a):
            raise AssertionError("called")

    with pytest.raises(ValueError, match="^Invalid argument$"):
        fn(name)([], Nameless())
    with pytest.raises(ValueError, match="^Invalid argument$"):
        fn(name)([], BinaryPoly)
    if name == "pair_sum":  # needs two items
        generator = (i for i in [7])
        for items in ([7], generator):
            with pytest.raises(ValueError, match="^Invalid argument$"):
                fn(name)(items, Nameless())
        assert next(generator, "spent") == "spent"


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize(
    "args", [(2.0,), (2**31,), (0, -(2**31) - 1), (0, 2, 1.5)], ids=["float", "big", "small", "float-step"]
)
def test_arguments_matching_no_form(name, args):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        fn(name)(*args, lambda i: B0)


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("func", ["callable", "class"])
def test_zero_step_is_refused_before_any_call(name, func):
    f = Single(lambda i: B0) if func == "callable" else BinaryPoly
    with pytest.raises(ValueError, match="^step must not be zero$"):
        fn(name)(0, 5, 0, f)
    if func == "callable":
        assert f.calls == []


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("args", [(-1, 1), (2, -3, -2)], ids=["start", "last"])
def test_negative_variable_index_is_refused(name, args):
    # Never taken modulo 2**32 as a huge variable index.
    with pytest.raises(OverflowError, match="^variable index does not fit in 32 bits$"):
        fn(name)(*args, BinaryIntPoly)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_name_lookup(name):
    partial = functools.partial(lambda i, j=0: B0)
    with pytest.raises(AttributeError):
        fn(name)(2, partial)
    with pytest.raises(OverflowError, match="variable index -1"):  # items are read first
        fn(name)([0, -1], partial)
    with pytest.raises(AttributeError):
        fn(name)([0, 1], partial)
    f = Single(lambda i: B0, name=b"Binary")
    with pytest.raises(RuntimeError, match=FAILED_CAST):
        fn(name)(2, f)


def test_pair_sum_refuses_other_parameter_counts_without_calling():
    calls = []

    def three(i, j, k=0):
        calls.append(i)

    def none():
        calls.append(0)

    for func in (three, none):
        with pytest.raises(ValueError, match="^Invalid argument$"):
            tessary.pair_sum(3, func)
        with pytest.raises(ValueError, match="^Invalid argument$"):
            tessary.pair_sum([0, 1], func)
    assert calls == []


def test_func_exceptions_pass_through():
    def f(i, j):
        if (i, j) == (1, 2):
            raise KeyError("boom")
        return B0

    with pytest.raises(KeyError, match="boom"):
        tessary.pair_sum(3, f)

    def items():
        yield 0
        raise LookupError("iteration")

    with pytest.raises(LookupError, match="iteration"):
        tessary.sum_poly(items(), lambda i: B0)


@pytest.mark.parametrize("cls", [BinaryIntPoly, IsingIntPoly])
def test_integer_coefficient_overflow(cls):
    big = var(cls, 0) * (2**31 - 1)
    with pytest.raises(OverflowError):
        tessary.sum_poly(2, lambda i: big)
    with pytest.raises(OverflowError):
        tessary.pair_sum(3, lambda i, j: big)
    with pytest.raises(OverflowError):
        tessary.product(2, lambda i: big + 1)
    assert terms(big) == {(0,): 2**31 - 1}


# ------------------------------------------------- the order of large sums

GENERATORS = {BinaryPoly: tessary.BinarySymbolGenerator, BinaryIntPoly: tessary.BinaryIntSymbolGenerator,
              IsingPoly: tessary.IsingSymbolGenerator, IsingIntPoly: tessary.IsingIntSymbolGenerator}


def fold(ps, cls):
    return functools.reduce(operator.iadd, ps, cls())


def in_order(poly):
    return list(poly.asdict().items())


def large_elements(cls, total, cancelling):
    """Four elements of disjoint variables (coefficients 1 to 4) with `total`
    terms in all, each term of an element in the order of its own table;
    with `cancelling`, a fifth that cancels half of the second and a quarter
    of the third, and a sixth that brings some of them back."""
    n = total // 4
    sizes = [n + (1 if k < total % 4 else 0) for k in range(4)]
    x = GENERATORS[cls]().array(4, max(sizes))
    ps = [x[k, : sizes[k]].sum() * (k + 1) for k in range(4)]
    if cancelling:
        ps.append(x[1, : n // 2].sum() * -2 + x[2, n // 4 : n // 2].sum() * -3)
        ps.append(x[1, n // 8 : n // 4].sum() * 5)
    return ps


# Sizes on both sides of 2^16 terms and of a growth of the fold's table
# (107,519 terms are its load limit), and above a million terms, where the
# table grows a step at a time.
ORDER_SIZES = [2**16 - 1, 2**16, 2**16 + 1, 107519, 107520, 2**20 + 3]


@pytest.mark.parametrize("cancelling", [False, True], ids=["disjoint", "cancelling"])
@pytest.mark.parametrize("total", ORDER_SIZES)
@pytest.mark.parametrize("cls", ALL, ids=lambda c: c.__name__)
def test_large_sums_of_lists_and_arrays_read_in_the_folds_order(cls, total, cancelling):
    ps = large_elements(cls, total, cancelling)
    expected = in_order(fold(ps, cls))
    array = getattr(tessary, cls.__name__ + "Array")(ps)
    assert in_order(tessary.sum_poly(ps)) == expected
    assert in_order(tessary.sum_poly(array)) == expected
    view = array[::-1]
    assert in_order(tessary.sum_poly(view)) == in_order(fold(list(view), cls))


def test_sums_of_four_million_terms_read_in_the_folds_order():
    x = tessary.BinarySymbolGenerator().array(4, 10**6).sum(axis=1)
    assert in_order(tessary.sum_poly(x)) == in_order(fold(list(x), BinaryPoly))
    ps = list(x) + [x[1] * -1.0, x[2] * 0.5]
    assert in_order(tessary.sum_poly(ps)) == in_order(fold(ps, BinaryPoly))


def shaped_elements(cls, shape):
    """Large elements after others: after small ones whose table keeps the
    slots of cancelled terms free, among ones that cancel each other's
    terms, growing each four times the one before, or many of mid size."""
    x = GENERATORS[cls]().array(4, 320000)
    if shape == "after small ones":
        small = [x[0, k : k + 1000].sum() for k in range(0, 40000, 1000)]
        small += [x[0, k : k + 1000 : 3].sum() * -1 for k in range(0, 40000, 1000)]
        return small + [x[1, : 2**17].sum() * 3, x[2, : 2**17].sum() + x[0, :40000:7].sum()]
    if shape == "cancelling":
        return [x[0, : 2**17].sum(), x[1, : 2**17].sum() - x[0, : 2**17 : 7].sum(),
                x[2, : 2**17].sum() * 2 - x[1, 5 : 2**17 : 11].sum()]
    if shape == "growing":
        return [x[k, : 5000 * 4**k].sum() for k in range(4)]
    return [x[k % 4, (k // 4) * 5000 : (k // 4 + 1) * 5000].sum() for k in range(20)]


@pytest.mark.parametrize("shape", ["after small ones", "cancelling", "growing", "mid size"])
@pytest.mark.parametrize("cls", ALL, ids=lambda c: c.__name__)
def test_sums_of_large_elements_after_others_read_in_the_folds_order(cls, shape):
    ps = shaped_elements(cls, shape)
    array = getattr(tessary, cls.__name__ + "Array")(ps)
    assert in_order(tessary.sum_poly(ps)) == in_order(fold(ps, cls))
    view = array[::-1]
    assert in_order(tessary.sum_poly(view)) == in_order(fold(list(view), cls))


@pytest.mark.parametrize("cls", ALL, ids=lambda c: c.__name__)
def test_the_function_forms_add_the_first_result_last(cls):
    ps = large_elements(cls, 2**17, cancelling=False)
    expected = in_order(fold(ps[1:] + ps[:1], cls))
    assert in_order(tessary.sum_poly(len(ps), lambda i: ps[i])) == expected
    assert in_order(tessary.sum_poly(range(len(ps)), lambda i: ps[i])) == expected


# ------------------------------------------------------------- registration


def test_forms_and_keywords():
    for name in FUNCTIONS:
        doc = fn(name).__doc__
        for signature in (
            "(stop: int, func: function) -> object",
            "(start: int, stop: int, func: function) -> object",
            "(start: int, stop: int, step: int, func: function) -> object",
            "(iterable: Iterable, func: function) -> object",
        ):
            assert f"{name}{signature}" in doc
    assert terms(tessary.sum_poly(start=1, stop=3, func=BinaryPoly)) == {(1,): 1.0, (2,): 1.0}
    assert terms(tessary.product(iterable=[4, 5], func=IsingPoly)) == {(4, 5): 1.0}


def test_reentrant_func():
    # func may itself call the set functions.
    result = tessary.sum_poly(3, lambda i: tessary.product(i + 1, BinaryPoly))
    assert terms(result) == {(0,): 1.0, (0, 1): 1.0, (0, 1, 2): 1.0}


def test_large_fold_matches_closed_form():
    n = 200
    result = tessary.pair_sum(n, IsingIntPoly)
    assert len(terms(result)) == math.comb(n, 2)
    assert terms(tessary.sum_poly(n, lambda i: var(BinaryIntPoly, i % 7))) == {
        (k,): len(range(k, n, 7)) for k in range(7)
    }


# ---- large folds over arrays ---------------------------------------------------------------------


@pytest.mark.parametrize("generator", [tessary.BinarySymbolGenerator, tessary.BinaryIntSymbolGenerator])
@pytest.mark.parametrize("name, coefficient", [("union", lambda k: (-1) ** (k + 1)),
                                               ("symmetric_difference", lambda k: (-2) ** (k - 1))])
def test_large_fold_over_an_array(generator, name, coefficient):
    # 2^14 - 1 terms, most of them more than two variables long: the steps
    # are large enough to keep their keys in room of their own.
    q = generator().array(2, 7)
    result = fn(name)(q)
    found = terms(result)
    assert len(found) == 2**14 - 1
    assert all(c == coefficient(len(k)) for k, c in found.items())
    assert result == fn(name)(14, lambda i: q.ravel()[i])


def _copied(r, q):
    return type(r)(r)


def _array_element(r, q):
    return type(q)([r, q[0]])[0]


def _grown(r, q):
    r += tessary.union(q[13:])  # the table grows: its keys move within it
    return r


def _multiplied(r, q):
    r *= q[20]
    return r


def _cancelled(r, q):
    r -= r - BinaryPoly(_two_long_terms(r))
    return r


def _copy_written(r, q):
    c = type(r)(r)
    c += q[20] * q[21] * q[22]
    return c


def _two_long_terms(r):
    terms = r.asdict()
    return {k: terms[k] for k in sorted((k for k in terms if len(k) > 3), key=len)[-2:]}


# What a program does with a result, and the terms that gives: each runs
# on a fresh union of 13 variables that nothing else refers to, so that the
# union is gone when the polynomial it returns is read.
KEEPS_ITS_KEYS = {
    "copied": (_copied, lambda r, q: r),
    "array element": (_array_element, lambda r, q: r),
    "grown in place": (_grown, lambda r, q: {**r, **tessary.union(q[13:]).asdict()}),
    "multiplied in place": (_multiplied, lambda r, q: (BinaryPoly(r) * q[20]).asdict()),
    "cancelled down to two terms": (_cancelled, lambda r, q: _two_long_terms(BinaryPoly(r))),
    "copy written": (_copy_written, lambda r, q: {**r, (20, 21, 22): 1.0}),
}


@pytest.mark.parametrize("use, expected", KEEPS_ITS_KEYS.values(), ids=KEEPS_ITS_KEYS.keys())
def test_large_fold_result_keeps_its_keys(use, expected):
    q = tessary.BinarySymbolGenerator().array(26)
    want = expected(tessary.union(q[:13]).asdict(), q)
    poly = use(tessary.union(q[:13]), q)
    assert poly.asdict() == want
    assert str(poly) == str(BinaryPoly(want))


# ---- memory of folds over large elements ----------------------------------------------------------

# r is the union of 12 variables (4095 terms); r OR r is r and r XOR r is 0,
# while the step multiplies 4095 by 4095 terms whose products nearly all
# meet a term already there. Each case runs in a child of its own, and the
# whole peak of the process is compared with that of a child that builds
# the same polynomial from operators (which multiplies as many terms).
FOLD_MEMORY_CHILD = """
import sys, tessary
from resident import peak_bytes
variables, cls, form, name = int(sys.argv[1]), getattr(tessary, sys.argv[2]), sys.argv[3], sys.argv[4]
r = tessary.union(variables, cls)
if form == "operators":
    result = r + r - r * r if name == "union" else r + r - 2 * r * r
else:
    operands = [r, r] if form == "list" else getattr(tessary, cls.__name__ + "Array")([r, r])
    result = getattr(tessary, name)(operands)
expected = r if name == "union" else cls()
print(peak_bytes(), result == expected and result.asdict() == expected.asdict())
"""

FOLD_MEMORY_CASES = [(cls, form, name) for cls in ("BinaryPoly", "BinaryIntPoly")
                     for form in ("array", "list") for name in ("union", "symmetric_difference")]


@functools.lru_cache(maxsize=None)
def _fold_memory_children():
    """Every case and its operators' twin, run side by side: (peak bytes, equal)
    by (class, form, name)."""
    import os
    import subprocess
    import sys

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    cases = FOLD_MEMORY_CASES + [(cls, "operators", name) for cls in ("BinaryPoly", "BinaryIntPoly")
                                 for name in ("union", "symmetric_difference")]
    children = {case: subprocess.Popen([sys.executable, "-c", FOLD_MEMORY_CHILD, "12", *case], env=env,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for case in cases}
    found = {}
    for case, child in children.items():
        out, err = child.communicate(timeout=300)
        assert child.returncode == 0, err
        peak, equal = out.split()
        found[case] = int(peak), equal == "True"
    return found


@pytest.mark.parametrize("cls, form, name", FOLD_MEMORY_CASES)
def test_fold_of_large_elements_keeps_to_the_memory_of_its_operands(cls, form, name):
    from resident import under_sanitizer

    found = _fold_memory_children()
    peak, equal = found[cls, form, name]
    reference, reference_equal = found[cls, "operators", name]
    assert equal and reference_equal
    assert under_sanitizer() or peak <= 1.5 * reference, (peak, reference)
