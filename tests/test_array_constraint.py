"""The functions of tessary.constraint on the polynomial arrays and their
views: one constraint on the sum of the elements, the same as the
single-polynomial function gives for that sum. One suite, parametrised over
the level (0 is the array itself); the detailed cases run on BinaryPolyArray,
the last section over every family."""

import gc
import itertools
import os
import subprocess
import sys
import warnings

import numpy as np
import pytest

import tessary as ts
from tessary import BinaryPoly, BinaryPolyArray
from tessary import constraint as cn
from families import BINARY_INT, FAMILIES, ISING, ISING_INT
from families import at_level as family_at_level

LEVELS = [0, 1, 2, 3]
CLASSES = {0: BinaryPolyArray, 1: ts.BinaryPolyArrayView1, 2: ts.BinaryPolyArrayView2,
           3: ts.BinaryPolyArrayView3}
F = ts.InequalityFormulation
FORMULATIONS = list(F.__members__.values())
ENCODINGS = [F.Unary, F.Binary, F.InverseBinary, F.Linear, F.InverseLinear, F.Default]


def q(i, c=1.0):
    return BinaryPoly((i, c))


def at_level(array, level):
    """An object of the given level showing the elements of `array` in the
    same row-major order, read through non-trivial strides at levels 1-3."""
    if level == 0:
        return BinaryPolyArray(array)
    owner = BinaryPolyArray(array.T)
    obj = {1: lambda: owner.T, 2: lambda: owner.T.view(), 3: lambda: owner.T.T.T}[level]()
    assert type(obj) is CLASSES[level]
    return obj


def row_major_sum(array):
    total = BinaryPoly()
    for p in np.asarray(array.tolist(), dtype=object).ravel():
        total += p
    return total


@pytest.fixture(params=LEVELS, ids=lambda level: f"level{level}")
def level(request):
    return request.param


# Elements of mixed sign, a constant and a product term: value range
# [-1.5, 4.5], integer steps except for the constant.
MIXED = BinaryPolyArray([[q(0), q(1), q(2, 2.0)], [q(3, -1.0), q(0) * q(1), BinaryPoly(-0.5)]])
# Small enough to enumerate with every ancillary variable: range [0, 4].
SMALL = BinaryPolyArray([[q(0), q(1)], [q(2), q(3)]])
N_SMALL = 4


def outcome(call):
    """(constraint, None) or (None, (exception type, message))."""
    try:
        return call(), None
    except (ValueError, RuntimeError, OverflowError) as e:
        return None, (type(e), str(e))


def model_penalty(c):
    """The penalty inside a model, ancillary variables included."""
    return ts.BinaryQuadraticModel(c).logical_model_poly


# ---- the same constraint as for the sum ------------------------------------------------------

CALLS = (
    [("penalty", lambda x: cn.penalty(x)),
     ("penalty label", lambda x: cn.penalty(x, label="p")),
     ("penalty eq positional", lambda x: cn.penalty(x, 1.0)),
     ("penalty le before gt", lambda x: cn.penalty(x, le=2.0, gt=0.0)),
     ("penalty eq before le", lambda x: cn.penalty(x, eq=1.0, le=5.0)),
     ("penalty ge", lambda x: cn.penalty(x, ge=-3.0)),
     ("penalty lt", lambda x: cn.penalty(x, lt=2.0, label="l")),
     ("penalty gt", lambda x: cn.penalty(x, gt=1e-7)),
     ("equal_to", lambda x: cn.equal_to(x, 1.5, "e")),
     ("equal_to minimum", lambda x: cn.equal_to(x, -1.5)),
     ("equal_to above", lambda x: cn.equal_to(x, 4.6)),
     ("one_hot", lambda x: cn.one_hot(x, label="o"))]
    + [(f"less_equal {b} {m.name}", lambda x, b=b, m=m: cn.less_equal(x, b, "le", m))
       for b in (-2.0, -1.5, -0.5, 0.5, 1.5, 2.0, 4.5, 9.0) for m in FORMULATIONS]
    + [(f"greater_equal {b} {m.name}", lambda x, b=b, m=m: cn.greater_equal(x, b, method=m))
       for b in (-3.0, -1.5, 0.5, 2.5, 3.5, 4.5, 5.0) for m in FORMULATIONS]
    + [(f"clamp {a} {b} {m.name}", lambda x, a=a, b=b, m=m: cn.clamp(x, a, b, method=m))
       for a, b in ((-9, 9), (-0.5, 2.5), (-1.5, 0.5), (0.5, 1.5), (1.5, 1.5), (2.5, 4.5),
                    (2, 1), (-5, -2), (5, 6))
       for m in (F.Unary, F.Linear, F.InverseLinear, F.RelaxationQuadra, F.Default)]
)


@pytest.mark.parametrize("call", [c for _, c in CALLS], ids=[name for name, _ in CALLS])
def test_same_constraint_as_for_the_sum(level, call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # penalty(poly, ge=...) only
        single, single_error = outcome(lambda: call(row_major_sum(MIXED)))
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the array and view forms never warn
        arr, arr_error = outcome(lambda: call(at_level(MIXED, level)))
    assert arr_error == single_error
    if single is None:
        return
    assert type(arr) is ts.BinaryConstraint
    assert (str(arr), arr.label) == (str(single), single.label)
    for bits in itertools.product((0, 1), repeat=4):
        assert arr.is_satisfied(list(bits)) == single.is_satisfied(list(bits)), bits
    assert model_penalty(arr) == model_penalty(single)


def test_one_constraint_on_the_sum(level):
    x = at_level(ts.BinarySymbolGenerator().array(2, 2), level)
    c = cn.one_hot(x)
    assert type(c) is ts.BinaryConstraint
    assert str(c) == "q_0 + q_1 + q_2 + q_3 == 1"
    assert c.is_satisfied([0, 0, 1, 0]) and not c.is_satisfied([1, 0, 0, 1])
    assert c.penalty == cn.one_hot(q(0) + q(1) + q(2) + q(3)).penalty


def test_rows_slices_and_weighted_views():
    q_ = ts.BinarySymbolGenerator().array(3, 4)
    row = q_[1, :]
    assert type(row) is ts.BinaryPolyArrayView1
    assert str(cn.one_hot(row)) == "q_4 + q_5 + q_6 + q_7 == 1"
    every_second = q_[0, ::2]
    assert str(cn.one_hot(every_second)) == str(cn.one_hot(BinaryPolyArray(every_second)))
    column = q_.T[2]
    assert str(cn.less_equal(column, 1)) == "q_2 + q_6 + q_10 <= 1"
    weights, capacity = [3, 1, 4, 1], 5
    c = cn.less_equal(weights * q_[2, :], capacity, label="knapsack")
    assert str(c) == "knapsack: 3 q_8 + q_9 + 4 q_10 + q_11 <= 5"
    assert c.is_satisfied({8: 0, 9: 1, 10: 1, 11: 0}) and not c.is_satisfied({8: 1, 9: 0, 10: 1, 11: 0})


# ---- bound checks ---------------------------------------------------------------------------------


@pytest.mark.parametrize("call, message", [
    (lambda x: cn.equal_to(x, 4.0 + 1e-9), "second argument must be in expected range"),
    (lambda x: cn.equal_to(x, -0.000001), "second argument must be in expected range"),
    (lambda x: cn.less_equal(x, -0.000001),
     "second argument must NOT be less than expected minimum value"),
    (lambda x: cn.less_equal(x, -1, method=F.RelaxationQuadra),
     "second argument must NOT be less than expected minimum value"),
    (lambda x: cn.greater_equal(x, 4.5), "second argument must NOT be greater than expected maximum value"),
    (lambda x: cn.greater_equal(x, 5, method=F.RelaxationLinear),
     "second argument must NOT be greater than expected maximum value"),
    (lambda x: cn.clamp(x, 3, 1), "third argument must NOT be less than second one"),
    (lambda x: cn.clamp(x, 9, -9), "third argument must NOT be less than second one"),
    (lambda x: cn.clamp(x, -5, -1), "third argument must NOT be less than expected minimum value"),
    (lambda x: cn.clamp(x, 5, 6), "second argument must NOT be greater than expected maximum value"),
    (lambda x: cn.less_equal(x, float("nan")), "bound must not be NaN"),
    (lambda x: cn.clamp(x, 0.2, 0.4),
     "no integer value lies in the admissible range of the inequality"),
])
def test_bound_checks(level, call, message):
    with pytest.raises(ValueError) as caught:
        call(at_level(SMALL, level))
    assert str(caught.value) == message


def test_bounds_on_the_edge_are_accepted(level):
    x = at_level(SMALL, level)
    assert cn.equal_to(x, 4).is_satisfied([1, 1, 1, 1])
    assert str(cn.less_equal(x, 0)) == "q_0 + q_1 + q_2 + q_3 <= 0"
    assert cn.greater_equal(x, 4).is_satisfied([1, 1, 1, 1])
    assert cn.clamp(x, -1, 0).is_satisfied([0, 0, 0, 0])


def test_slack_range_beyond_32_bits_overflows(level):
    x = at_level(BinaryPolyArray([q(0, 4e9), q(1, 1e9)]), level)
    with pytest.raises(OverflowError):
        cn.less_equal(x, 3e9, method=F.Binary)
    assert str(cn.less_equal(x, 6e9)) == "4e+09 q_0 + 1e+09 q_1 <= 6e+09"  # always satisfied: no slack


def test_wrong_argument_types_fall_through_to_type_error():
    with pytest.raises(TypeError):
        cn.one_hot("q")
    with pytest.raises(TypeError):
        cn.less_equal(SMALL, 1, ratio=0.5)  # the array forms have no ratio
    with pytest.raises(TypeError):
        cn.clamp(SMALL, 1)


# ---- array specifics ----------------------------------------------------------------------------


def test_empty_and_cancelling_arrays(level):
    empty = at_level(BinaryPolyArray(2, 0), level)
    assert cn.penalty(empty).penalty == BinaryPoly()
    with pytest.raises(ValueError, match="^second argument must be in expected range$"):
        cn.one_hot(empty)
    always = cn.less_equal(empty, 0)
    assert always.is_satisfied([]) and always.penalty == BinaryPoly()
    cancelling = at_level(BinaryPolyArray([q(0), -q(0)]), level)
    assert cn.penalty(cancelling).penalty == BinaryPoly()
    assert str(cn.equal_to(cancelling, 0)) == str(cn.equal_to(BinaryPoly(), 0))


def test_penalty_keywords_never_warn(level):
    x = at_level(SMALL, level)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert str(cn.penalty(x, ge=1)) == "q_0 + q_1 + q_2 + q_3 >= 1"
        assert str(cn.penalty(x, gt=1)) == "q_0 + q_1 + q_2 + q_3 > 1"
        c = cn.penalty(x, 2)  # a number is no label: the bounded form takes it as eq
    assert str(c) == "q_0 + q_1 + q_2 + q_3 == 2"
    assert c.penalty == row_major_sum(SMALL)


def test_relaxations_use_the_ratio_one_half(level):
    x = at_level(SMALL, level)
    s = row_major_sum(SMALL)
    for make in (cn.less_equal, cn.greater_equal):
        arr = make(x, 2, method=F.RelaxationQuadra)
        assert model_penalty(arr) == model_penalty(make(s, 2, method=F.RelaxationQuadra, ratio=0.5))
        assert model_penalty(arr) != model_penalty(make(s, 2, method=F.RelaxationQuadra, ratio=0.9))


def test_constraint_outlives_the_array_and_view():
    owner = ts.BinarySymbolGenerator().array(2, 3)
    view = owner[:, 1]
    c = cn.less_equal(view, 1, label="col")
    del owner, view
    gc.collect()
    assert str(c) == "col: q_1 + q_4 <= 1"
    assert c.is_satisfied({1: 1, 4: 0}) and not c.is_satisfied({1: 1, 4: 1})


def test_elements_are_read_not_changed(level):
    x = at_level(MIXED, level)
    before = [str(p) for p in np.asarray(x.tolist(), dtype=object).ravel()]
    cn.clamp(x, 0, 3, method=F.Linear)
    cn.greater_equal(x, 1, method=F.RelaxationLinear)
    assert [str(p) for p in np.asarray(x.tolist(), dtype=object).ravel()] == before


# ---- enumeration: the penalty vanishes exactly where the constraint holds -------------------------


def minimum_over_ancillary(model, spins=False):
    """For every assignment of the input variables 0..N_SMALL-1 (bit i of the
    row number is variable i; with `spins` bit 0 is the spin -1), the
    smallest model penalty over the ancillary variables."""
    poly = model.logical_model_poly
    mapping = model.logical_mapping
    terms = poly.asdict()
    size = max([N_SMALL - 1] + [i for key in terms for i in key]) + 1
    bits = np.array(list(itertools.product((0, 1), repeat=size)), dtype=float)[:, ::-1]
    values = np.zeros(len(bits))
    points = 2 * bits - 1 if spins else bits
    for key, coef in terms.items():
        values += coef * np.prod(points[:, list(key)], axis=1)
    # Logical column -> row-number bit of the input variable it holds.
    inputs = np.zeros((len(bits), N_SMALL), dtype=int)
    for i, j in mapping.items():
        inputs[:, i] = bits[:, j]
    row = inputs @ (1 << np.arange(N_SMALL))
    best = np.full(1 << N_SMALL, np.inf)
    np.minimum.at(best, row, values)
    return best


ENUMERATED = (
    [(f"less_equal {b} {m.name}", lambda x, b=b, m=m: cn.less_equal(x, b, method=m))
     for b in (0, 1, 2, 2.5, 3) for m in ENCODINGS]
    + [(f"greater_equal {b} {m.name}", lambda x, b=b, m=m: cn.greater_equal(x, b, method=m))
       for b in (0.5, 1, 2, 4) for m in ENCODINGS]
    + [(f"clamp {a} {b} {m.name}", lambda x, a=a, b=b, m=m: cn.clamp(x, a, b, method=m))
       for a, b in ((1, 2), (1, 3), (0.5, 3.5), (2, 2), (0, 3)) for m in ENCODINGS]
    + [("equal_to 2", lambda x: cn.equal_to(x, 2)), ("one_hot", lambda x: cn.one_hot(x))]
)


@pytest.mark.parametrize("call", [c for _, c in ENUMERATED], ids=[name for name, _ in ENUMERATED])
def test_penalty_vanishes_exactly_on_feasible_assignments(level, call):
    c = call(at_level(SMALL, level))
    best = minimum_over_ancillary(ts.BinaryQuadraticModel(c))
    for row in range(1 << N_SMALL):
        values = [(row >> i) & 1 for i in range(N_SMALL)]
        if c.is_satisfied(values):
            assert best[row] == pytest.approx(0.0, abs=1e-9), (str(c), values)
        else:
            assert best[row] > 1e-9, (str(c), values)


# ---- every family: the constraint of the sum, with the variant's bounds and class ----------------

FAMILY_CALLS = (
    [("penalty", lambda x: cn.penalty(x, label="p")),
     ("penalty eq", lambda x: cn.penalty(x, eq=1)),
     ("penalty le gt", lambda x: cn.penalty(x, le=2, gt=0)),
     ("equal_to", lambda x: cn.equal_to(x, 1, "e")),
     ("equal_to outside", lambda x: cn.equal_to(x, 9)),
     ("one_hot", lambda x: cn.one_hot(x))]
    + [(f"less_equal {b} {m.name}", lambda x, b=b, m=m: cn.less_equal(x, b, "le", m))
       for b in (-9, 0, 2) for m in FORMULATIONS]
    + [(f"greater_equal {b} {m.name}", lambda x, b=b, m=m: cn.greater_equal(x, b, method=m))
       for b in (1, 9) for m in FORMULATIONS]
    + [(f"clamp {a} {b} {m.name}", lambda x, a=a, b=b, m=m: cn.clamp(x, a, b, method=m))
       for a, b in ((0, 2), (2, 1)) for m in FORMULATIONS]
)


def family_data(fam):
    x = fam.variables(2, 2)
    return fam.array([[2 * x[0, 0], x[0, 1] - x[1, 0]], [x[1, 1] * x[0, 0], fam.poly(1)]])


@pytest.mark.parametrize("fam", FAMILIES, ids=repr)
@pytest.mark.parametrize("call", [c for _, c in FAMILY_CALLS], ids=[name for name, _ in FAMILY_CALLS])
def test_every_family_gives_the_constraint_of_the_sum(fam, level, call):
    data = family_data(fam)
    total = fam.poly()
    for p in np.asarray(data.tolist(), dtype=object).ravel():
        total += p
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        single, single_error = outcome(lambda: call(total))
    arr, arr_error = outcome(lambda: call(family_at_level(data, level)))
    assert arr_error == single_error
    if single is None:
        return
    assert type(arr).__name__ == fam.name[:-len("Poly")] + "Constraint"
    assert (str(arr), arr.label) == (str(single), single.label)
    model = getattr(ts, fam.name[:-len("Poly")] + "QuadraticModel")
    assert model(arr).logical_model_poly == model(single).logical_model_poly
    values = (0, 1) if fam.binary else (-1, 1)
    for point in itertools.product(values, repeat=4):
        assert arr.is_satisfied(list(point)) == single.is_satisfied(list(point)), point


@pytest.mark.parametrize("fam", [BINARY_INT, ISING_INT], ids=repr)
@pytest.mark.parametrize("call", [
    lambda x: cn.equal_to(x, 1.5), lambda x: cn.less_equal(x, 1.0), lambda x: cn.greater_equal(x, 0.5),
    lambda x: cn.clamp(x, 0, 2.5), lambda x: cn.penalty(x, eq=1.5),
], ids=["equal_to", "less_equal", "greater_equal", "clamp", "penalty"])
def test_integer_families_take_integer_bounds_only(fam, level, call):
    with pytest.raises(TypeError):
        call(family_at_level(fam.variables(3), level))


@pytest.mark.parametrize("fam", [ISING, ISING_INT], ids=repr)
def test_ising_relaxation_is_refused_after_the_bound_check(fam, level):
    x = family_at_level(fam.variables(3), level)
    for method in (F.RelaxationQuadra, F.RelaxationLinear):
        with pytest.raises(RuntimeError, match="^RelaxationMethod is not implemented for Ising polynomials$"):
            cn.less_equal(x, 1, method=method)
        with pytest.raises(RuntimeError, match="^RelaxationMethod is not implemented for Ising polynomials$"):
            cn.greater_equal(x, 1, method=method)
        with pytest.raises(ValueError, match="expected minimum value"):
            cn.less_equal(x, -9, method=method)
        assert str(cn.clamp(x, -1, 1, method=method)) == str(cn.clamp(x, -1, 1))


ISING_ENUMERATED = (
    [(f"less_equal {b} {m.name}", lambda x, b=b, m=m: cn.less_equal(x, b, method=m))
     for b in (-4, -1, 0, 2) for m in ENCODINGS]
    + [(f"greater_equal {b} {m.name}", lambda x, b=b, m=m: cn.greater_equal(x, b, method=m))
       for b in (-2, 1, 4) for m in ENCODINGS]
    + [(f"clamp {a} {b} {m.name}", lambda x, a=a, b=b, m=m: cn.clamp(x, a, b, method=m))
       for a, b in ((-2, 2), (0, 0), (-1, 3)) for m in ENCODINGS]
    + [("equal_to 2", lambda x: cn.equal_to(x, 2)), ("equal_to 0", lambda x: cn.equal_to(x, 0))]
)


@pytest.mark.parametrize("fam", [ISING, ISING_INT], ids=repr)
@pytest.mark.parametrize("call", [c for _, c in ISING_ENUMERATED], ids=[name for name, _ in ISING_ENUMERATED])
def test_ising_penalty_vanishes_exactly_on_feasible_spins(fam, level, call):
    x = family_at_level(fam.variables(2, 2), level)
    c = call(x)
    model = getattr(ts, fam.name[:-len("Poly")] + "QuadraticModel")(c)
    best = minimum_over_ancillary(model, spins=True)
    for row in range(1 << N_SMALL):
        values = [2 * ((row >> i) & 1) - 1 for i in range(N_SMALL)]
        if c.is_satisfied(values):
            assert best[row] == pytest.approx(0.0, abs=1e-9), (str(c), values)
        else:
            assert best[row] > 1e-9, (str(c), values)


# ---- ranges too wide for their slack -----------------------------------------------------------

K29, K30 = 2 ** 29, 2 ** 30


def doubled(lo, hi):
    return ("OverflowError", f"the value range [{lo}, {hi}] of the doubled polynomial of the "
            "inequality does not fit in 32-bit integers")


def too_wide(lo, hi, count):
    return ("ValueError", f"the admissible range [{lo}, {hi}] of the inequality needs {count} "
            "ancillary variables, more than fit in memory")


# (name, family, coefficient of the one variable, call, outcome): refused when the
# constraint is built, before any penalty could start to grow.
WIDE_RANGES = [
    ("doubled", ISING_INT, K30, lambda x: cn.clamp(x, -K30 + 1, K30 - 1), doubled(-2 ** 31, 2 ** 31)),
    ("doubled edge", ISING_INT, K30 - 1, lambda x: cn.clamp(x, -K30 + 1, -K30 + 3), ("built",)),
    ("clamp", ISING_INT, K29, lambda x: cn.clamp(x, -K29 + 1, K29 - 1),
     too_wide(-K29 + 1, K29 - 1, K30 - 2)),
    ("less_equal", ISING_INT, K29, lambda x: cn.less_equal(x, K29 - 1),
     too_wide(-K29, K29 - 1, K30 - 1)),
    ("greater_equal", ISING_INT, K29, lambda x: cn.greater_equal(x, -K29 + 1),
     too_wide(-K29 + 1, K29, K30 - 1)),
    # real data that wide: no penalty in doubles holds their unit steps
    ("clamp", ISING, K30, lambda x: cn.clamp(x, -K30 + 1, K30 - 1),
     ("ValueError", "the values of the polynomial step by 1, too finely beside its magnitude "
      "4.29497e+09 for a penalty in double precision: round the coefficients and bounds to a "
      "coarser step (scaling does not help)")),
    ("unary", BINARY_INT, K30, lambda x: cn.clamp(x, 1, K30 - 1, method=F.Unary),
     too_wide(1, K30 - 1, K30 - 2)),
    ("linear", BINARY_INT, K30, lambda x: cn.clamp(x, 1, K30 - 1, method=F.Linear),
     too_wide(1, K30 - 1, 65535)),
    ("binary digits", BINARY_INT, K30, lambda x: cn.clamp(x, 1, K30 - 1), ("built",)),
    # 198 spins: the model generates the penalty
    ("narrow", ISING_INT, 100, lambda x: ts.IsingIntQuadraticModel(cn.clamp(x, -99, 99)), ("built",)),
]


def wide_range_runs():
    """(key, run, outcome) for every case at every level, and on the polynomial."""
    runs = []
    for name, fam, coefficient, call, expected in WIDE_RANGES:
        p = fam.variables(1)[0] * coefficient
        data = fam.array([[p, fam.poly()]])
        for level in [*LEVELS, "poly"]:
            x = p if level == "poly" else family_at_level(data, level)
            runs.append((f"{name} {fam!r} {level}", lambda call=call, x=x: call(x), expected))
    return runs


# A regression would allocate until the limit, and fail, instead of eating the
# machine. The limit leaves a little room above what the child maps already.
WIDE_RANGE_CHILD = """
import resource
import test_array_constraint as t
from resident import under_sanitizer
runs = t.wide_range_runs()
if not under_sanitizer():  # its shadow memory needs the address space
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (size + 2 ** 30, size + 2 ** 30))
for key, run, _ in runs:
    try:
        run()
        print(key, "built", sep="\\t")
    except (ValueError, OverflowError, MemoryError) as e:
        print(key, type(e).__name__, e, sep="\\t")
"""


@pytest.fixture(scope="module")
def wide_range_outcomes():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", WIDE_RANGE_CHILD], env=env, text=True,
                         capture_output=True, timeout=300)
    assert out.returncode == 0, out.stderr
    return {key: tuple(rest) for key, *rest in (line.split("\t") for line in out.stdout.splitlines())}


@pytest.mark.parametrize("key, expected", [(key, expected) for key, _, expected in wide_range_runs()])
def test_ranges_too_wide_for_their_slack_are_refused_when_built(wide_range_outcomes, key, expected):
    assert wide_range_outcomes.get(key) == expected
