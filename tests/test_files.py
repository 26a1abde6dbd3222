"""load_lp, save_lp, load_qplib and save_qplib."""

import os
import functools
import itertools
import math
import operator
import random
import re
import subprocess
import sys

import numpy as np
import pytest

import tessary
from tessary import BinaryPoly, BinaryQuadraticModel, InequalityFormulation, QuadratizationMethod
from tessary.constraint import clamp, equal_to, greater_equal, less_equal, one_hot, penalty
from resident import under_sanitizer

FORMATS = [
    pytest.param((tessary.save_lp, tessary.load_lp, lambda name: int(name[2:])), id="lp"),
    pytest.param((tessary.save_qplib, tessary.load_qplib, int), id="qplib"),
]


def var(i):
    return BinaryPoly({(i,): 1.0})


def random_model(seed, n=8, rows=6):
    rng = random.Random(seed)
    terms = {(i,): rng.uniform(-10, 10) for i in range(n)}
    for _ in range(2 * n):
        a, b = rng.sample(range(n), 2)
        terms[(min(a, b), max(a, b))] = rng.uniform(-10, 10)
    terms[()] = rng.uniform(-10, 10)
    constraints = []
    builders = [less_equal, greater_equal, equal_to]
    for r in range(rows):
        left = sum((rng.randint(1, 3) * var(rng.randrange(n)) for _ in range(3)), BinaryPoly())
        build = builders[r % 3]
        # Bounds that every builder accepts and that need a real slack; an
        # equality asks for the least coefficient, a value the left side takes.
        bound = min(left.asdict().values()) if build is equal_to else 2
        constraints.append(build(left, bound, label="" if r % 2 else f"row{r}"))
    return BinaryQuadraticModel(BinaryPoly(terms), functools.reduce(operator.add, constraints))


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("seed", range(4))
def test_round_trip_gives_the_same_model(tmp_path, fmt, seed):
    save, load, index_of = fmt
    model = random_model(seed)
    path = str(tmp_path / "model")
    save(model, path)
    back, names = load(path)
    # The file holds the logical model; its names carry the logical indices.
    renamed = back.input_poly.change_variables({j: index_of(name) for name, j in names.items()})
    assert renamed.asdict() == model.logical_poly.asdict()
    assert [str(c.label) for c in back.input_constraints] == [
        str(c.label) for c in model.input_constraints
    ]
    # Saving the loaded model again writes the same file.
    again = str(tmp_path / "again")
    save(back, again)
    back2, _ = load(again)
    assert back2.logical_poly.asdict() == back.logical_poly.asdict()


def value_range(p):
    terms = p.asdict()
    constant = terms.get((), 0.0)
    return (constant + sum(c for k, c in terms.items() if k and c < 0),
            constant + sum(c for k, c in terms.items() if k and c > 0))


def varied_model(seed, n=5):
    """A model with every kind of constraint: one-sided, equality, two-sided,
    always satisfied, on a constant, one-hot, relaxed, plain penalties;
    integer and two-decimal data."""
    rng = random.Random(seed)
    terms = {(i,): rng.randint(-9, 9) / 2 for i in range(n)}
    terms[(0, 1)] = 1.5
    terms[()] = 2.0
    constraints = []
    for r in range(10):
        k = rng.randint(1, 3)
        fractional = r % 2 == 1
        left = BinaryPoly({(i,): (round(rng.uniform(-3, 3), 2) if fractional
                                  else float(rng.choice([-2, -1, 1, 2, 3])))
                           for i in rng.sample(range(n), k)})
        lo, hi = value_range(left)
        inside = round(lo + (hi - lo) * rng.random(), 2 if fractional else 0)
        label = f"r{r}" if rng.random() < 0.5 else ""
        kind = (r + seed) % 10
        if kind == 0:
            c = less_equal(left, inside, label=label)
        elif kind == 1:
            c = greater_equal(left, inside, label=label)
        elif kind == 2:  # a value the left side takes
            c = equal_to(left, left.decode([rng.randint(0, 1) for _ in range(n)]), label=label)
        elif kind == 3:  # two-sided, on integer data: its penalty needs slack variables
            left = BinaryPoly({(i,): 1.0 for i in rng.sample(range(n), 3)})
            c = clamp(left, 1, 2, label=label)
        elif kind == 4:
            c = less_equal(left, hi + 1, label=label)  # always satisfied
        elif kind == 5:
            value = float(rng.randint(-3, 3))
            c = [equal_to(BinaryPoly(value), value, label=label),
                 less_equal(BinaryPoly(value), value + 1, label=label),
                 greater_equal(BinaryPoly(value), value, label=label)][r % 3]
        elif kind == 6:
            c = one_hot(var(0) + var(2) + var(4), label=label)
        elif kind == 7:
            c = greater_equal(left, inside, label=label, method=InequalityFormulation.RelaxationQuadra)
        elif kind == 8:
            c = penalty(left, le=inside, label=label)
        else:
            c = penalty(var(1) - var(3), label=label)  # holds where the polynomial is 0
        constraints.append(c)
    return BinaryQuadraticModel(BinaryPoly(terms), functools.reduce(operator.add, constraints))


def rows_of_constraints(model, back):
    """The loaded rows of each constraint of `model`, in its order: a range
    whose two bounds bind comes back as the rows <base>_ge and <base>_le, the
    base its label, or <label>_<number> where another row has one of these
    names (clamp<k> for an unlabelled k-th constraint, with "_" after "clamp"
    where it would clash); every other constraint as one row with its label."""
    loaded = [t[0] for t in back.input_constraints]
    grouped = []
    for k, (c, _) in enumerate(model.input_constraints, 1):
        pattern = re.escape(c.label) + "(?:_[0-9]+)?" if c.label else f"clamp_*{k}"
        split = loaded and re.fullmatch(f"({pattern})_ge", loaded[0].label)
        count = 2 if split else 1
        assert [r.label for r in loaded[:count]] == (
            [split.group(1) + "_ge", split.group(1) + "_le"] if split else [c.label])
        grouped.append(loaded[:count])
        loaded = loaded[count:]
    assert not loaded
    return grouped


@pytest.mark.parametrize("seed", range(6))
def test_lp_round_trip_keeps_every_kind_of_constraint(tmp_path, seed):
    model = varied_model(seed)
    path = str(tmp_path / "m.lp")
    tessary.save_lp(model, path)
    back, names = tessary.load_lp(path)
    renamed = back.input_poly.change_variables({j: int(name[2:]) for name, j in names.items()})
    assert renamed.asdict() == model.logical_poly.asdict()
    want = [t[0] for t in model.input_constraints]
    got = rows_of_constraints(model, back)
    # The rows loaded from each constraint hold for some value of the
    # ancillary variables exactly where the original constraint holds.
    mapping = model.logical_mapping
    holds = {}
    for bits in itertools.product((0, 1), repeat=model.num_logical_vars):
        inputs = {i: bits[l] for i, l in mapping.items()}
        loaded = {j: bits[int(name[2:])] for name, j in names.items()}
        key = tuple(sorted(inputs.items()))
        row = [all(r.is_satisfied(loaded) for r in rows) for rows in got]
        holds[key] = [a or b for a, b in zip(holds.get(key, row), row)]
    for key, row in holds.items():
        assert row == [c.is_satisfied(dict(key)) for c in want], key


# ---- every model the builders build, through both writers -------------------------------------


def least_value(terms, fixed, free):
    """The least value of the polynomial {key: coefficient} over the 0/1
    values of the variables `free`, those in `fixed` set."""
    size = 1 << len(free)
    points = np.arange(size)
    columns = {v: (points >> b) & 1 for b, v in enumerate(free)}
    total = np.zeros(size)
    for key, c in terms.items():
        if all(fixed.get(v, 1) for v in key):
            column = np.full(size, c)
            for v in key:
                if v in columns:
                    column = column * columns[v]
            total += column
    return total.min()


# The ancillary variables of the rows are tried by brute force where they
# are at most this many (the penalties of degree-three constraints, squared
# again by the reader, have hundreds).
MAX_BRUTE_FORCE = 14


def check_read_back(model, polys, back, names, logical, penalties=True):
    """Each constraint of `model` (on the polynomial {key: coefficient} of
    `polys`) against the rows `back` loaded from it: at every assignment of
    its variables the rows all hold, for some value of the written model's
    ancillary variables, exactly where the constraint holds; and the sum of
    their penalties, minimised over all ancillary variables, is 0 there and at
    least 1e-9 elsewhere (without `penalties`, the rows only). Returns the
    number of constraints so checked (one whose rows have too many ancillary
    variables for brute force is not)."""
    renamed = back.input_poly.change_variables({j: logical(name) for name, j in names.items()})
    assert renamed.asdict() == model.logical_poly.asdict()
    loaded_index = {logical(name): j for name, j in names.items()}
    to_loaded = {i: loaded_index[l] for i, l in model.logical_mapping.items() if l in loaded_index}
    checked = 0
    for (c, _), terms, rows in zip(model.input_constraints, polys, rows_of_constraints(model, back)):
        user = sorted({i for key in terms for i in key})
        alone = [BinaryQuadraticModel(BinaryPoly(), r) for r in rows]
        row_vars = sorted({j for m in alone for j in m.logical_mapping})
        # The written model's ancillary variables in the rows (those of a
        # penalty written as a row); the rows of one range share none.
        ancillary = [j for j in row_vars if j not in {to_loaded.get(i) for i in user}]
        if len(ancillary) > MAX_BRUTE_FORCE:
            continue
        full = True
        for bits in itertools.product((0, 1), repeat=len(user)):
            at = dict(zip(user, bits))
            holds = c.is_satisfied(at)
            loaded = {to_loaded[i]: v for i, v in at.items() if i in to_loaded}
            met = any(all(r.is_satisfied({**loaded, **dict(zip(ancillary, a))}) for r in rows)
                      for a in itertools.product((0, 1), repeat=len(ancillary)))
            assert met == holds, (str(c), [str(r) for r in rows], at)
            if not penalties:
                continue
            least = 0.0
            for m in alone:
                mapping = m.logical_mapping
                fixed = {mapping[j]: v for j, v in loaded.items() if j in mapping}
                free = [l for l in range(m.num_logical_vars) if l not in fixed]
                if len(free) > MAX_BRUTE_FORCE:
                    least = None
                    break
                least += least_value(m.logical_model_poly.asdict(), fixed, free)
            if least is None:
                full = False
                continue
            if holds:
                assert abs(least) <= 1e-10, (str(c), [str(r) for r in rows], at, least)
            else:
                assert least >= 1e-9, (str(c), [str(r) for r in rows], at, least)
        checked += full
    return checked


INTEGER_COEFFICIENTS = [-3, -2, -1, 1, 2, 3, 5, 7, -4]
FRACTIONAL_COEFFICIENTS = [0.25, -0.5, 0.75, 1.25, 0.1, -0.3, 1.23, 2.71, 0.05]
ENCODINGS = [InequalityFormulation.Default, InequalityFormulation.Unary,
             InequalityFormulation.Binary, InequalityFormulation.InverseBinary,
             InequalityFormulation.Linear, InequalityFormulation.InverseLinear]
RELAXATIONS = [InequalityFormulation.Relaxation, InequalityFormulation.RelaxationLinear,
               InequalityFormulation.RelaxationQuadra]
# Above degree two a constraint is written through its penalty, which holds
# it exactly where the penalty is 0 for the builders on data with a step and
# for a penalty that cannot go negative, and where the condition holds for a
# penalty with le or lt; the writers refuse the others (see the cases of
# test_constraints_above_degree_two_read_back_holding_exactly_where_they_hold).
BUILDERS = ["clamp", "less_equal", "greater_equal", "equal_to", "one_hot", "penalty",
            "penalty eq", "penalty le", "penalty ge", "penalty lt", "penalty gt"]
CUBIC_BUILDERS = ["clamp", "less_equal", "greater_equal", "equal_to", "penalty", "penalty le",
                  "penalty lt"]


def built_constraint(rng, n, degree, fractional, label):
    """A constraint of a random builder on a random polynomial over some of
    n variables, with terms up to the degree, as BinaryPoly, BinaryIntPoly or
    an array of either; and the polynomial's terms. None where the builder
    refuses what was drawn."""
    # Few variables and steps above degree one: the readers square a
    # quadratic row's slack penalty again, with an ancillary variable a pair.
    variables = rng.sample(range(n), 3 if degree == 3 else rng.randint(1, 4 if degree == 1 else 3))
    # clamp, the builder whose rows the writers split, one time in three
    kind = rng.choice(["clamp", rng.choice(CUBIC_BUILDERS if degree == 3 else BUILDERS)])
    coefficients = FRACTIONAL_COEFFICIENTS if fractional else INTEGER_COEFFICIENTS
    if degree > 1:
        coefficients = coefficients[:6]
    if kind == "penalty" and degree == 3:
        coefficients = [c for c in coefficients if c > 0]  # a penalty that cannot go negative
    terms = {(i,): rng.choice(coefficients) for i in variables}
    for d in range(2, degree + 1):
        if len(variables) >= d:
            terms[tuple(sorted(rng.sample(variables, d)))] = rng.choice(coefficients)
    if kind == "one_hot":
        terms = {(i,): 1 for i in variables}
    elif rng.random() < 0.3 and kind != "penalty":
        terms[()] = rng.choice(coefficients)
    integer = all(float(c).is_integer() for c in terms.values())
    poly_class = tessary.BinaryIntPoly if integer and rng.random() < 0.5 else BinaryPoly
    integral = poly_class is tessary.BinaryIntPoly
    convert = int if integral else float
    poly = poly_class({k: convert(c) for k, c in terms.items()})
    if rng.random() < 0.3:  # the array form sums its elements
        array = tessary.BinaryIntPolyArray if integral else tessary.BinaryPolyArray
        poly = array([poly_class({k: convert(c)}) for k, c in terms.items()])
    values = sorted({sum(c for k, c in terms.items() if all(bits[variables.index(i)] for i in k))
                     for bits in itertools.product((0, 1), repeat=len(variables))})

    def bound():
        """A value of the polynomial, one between two of them, or one within
        the 1e-10 of the value tests of a value or just beyond it. (Not
        above degree two, where the bound goes into the coefficients of the
        penalty written as the row: the readers take coefficients within
        1e-9 of whole numbers as whole, and values that far off the whole
        numbers as none of their values.)"""
        v = rng.choice(values)
        if integral:
            return int(v) + rng.choice([0, 0, -1, 1])
        r = rng.random()
        if r < 0.5:
            return v
        if r < 0.75 or degree == 3:
            k = values.index(v)
            return (v + values[min(k + 1, len(values) - 1)]) / 2
        return v + rng.choice([5e-11, -5e-11, 3e-10, -3e-10])

    method = rng.choice(ENCODINGS + (RELAXATIONS if degree < 3 else []))
    try:
        if kind == "clamp":
            lower, upper = sorted([bound(), bound()])
            c = clamp(poly, lower, upper, label=label, method=method)
        elif kind == "less_equal":
            c = less_equal(poly, bound(), label=label, method=method)
        elif kind == "greater_equal":
            c = greater_equal(poly, bound(), label=label, method=method)
        elif kind == "equal_to":
            c = equal_to(poly, convert(rng.choice(values)), label=label)
        elif kind == "one_hot":
            c = one_hot(poly, label=label)
        elif kind == "penalty":
            c = penalty(poly, label=label)
        else:
            c = penalty(poly, label=label, **{kind.split()[1]: bound()})
    except ValueError:  # a step too fine for a penalty, a bound no value meets
        return None
    return c, terms


def built_model(seed, n=5):
    rng = random.Random(seed)
    degree = 1 + seed % 3
    fractional = seed % 2 == 1
    built = [built_constraint(rng, n, degree, fractional, rng.choice(["", f"r{k}"]))
             for k in range(4)]
    built = [b for b in built if b is not None]
    objective = BinaryPoly({(i,): float(rng.randint(-3, 3)) for i in range(n)})
    model = BinaryQuadraticModel(objective, functools.reduce(operator.add, [c for c, _ in built]))
    return model, [t for _, t in built]


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("seed", range(30))
def test_every_built_model_is_written_and_reads_back(tmp_path, seed):
    model, polys = built_model(seed)
    refusals = []
    for k, (save, load, logical) in enumerate(f.values[0] for f in FORMATS):
        path = str(tmp_path / f"m{k}")
        try:
            save(model, path)
        except ValueError as e:
            refusals.append(str(e))
            continue
        back, names = load(path)
        checked = check_read_back(model, polys, back, names, logical)
        assert checked == len(polys) or seed % 3 == 2  # all of degree two or less are checked
        # and under another exact formulation, as far as brute force reaches
        back, names = load(path, ENCODINGS[1 + seed % (len(ENCODINGS) - 1)])
        check_read_back(model, polys, back, names, logical)
    # A constraint above degree two is written through its penalty, a row
    # whose steps may be too fine for the readers: both writers refuse it,
    # naming it.
    if refusals:
        assert len(refusals) == 2 and refusals[0] == refusals[1], refusals
        assert seed % 3 == 2 and refusals[0].startswith("row "), refusals


# Constraints that no assignment satisfies, through both writers. A row whose
# bound lies beyond the reach of its polynomial would not read back, and is
# written as the stand-in 2 x_0 = 1; one with a value its polynomial cannot
# take is written as itself. (build, the LP row, written as the stand-in)
NEVER_HOLDING = [
    (lambda: penalty(var(0) + 1.0, label="p"), "p: 2 x_0 = 1", True),
    (lambda: penalty(BinaryPoly(2.0), label="k"), "k: 2 x_0 = 1", True),
    (lambda: penalty(var(0) + var(1), le=-1, label="le"), "le: 2 x_0 = 1", True),
    (lambda: penalty(var(0) + var(1), gt=2.5, label="gt"), "gt: 2 x_0 = 1", True),
    (lambda: penalty(var(0) + var(1), le=float("nan"), label="nan"), "nan: 2 x_0 = 1", True),
    (lambda: penalty(2 * var(0) - 1.0, label="h"), "h: 2 x_0 = 1", False),
    (lambda: penalty(2 * var(0) + 2 * var(1), eq=1, label="e"), "e: 2 x_0 + 2 x_1 = 1", False),
    (lambda: penalty(2 * var(0) + 2 * var(1) - 3.0, label="odd"), "odd: 2 x_0 + 2 x_1 = 3", False),
]


def values_of(poly, assignment):
    """The value of a polynomial of the loaded model at {index: bit}."""
    return sum(c * all(assignment[i] for i in key) for key, c in poly.asdict().items())


def save_behind_a_kept_row(tmp_path, save, never):
    """Saves the model of a row that holds and `never`; returns the first,
    the model, the path and, of an LP file, the rows written."""
    kept = less_equal(var(0) + var(1) + var(2), 1, label="kept")
    model = BinaryQuadraticModel(var(2) - var(1), kept + never)
    path = str(tmp_path / "m")
    save(model, path)
    rows = None
    if save is tessary.save_lp:
        with open(path) as f:
            lines = f.read().splitlines()
        rows = lines[lines.index("Subject To") + 1:lines.index("Binaries")]
    return kept, model, path, rows


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("build,row,stand_in", NEVER_HOLDING, ids=[r for _, r, _ in NEVER_HOLDING])
def test_rows_that_never_hold_read_back_never_holding(tmp_path, fmt, build, row, stand_in):
    save, load, logical = fmt
    never = build()
    kept, model, path, rows = save_behind_a_kept_row(tmp_path, save, never)
    assert rows in (None, ["kept: x_0 + x_1 + x_2 <= 1", row])
    back, names = load(path)
    kept_back, never_back = [t[0] for t in back.input_constraints]
    assert never_back.label == never.label
    renamed = back.input_poly.change_variables({j: logical(name) for name, j in names.items()})
    assert renamed.asdict() == model.logical_poly.asdict()
    penalty_back = never_back.penalty
    if stand_in:
        # one constant at every assignment: it moves no point against another
        assert set(penalty_back.asdict()) == {()}
    mapping = model.logical_mapping
    for bits in itertools.product((0, 1), repeat=model.num_logical_vars):
        inputs = {i: bits[l] for i, l in mapping.items()}
        loaded = {j: bits[logical(name)] for name, j in names.items()}
        assert kept_back.is_satisfied(loaded) == kept.is_satisfied(inputs)
        assert not never.is_satisfied(inputs) and not never_back.is_satisfied(loaded)
        assert values_of(penalty_back, loaded) >= 1e-9
    # written again, the row reads back as itself
    again = str(tmp_path / "again")
    save(back, again)
    back_again, _ = load(again)
    assert str(back_again.input_constraints[1][0]) == str(never_back)


# A clamp between two values of its polynomial holds nowhere. It is written
# as its two rows, each of which holds somewhere: read back, they hold
# nowhere together.
@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("terms,lower,upper,label,rows", [
    ({(0,): 3.0}, 1, 2, "c", ["c_ge: 3 x_0 >= 1", "c_le: 3 x_0 <= 2"]),
    ({(0,): 2.0, (1,): 2.0}, 1, 1.5, "",
     ["clamp2_ge: 2 x_0 + 2 x_1 >= 1", "clamp2_le: 2 x_0 + 2 x_1 <= 1.5"]),
])
def test_clamps_that_never_hold_read_back_never_holding(tmp_path, fmt, terms, lower, upper, label,
                                                         rows):
    save, load, logical = fmt
    never = clamp(BinaryPoly(terms), lower, upper, label=label)
    _, model, path, written = save_behind_a_kept_row(tmp_path, save, never)
    assert written in (None, ["kept: x_0 + x_1 + x_2 <= 1"] + rows)
    back, names = load(path)
    for bits in itertools.product((0, 1), repeat=3):
        assert not never.is_satisfied(list(bits))
    assert check_read_back(model, [{(0,): 1, (1,): 1, (2,): 1}, terms], back, names, logical) == 2


# Clamps whose penalty, written as one row, steps too finely for the readers:
# written as their two rows, they load under every formulation.
@pytest.mark.parametrize("build,label", [
    (lambda x: clamp(sum(((200 + i) * x[i] for i in range(8)), BinaryPoly()), 500, 1500,
                     label="a"), "a"),
    (lambda x: clamp(1.23 * x[0] + 2.71 * x[1] + 0.05 * x[2], 0.5, 3.1), "clamp1"),
])
@pytest.mark.parametrize("fmt", FORMATS)
def test_clamps_load_under_every_formulation(tmp_path, fmt, build, label):
    save, load, logical = fmt
    never = build([var(i) for i in range(8)])
    model = BinaryQuadraticModel(var(0), never)
    path = str(tmp_path / "m")
    save(model, path)
    for formulation in range(9):
        back, names = load(path, InequalityFormulation(formulation))
        rows = [t[0] for t in back.input_constraints]
        assert [r.label for r in rows] == [label + "_ge", label + "_le"]
        for bits in itertools.product((0, 1), repeat=8):
            loaded = {j: bits[logical(name)] for name, j in names.items()}
            assert all(r.is_satisfied(loaded) for r in rows) == never.is_satisfied(list(bits))


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("build,terms,row", [
    # the last value on the steps of the polynomial at which the strict test holds
    (lambda p: penalty(p, lt=3), {(0,): 1, (1,): 1, (): 1}, "x_0 + x_1 <= 1"),
    (lambda p: penalty(p, gt=0.5), {(0,): 1, (0, 1): 2}, "x_0 + [ 2 x_0 * x_1 ] >= 1"),
    (lambda p: penalty(p, lt=0.5), {(0,): 0.5, (1,): 0.25}, "0.5 x_0 + 0.25 x_1 <= 0.25"),
    (lambda p: penalty(p, gt=-1), {(0,): 3, (1,): -2, (): 1}, "3 x_0 - 2 x_1 >= -1"),
    (lambda p: penalty(p, gt=10**5), {(0,): 10**5, (1,): 1}, "1e+05 x_0 + x_1 >= 100001"),
    # data without a step, a value of the polynomial as the bound (the
    # penalties of such data are not exact: only where the rows hold counts)
    (lambda p: penalty(p, lt=math.pi), {(0,): math.pi, (1,): math.e}, None),
    (lambda p: penalty(p, gt=math.pi), {(0,): math.pi, (1,): math.e}, None),
    # a bound that every value meets or none
    (lambda p: penalty(p, lt=math.inf), {(0,): 1, (1,): 1}, "x_0 + x_1 <= 2"),
    (lambda p: penalty(p, gt=2), {(0,): 1, (1,): 1}, "2 x_0 = 1"),
])
def test_strict_rows_read_back_holding_where_they_held(tmp_path, fmt, build, terms, row):
    save, load, logical = fmt
    model = BinaryQuadraticModel(var(0), build(BinaryPoly(terms)))
    path = str(tmp_path / "m")
    save(model, path)
    if save is tessary.save_lp and row is not None:
        with open(path) as f:
            lines = f.read().splitlines()
        assert lines[lines.index("Subject To") + 1] == row
    back, names = load(path)
    exact = not any(c == math.pi for c in terms.values())
    assert check_read_back(model, [terms], back, names, logical, penalties=exact) == 1


# The rows of the naming cases: a clamp split into two rows, one row, a clamp
# above degree two (one row); an empty label for none.
NAMED_ROWS = {
    "clamp": (var(0) + var(1) + var(2), lambda p, label: clamp(p, 1, 2, label=label)),
    "row": (var(2) + var(3), lambda p, label: less_equal(p, 1, label=label)),
    "cubic": (var(0) * var(1) * var(2) + var(3), lambda p, label: clamp(p, 1, 1.5, label=label)),
}


def named_model(rows):
    """The polynomials of `rows` ((kind, label) as in NAMED_ROWS) and the
    model of their constraints."""
    polys = [NAMED_ROWS[kind][0] for kind, _ in rows]
    constraints = [NAMED_ROWS[kind][1](p, label) for p, (kind, label) in zip(polys, rows)]
    return polys, BinaryQuadraticModel(var(0) - var(3), functools.reduce(operator.add, constraints))


def each_read_back(tmp_path, model):
    """(model, names, logical) of `model` written and read back by each format."""
    for save, load, logical in (f.values[0] for f in FORMATS):
        path = str(tmp_path / "m")
        save(model, path)
        back, names = load(path)
        yield back, names, logical


SHARED = [("clamp", "c")] * 40


@pytest.mark.parametrize("rows,want", [
    ([("clamp", "c"), ("row", "c_ge")], ["c_2_ge", "c_2_le", "c_ge"]),
    ([("row", "c_le"), ("clamp", "c"), ("row", "c_ge")], ["c_le", "c_2_ge", "c_2_le", "c_ge"]),
    ([("clamp", "c"), ("clamp", "c")], ["c_ge", "c_le", "c_2_ge", "c_2_le"]),
    (SHARED, ["c_ge", "c_le"] + [f"c_{k}_{end}" for k in range(2, 41) for end in ("ge", "le")]),
    ([("clamp", "c"), ("row", "c_ge"), ("row", "c_le"), ("row", "c_2_ge"), ("clamp", "c")],
     ["c_3_ge", "c_3_le", "c_ge", "c_le", "c_2_ge", "c_4_ge", "c_4_le"]),
    ([("clamp", "c"), ("clamp", "c"), ("clamp", "c_2")],  # a later clamp keeps its own label
     ["c_ge", "c_le", "c_3_ge", "c_3_le", "c_2_ge", "c_2_le"]),
    ([("clamp", "c"), ("clamp", "c"), ("clamp", "c_")],
     ["c_ge", "c_le", "c_2_ge", "c_2_le", "c__ge", "c__le"]),
    ([("clamp", "c_"), ("clamp", "c"), ("clamp", "c")],
     ["c__ge", "c__le", "c_ge", "c_le", "c_2_ge", "c_2_le"]),
    ([("clamp", "c"), ("row", "c_ge"), ("clamp", "c_")], ["c_2_ge", "c_2_le", "c_ge", "c__ge", "c__le"]),
    ([("clamp", "c"), ("clamp", "c_ge")], ["c_ge", "c_le", "c_ge_ge", "c_ge_le"]),
    ([("clamp", "c_ge"), ("clamp", "c")], ["c_ge_ge", "c_ge_le", "c_ge", "c_le"]),
    ([("clamp", "c"), ("cubic", "c_ge"), ("cubic", "c")], ["c_2_ge", "c_2_le", "c_ge", "c"]),
    ([("clamp", ""), ("row", "clamp1_ge")], ["clamp_1_ge", "clamp_1_le", "clamp1_ge"]),
    ([("clamp", ""), ("clamp", "clamp1_ge")], ["clamp1_ge", "clamp1_le", "clamp1_ge_ge", "clamp1_ge_le"]),
    ([("row", "clamp2_le"), ("clamp", ""), ("clamp", ""), ("clamp", "c")],
     ["clamp2_le", "clamp_2_ge", "clamp_2_le", "clamp3_ge", "clamp3_le", "c_ge", "c_le"]),
    ([("clamp", "clamp2"), ("clamp", "")], ["clamp2_ge", "clamp2_le", "clamp_2_ge", "clamp_2_le"]),
    ([("clamp", "clamp2"), ("clamp", ""), ("clamp", "clamp"), ("clamp", "clamp"), ("clamp", "clamp")],
     ["clamp2_ge", "clamp2_le", "clamp_2_ge", "clamp_2_le", "clamp_ge", "clamp_le", "clamp_3_ge",
      "clamp_3_le", "clamp_4_ge", "clamp_4_le"]),
    # In the order of the constraints alone the third "clamp" and the
    # unlabelled clamp would both be clamp_4.
    ([("clamp", "clamp"), ("clamp", "clamp"), ("clamp", "clamp"), ("clamp", ""), ("clamp", "clamp4"),
      ("clamp", "clamp_3")],
     ["clamp_ge", "clamp_le", "clamp_2_ge", "clamp_2_le", "clamp_5_ge", "clamp_5_le", "clamp_4_ge",
      "clamp_4_le", "clamp4_ge", "clamp4_le", "clamp_3_ge", "clamp_3_le"]),
    ([("clamp", "clamp_"), ("clamp", ""), ("clamp", "clamp_"), ("row", "clamp_2_ge"), ("clamp", "clamp2")],
     ["clamp__ge", "clamp__le", "clamp__2_ge", "clamp__2_le", "clamp__3_ge", "clamp__3_le", "clamp_2_ge",
      "clamp2_ge", "clamp2_le"]),
    ([("row", "d"), ("row", "d"), ("cubic", "d")], ["d", "d", "d"]),  # as the user gave them
])
def test_the_names_the_writers_make_are_no_other_rows(tmp_path, rows, want):
    assert made_names(rows) == want
    check_made_names(rows, want)
    polys, model = named_model(rows)
    for back, names, logical in each_read_back(tmp_path, model):
        assert [t[0].label for t in back.input_constraints] == want
        assert check_read_back(model, [p.asdict() for p in polys], back, names, logical,
                               penalties=False) == len(rows)


def made_names(rows):
    """The names of the rows of `rows` ((kind, label) as in NAMED_ROWS), by
    the naming rule. A row keeps its label. A name is taken when a one-row
    constraint has it or a clamp's rows have it. First the unlabelled
    clamps: "clamp<position>", with "_" after "clamp" while one of its names
    is a one-row constraint's label or the base a labelled clamp's label.
    Then the labelled clamps in order: a clamp keeps its label unless one of
    its names is taken; otherwise <label>_<k>, k the least from 2 whose
    names are not taken and that is no clamp's label."""
    single = {label for kind, label in rows if kind != "clamp"}
    clamps = {label for kind, label in rows if kind == "clamp" and label}
    bases = {}
    for position, (kind, label) in enumerate(rows, 1):
        if kind == "clamp" and not label:
            bumps = ""
            while ({f"clamp{bumps}{position}_ge", f"clamp{bumps}{position}_le"} & single
                   or f"clamp{bumps}{position}" in clamps):
                bumps += "_"
            bases[position] = f"clamp{bumps}{position}"

    def taken(base):
        return {base + "_ge", base + "_le"} & single or base in bases.values()

    for position, (kind, label) in enumerate(rows, 1):
        if kind == "clamp" and label:
            base, k = label, 2
            if taken(base):
                while taken(f"{label}_{k}") or f"{label}_{k}" in clamps:
                    k += 1
                base = f"{label}_{k}"
            bases[position] = base
    names = []
    for position, (kind, label) in enumerate(rows, 1):
        names += [bases[position] + "_ge", bases[position] + "_le"] if kind == "clamp" else [label]
    return names


def check_made_names(rows, names):
    """What the names of `rows` must be, whatever the rule: every name made for
    a clamp appears once and is no other row's; a row keeps its label; a
    labelled clamp whose two names no row of another constraint has, and no
    unlabelled or earlier clamp takes, keeps them; a made name of a labelled
    clamp is its label, at most "_" and a number, then "_ge" or "_le"."""
    ends = [2 if kind == "clamp" else 1 for kind, _ in rows]
    groups, i = [], 0
    for n in ends:
        groups.append(names[i:i + n])
        i += n
    assert i == len(names)
    single = [label for kind, label in rows if kind != "clamp"]
    made = [n for (kind, _), g in zip(rows, groups) if kind == "clamp" for n in g]
    assert all(made.count(n) == 1 and n not in single for n in made), names
    earlier = set()
    unlabelled = {n for (kind, label), g in zip(rows, groups) if kind == "clamp" and not label for n in g}
    for (kind, label), g in zip(rows, groups):
        if kind != "clamp":
            assert g == [label]
        elif label:
            own = {label + "_ge", label + "_le"}
            if not own & (set(single) | unlabelled | earlier):
                assert g == [label + "_ge", label + "_le"], (rows, names)
            assert all(re.fullmatch(re.escape(label) + "(_[0-9]+)?_" + end, n)
                       for n, end in zip(g, ("ge", "le"))), (rows, names)
            earlier |= set(g)


def test_random_labels_are_named_by_the_rule(tmp_path):
    # Labels ending in _ge or _le, labels that are a made name's base, and
    # labels without, among which only a repeated label or an unlabelled
    # clamp's own name can clash.
    pools = [["c", "c_", "c_2", "c_3", "c_ge", "c_le", "c_2_ge", "c__ge", "clamp1", "clamp2",
              "clamp2_le", "d", "e1"],
             ["c", "clamp", "clamp_", "clamp1", "clamp2", "clamp_2", "clamp_3", "clamp__2", "d"]]
    rng = random.Random(75)
    for case in range(300):
        pool = pools[case % 2]
        rows = []
        for _ in range(rng.randint(1, 6)):
            kind = rng.choice(list(NAMED_ROWS))
            labels = pool + (["", ""] if kind == "clamp" else [])
            rows.append((kind, rng.choice(labels)))
        want = made_names(rows)
        check_made_names(rows, want)
        for back, _, _ in each_read_back(tmp_path, named_model(rows)[1]):
            assert [t[0].label for t in back.input_constraints] == want, (case, rows)


# ---- constraints above degree two -----------------------------------------------------------------


def x(i):
    return var(i)


CUBE = 2 * x(0) * x(1) * x(2) + x(0) + x(1)  # the values 0, 1, 1, 2, 0, 1, 1, 4
STEPLESS_CLAMP = (2.4153912 * x(0) * x(1) * x(2) + 1.3514537 * x(0) - 3.0299613 * x(1)
                  + 2.6380041 * x(2))
STEPLESS_ROW = 1.7320508 * x(0) * x(1) * x(2) + 1.4142136 * x(1) + 0.5772157 * x(3)
GE_REFUSED = ("penalty(p, ge=b) above degree two has no row that holds exactly where it holds; "
              "penalty(-p, le=-b) has")
GT_REFUSED = ("penalty(p, gt=b) above degree two has no row that holds exactly where it holds; "
              "penalty(-p, lt=-b) has")
EQ_REFUSED = ("penalty(p, eq=b) above degree two, where p may take values below b, has no row that "
              "holds exactly where it holds")
STEPLESS_REFUSED = ("above degree two a constraint is written as its penalty = 0, and on data "
                    "without a step its penalty is 0 at only some of the assignments where the "
                    "constraint holds")
RELAXED_REFUSED = ("above degree two a constraint is written as its penalty = 0, and a relaxed "
                   "penalty is 0 at only some of the assignments where the constraint holds")

# (constraint, the refusal of both writers, or None for rows that read back
# holding exactly where it holds)
CUBIC = [
    (CUBE, lambda p: penalty(p, le=2, label="r"), None),
    (CUBE, lambda p: penalty(p, lt=2, label="r"), None),
    (CUBE - 0.5 * x(3), lambda p: penalty(p, le=1.25, label="r"), None),
    (1.7320508 * CUBE + 0.5772157 * x(3), lambda p: penalty(p, lt=1.7320508, label="r"), None),
    (CUBE + 2, lambda p: penalty(p, eq=2, label="r"), None),  # never below its bound
    (CUBE, lambda p: penalty(p, eq=0, label="r"), None),
    (CUBE, lambda p: penalty(p, label="r"), None),
    (CUBE, lambda p: penalty(p, ge=2, label="r"), "row r: " + GE_REFUSED),
    (CUBE, lambda p: penalty(p, gt=1), "row 1: " + GT_REFUSED),
    (CUBE, lambda p: penalty(p, eq=1, label="r"), "row r: " + EQ_REFUSED),
    (CUBE + 2, lambda p: penalty(p, eq=2.5, label="r"), "row r: " + EQ_REFUSED),
    (STEPLESS_CLAMP, lambda p: clamp(p, 0, 2.6380041, "a"), "row a: " + STEPLESS_REFUSED),
    (STEPLESS_ROW, lambda p: less_equal(p, 2.0), "row 1: " + STEPLESS_REFUSED),
    (STEPLESS_ROW, lambda p: greater_equal(p, 1.0, "g"), "row g: " + STEPLESS_REFUSED),
    (CUBE, lambda p: less_equal(p, 2, "l", method=InequalityFormulation.Relaxation),
     "row l: " + RELAXED_REFUSED),
    (CUBE, lambda p: clamp(p, 1, 2, "c"), None),
    (CUBE, lambda p: greater_equal(p, 2, "g"), None),
    (STEPLESS_ROW, lambda p: equal_to(p, 1.4142136, "e"), None),
    (0.25 * CUBE - 0.5 * x(3), lambda p: less_equal(p, 0.25, "l"), None),
]


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("method", [QuadratizationMethod(k) for k in range(5)])
@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("poly,build,refusal", CUBIC, ids=[str(k) for k in range(len(CUBIC))])
def test_constraints_above_degree_two_read_back_holding_exactly_where_they_hold(
        tmp_path, fmt, method, poly, build, refusal):
    save, load, logical = fmt
    c = build(poly)
    model = BinaryQuadraticModel(x(0) - x(3), c, method=method)
    path = tmp_path / "m"
    if refusal is not None:
        # refused before the file is touched, whether or not there is one
        for existing in (True, False):
            if existing:
                path.write_text("untouched")
            with pytest.raises(ValueError) as caught:
                save(model, str(path))
            assert str(caught.value) == refusal
            assert path.read_text() == "untouched" if existing else not path.exists()
            if existing:
                path.unlink()
        return
    save(model, str(path))
    back, names = load(str(path))
    # Every ancillary value of the file is tried: the penalty of p with a
    # condition is p, once minimised over them, under every reduction.
    assert check_read_back(model, [poly.asdict()], back, names, logical, penalties=False) == 1



@pytest.mark.parametrize("method", [QuadratizationMethod(k) for k in range(5)])
@pytest.mark.parametrize("seed", range(6))
def test_a_penalty_with_a_condition_is_its_polynomial_once_minimised(method, seed):
    # What the rows of penalty(p, le=v) rest on: minimised over the ancillary
    # variables of the reduction, the penalty is p at every assignment.
    rng = random.Random(seed)
    terms = {tuple(sorted(rng.sample(range(5), d))): rng.choice([-3, 2, 1.5, -0.7, math.pi])
             for d in (1, 1, 2, 3, 3, 4 if seed % 2 else 3)}
    terms[()] = 1.0
    model = BinaryQuadraticModel(BinaryPoly(), penalty(BinaryPoly(terms), le=0), method=method)
    reduced = model.logical_model_poly.asdict()
    mapping = model.logical_mapping
    free = [l for l in range(model.num_logical_vars) if l not in mapping.values()]
    assert free  # there are ancillary variables
    for bits in itertools.product((0, 1), repeat=5):
        fixed = {mapping[i]: bits[i] for i in mapping}
        value = sum(c for key, c in terms.items() if all(bits[i] for i in key))
        assert least_value(reduced, fixed, free) == pytest.approx(value, abs=1e-12)


def kept_cubic_model():
    """Constraints above degree two whose rows are what earlier versions of
    the writers wrote: penalty = 0, which holds exactly where they hold."""
    constraints = [
        clamp(CUBE, 1, 2, "c"), less_equal(CUBE + x(3), 2, "l"), greater_equal(CUBE, 2, "g"),
        clamp(CUBE + x(3), 1, 3), equal_to(STEPLESS_ROW, 1.4142136, "e"),
        less_equal(0.25 * CUBE - 0.5 * x(3), 0.25, "q"), penalty(CUBE, label="p"),
        penalty(CUBE, eq=0, label="z"), one_hot(x(0) + x(1) + x(3), "h"),
        clamp(x(0) + x(1) + x(2), 1, 2, "k"), clamp(x(1) + x(2) + x(3), 1, 2),
    ]
    return BinaryQuadraticModel(x(0) - x(3), functools.reduce(operator.add, constraints))


@pytest.mark.parametrize("fmt,name", [(FORMATS[0].values[0], "tessary_b873e24_cubic.lp"),
                                      (FORMATS[1].values[0], "tessary_b873e24_cubic.qplib")],
                         ids=["lp", "qplib"])
def test_rows_above_degree_two_that_held_are_written_as_before(tmp_path, fmt, name):
    save, load, logical = fmt
    model = kept_cubic_model()
    path = tmp_path / "m"
    save(model, str(path))
    with open(os.path.join(MODEL_FILES, name), "rb") as f:
        assert path.read_bytes() == f.read()
    back, names = load(str(path))
    polys = [p.asdict() for p in (CUBE, CUBE + x(3), CUBE, CUBE + x(3), STEPLESS_ROW,
                                  0.25 * CUBE - 0.5 * x(3), CUBE, CUBE, x(0) + x(1) + x(3),
                                  x(0) + x(1) + x(2), x(1) + x(2) + x(3))]
    assert check_read_back(model, polys, back, names, logical, penalties=False) == len(polys)

@pytest.mark.parametrize("save", [tessary.save_lp, tessary.save_qplib])
def test_rows_the_readers_refuse_are_refused_by_name(tmp_path, save):
    # The relaxation checks no step; read back with the default formulation,
    # the row's steps are too fine for its penalty.
    fine = less_equal(0.000001 * var(0) + var(1), 0.5, label="fine",
                      method=InequalityFormulation.Relaxation)
    path = tmp_path / "m"
    path.write_text("untouched")
    with pytest.raises(ValueError) as caught:
        save(BinaryQuadraticModel(var(0), fine), str(path))
    assert str(caught.value).startswith(
        "row fine: the values of the polynomial step by 1e-06, too finely for a penalty")
    assert path.read_text() == "untouched"


MODEL_FILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "model_files")
OBJECTIVE = {"0": 3, "1": -2, "2": 1}
KEPT = ({"0": 1, "1": 1, "2": 1}, 2)

# Files of earlier versions of this module and of peers, each with rows that
# no assignment meets although their bound lies within the reach of their
# left side: (file, load, name of variable "k" in the file, objective, rows
# by label: a kept row (coefficients, upper bound) or None for one that
# never holds)
OLD_FILES = [
    ("tessary_7151509_clamp.lp", tessary.load_lp, "x_{}", OBJECTIVE, {"kept": KEPT, "c": None}),
    ("tessary_7151509_equal.lp", tessary.load_lp, "x_{}", OBJECTIVE, {"kept": KEPT, "e": None}),
    ("tessary_7151509_half.lp", tessary.load_lp, "x_{}", OBJECTIVE, {"kept": KEPT, "half": None}),
    ("tessary_7151509_equal.qplib", tessary.load_qplib, "{}", OBJECTIVE,
     {"kept": KEPT, "e": None}),
    ("tessary_7151509_half.qplib", tessary.load_qplib, "{}", OBJECTIVE,
     {"kept": KEPT, "half": None}),
    ("pulp_halves.lp", tessary.load_lp, "x{}", OBJECTIVE,
     {"e": None, "half": None, "kept": KEPT}),
    ("highs_half.lp", tessary.load_lp, "x{}", {"0": 1, "1": -1, "2": 2, "3": 0.5},
     {"r0": None, "r1": KEPT}),
]


@pytest.mark.parametrize("name,load,spelling,objective,rows", OLD_FILES,
                         ids=[case[0] for case in OLD_FILES])
def test_files_with_rows_that_never_hold_load(name, load, spelling, objective, rows):
    model, names = load(os.path.join(MODEL_FILES, name))
    constraints = [t[0] for t in model.input_constraints]
    assert [c.label for c in constraints] == list(rows)
    index = {k: names[spelling.format(k)] for k in objective}
    for bits in itertools.product((0, 1), repeat=len(index)):
        at = {index[k]: b for k, b in zip(index, bits)}
        assert values_of(model.input_poly, at) == pytest.approx(
            sum(c * at[index[k]] for k, c in objective.items()))
        for c, (label, row) in zip(constraints, rows.items()):
            if row is None:
                assert not c.is_satisfied(at), (label, bits)
                assert values_of(c.penalty, at) >= 1e-9
            else:
                coefficients, upper = row
                total = sum(w * at[index[k]] for k, w in coefficients.items())
                assert c.is_satisfied(at) == (total <= upper), (label, bits)


@pytest.mark.parametrize("coefficient,lower,upper,lifted", [
    # 0.3 x1 + 0.3 x2 in [0.1, 0.2]: its values are 0, 0.3 and 0.6; the
    # penalty (p - 0.1)(p - 0.2) is 0.02 at the least
    ("0.3", "0.1", "0.2", False),
    # (p - 2e-6)(p - 4e-6) is 8e-12 at the least, and its terms count as
    # zero but for 1e-10 x1 x2
    ("0.00001", "0.000002", "0.000004", True),
    # a step finer than any slack takes
    ("0.0000001", "0.00000002", "0.00000004", True),
])
def test_a_qplib_range_that_holds_no_value_of_its_row_loads(tmp_path, coefficient, lower, upper,
                                                            lifted):
    text = "\n".join([
        "range # problem name", "LBL # problem type", "minimize # problem sense",
        "2 # number of variables", "1 # number of constraints",
        "0 # default value for linear coefficients in objective",
        "1 # number of non-default linear coefficients in objective", "1 1",
        "0 # objective constant", "2 # number of linear terms in all constraints",
        f"1 1 {coefficient}", f"1 2 {coefficient}", "1.0e+20 # value for infinity",
        "-2.0e+20 # default left-hand-side value", "1 # number of non-default left-hand-sides",
        f"1 {lower}", "2.0e+20 # default right-hand-side value",
        "1 # number of non-default right-hand-sides", f"1 {upper}",
        "0 # default value for initial values for variables",
        "0 # number of non-default initial values for variables",
        "0 # default value for initial values for constraint dual variables",
        "0 # number of non-default initial values for constraint dual variables",
        "0 # default value for initial values for variable dual variables",
        "0 # number of non-default initial values for variable dual variables",
        "0 # number of non-default variable names",
        "1 # number of non-default constraint names", "1 r", ""])
    path = tmp_path / "range.qplib"
    path.write_text(text)
    model, names = tessary.load_qplib(str(path))
    (c, weight), = model.input_constraints
    assert c.label == "r"
    a, lo, hi = float(coefficient), float(lower), float(upper)
    assert str(c) == f"r: {lo:g} <= {a:g} q_0 + {a:g} q_1 <= {hi:g}"
    for bits in itertools.product((0, 1), repeat=2):
        assert not c.is_satisfied(list(bits))
        value = values_of(c.penalty, dict(enumerate(bits)))
        assert value >= 1e-9
        if not lifted:
            assert value == pytest.approx((a * sum(bits) - lo) * (a * sum(bits) - hi))


@pytest.mark.parametrize("text,least", [
    ("c1: x + y = 0.5", 0.25),
    ("c1: 2 x + 2 y = 3", 1),
    ("c1: 0.5 x + y = 0.25", 0.0625),
    # (p - v)^2 is 2.7e-10 at both points: a constant lifts it to 1e-9
    ("c1: 0.000033 x = 0.0000165", 1e-9),
    # terms below 1e-10 count as zero: the lift makes up for those too
    ("c1: 0.00001 x = 0.000005", 1e-9),
    ("c1: 0.0000001 x = 0.00000005", 1e-9),  # a step finer than any slack takes
])
def test_lp_equality_rows_with_a_value_their_left_side_cannot_take_load(tmp_path, text, least):
    path = tmp_path / "untaken.lp"
    path.write_text(f"Minimize\n obj: x + y\nSubject To\n {text}\nBinary\n x y\nEnd\n")
    model, names = tessary.load_lp(str(path))
    (c, weight), = model.input_constraints
    assert c.label == "c1"
    penalties = []
    for bits in itertools.product((0, 1), repeat=2):
        at = {names["x"]: bits[0], names["y"]: bits[1]}
        assert not c.is_satisfied(at)
        penalties.append(values_of(c.penalty, at))
    assert min(penalties) == pytest.approx(least, rel=1e-6) and min(penalties) >= 1e-9


def small_model():
    p = BinaryPoly({(0,): 2.0, (1, 2): 1.0, (): -1.0})
    return BinaryQuadraticModel(p, less_equal(var(0) + var(1), 1, label="c1"))


def test_lp_exact_text(tmp_path):
    path = str(tmp_path / "m.lp")
    tessary.save_lp(small_model(), path)
    with open(path) as f:
        assert f.read() == (
            "Minimize\n2 x_0 + [ 2 x_1 * x_2 ] / 2 - 1\nSubject To\nc1: x_0 + x_1 <= 1\n"
            "Binaries\nx_0 x_1 x_2\nEnd\n"
        )


def test_qplib_exact_text(tmp_path):
    path = str(tmp_path / "m.qplib")
    tessary.save_qplib(small_model(), path)
    with open(path) as f:
        lines = f.read().splitlines()
    # One value or entry per line, a value followed by a comment naming it;
    # quadratic entries in the lower triangle.
    assert [l.partition(" # ")[0] for l in lines] == [
        "Tessary", "QBL", "minimize", "3", "1", "1", "3 2 2", "0", "1", "1 2", "-1",
        "2", "1 1 1", "1 2 1", "1.0e+20", "-2.0e+20", "0", "2.0e+20", "1", "1 1",
        "0", "0", "0", "0", "0", "0", "0", "1", "1 c1",
    ]
    assert lines[0] == "Tessary # problem name" and lines[6] == "3 2 2"


QPLIB_ORIENTED = """name # problem name
QBQ # problem type
minimize # problem sense
3 # number of variables
1 # number of constraints
2 # number of quadratic terms in objective
{objective}
0 # default value for linear coefficients in objective
1 # number of non-default linear coefficients in objective
1 -1
0.5 # objective constant
1 # number of quadratic terms in all constraints
{row}
1 # number of linear terms in all constraints
1 3 1
1.0e+20 # value for infinity
-2.0e+20 # default left-hand-side value
0 # number of non-default left-hand-sides
2.0e+20 # default right-hand-side value
1 # number of non-default right-hand-sides
1 1
0
0
0
0
0
0
0
0
"""


def test_qplib_both_orientations_load_to_the_same_model(tmp_path):
    models = []
    for objective, row in [("2 1 3\n3 2 -4", "1 3 2 2"), ("1 2 3\n2 3 -4", "1 2 3 2")]:
        path = tmp_path / "o.qplib"
        path.write_text(QPLIB_ORIENTED.format(objective=objective, row=row))
        models.append(tessary.load_qplib(str(path))[0])
    published, old = models
    assert published.input_poly.asdict() == old.input_poly.asdict() == {
        (0, 1): 1.5, (1, 2): -2.0, (0,): -1.0, (): 0.5}
    rows = [[str(t[0]) for t in m.input_constraints] for m in models]
    assert rows[0] == rows[1] and len(rows[0]) == 1


def qplib_peer_model(seed, n=5):
    rng = random.Random(seed)
    terms = {(i,): rng.uniform(-5, 5) for i in range(n)}
    for _ in range(4):
        a, b = sorted(rng.sample(range(n), 2))
        terms[(a, b)] = rng.uniform(-5, 5)
    constraints = [
        less_equal(var(0) + 2 * var(1) + var(3), 2),
        greater_equal(BinaryPoly({(1, 2): 1.5, (4,): 1.0}), 1),
        equal_to(var(2) + var(3) + var(4), 1),
    ]
    return BinaryQuadraticModel(BinaryPoly(terms), functools.reduce(operator.add, constraints))


@pytest.mark.parametrize("seed", range(3))
def test_qplib_peer_reads_the_written_files(tmp_path, seed):
    pyqplib = pytest.importorskip("pyqplib")
    np = pytest.importorskip("numpy")
    model = qplib_peer_model(seed)
    path = str(tmp_path / "m.qplib")
    tessary.save_qplib(model, path)
    problem = pyqplib.read_problem(path)
    back, names = tessary.load_qplib(path)
    constraints = [t[0] for t in back.input_constraints]
    assert problem.num_vars == 5 and problem.num_cons == len(constraints)
    for bits in itertools.product((0, 1), repeat=problem.num_vars):
        x = np.array(bits, dtype=float)
        assert problem.obj_val(x) == pytest.approx(model.logical_poly.decode(list(bits)), abs=1e-9)
        values = problem.cons_val(x)
        peer = [lo - 1e-9 <= v <= hi + 1e-9
                for v, lo, hi in zip(values, problem.cons_lb, problem.cons_ub)]
        loaded = {j: bits[int(name)] for name, j in names.items()}
        assert peer == [c.is_satisfied(loaded) for c in constraints], bits


def test_numbers_read_back_exactly(tmp_path):
    coefficients = [1234567.0, 1 / 3, 2.9999999999, 1e-5, 123456.789e10]
    p = BinaryPoly({(i,): c for i, c in enumerate(coefficients)})
    strict = less_equal(var(0) + var(1), 1)
    for save, load in [(tessary.save_lp, tessary.load_lp), (tessary.save_qplib, tessary.load_qplib)]:
        path = str(tmp_path / "n")
        save(BinaryQuadraticModel(p, strict), path)
        back, names = load(path)
        assert sorted(back.input_poly.asdict().values()) == sorted(coefficients)


LP_ERRORS = [
    ("min\n x\nst\n x + y <= -1\nbin\nx y\nend\n", ValueError,
     "second argument must NOT be less than expected minimum value"),
    ("min\n x\nst\n x + y = 3\nbin\nx y\nend\n", ValueError, "second argument must be in expected range"),
    ("min\n x + y\nst\nbin\nx\nend\n", RuntimeError, "Cannot treat not-binary variables"),
    ("min\n 1e999 x\nst\nbin\nx\nend\n", RuntimeError, "{path}:2:2: number out of range: 1e999"),
    ("min\n x\nst\n x <= 1 x >= 0\nbin\nx\nend\n", RuntimeError, "{path}:4:9: parse error"),
]


@pytest.mark.parametrize("text,error,message", LP_ERRORS)
def test_lp_malformed(tmp_path, text, error, message):
    path = str(tmp_path / "bad.lp")
    with open(path, "w") as f:
        f.write(text)
    with pytest.raises(error) as info:
        tessary.load_lp(path)
    assert str(info.value) == message.format(path=path)


def test_lp_parse_error_shows_line_and_caret(tmp_path, capfd):
    path = str(tmp_path / "bad.lp")
    with open(path, "w") as f:
        f.write("min\n x\nst\n  x <= 1 x\nbin\nx\nend\n")
    with pytest.raises(RuntimeError, match="parse error"):
        tessary.load_lp(path)
    assert capfd.readouterr().err == f"{path}:4:10: parse error\n  x <= 1 x\n         ^\n"


def test_missing_files(tmp_path):
    with pytest.raises(RuntimeError, match="No such file"):
        tessary.load_lp(str(tmp_path / "none.lp"))
    with pytest.raises(RuntimeError, match="Could not open file "):
        tessary.load_qplib(str(tmp_path / "none.qplib"))
    with pytest.raises(RuntimeError, match="not found"):
        tessary.save_lp(small_model(), str(tmp_path / "no" / "dir.lp"))
    with pytest.raises(RuntimeError, match="could not open file "):
        tessary.save_qplib(small_model(), str(tmp_path / "no" / "dir.qplib"))


@pytest.mark.parametrize("path", ["a\0b", b"a\0b"], ids=["str", "bytes"])
@pytest.mark.parametrize("fmt", FORMATS)
def test_paths_with_a_nul_byte_are_refused(tmp_path, monkeypatch, fmt, path):
    # The system would read the path only up to its NUL: the file "a",
    # which the load would read and the save overwrite.
    save, load, _ = fmt
    monkeypatch.chdir(tmp_path)
    save(small_model(), "a")
    written = (tmp_path / "a").read_bytes()
    with pytest.raises(ValueError) as python:
        open(path)
    other = BinaryQuadraticModel(BinaryPoly({(0,): 1.0}))
    for call in (lambda: load(path), lambda: save(other, path)):
        with pytest.raises(ValueError) as ours:
            call()
        assert str(ours.value) == str(python.value) == "embedded null byte"
    assert os.listdir(tmp_path) == ["a"] and (tmp_path / "a").read_bytes() == written


QPLIB_BASE = ["n", "LBL", "minimize", "2", "1", "0", "1", "1 1", "0", "1", "1 2 1",
              "1e20", "-1e30", "0", "1e30", "1", "1 1", "0", "0", "0", "0", "0", "0", "0", "0"]

QPLIB_ERRORS = [
    (1, "LIL", "Invalid problem type"),
    (2, "minimise", "Invalid problem sense"),
    (3, "x", "Invalid number 'x' at line 4"),
    (3, "3000", "Invalid number of variables 3000 at line 4"),
    (4, "17", "Invalid number of constraints 17 at line 5"),  # 16 value lines follow the objective
    (6, "50", "Count 50 at line 7 exceeds the 18 value lines that follow"),
    (7, "3 1", "Invalid index 3 at line 8"),
    (8, "1e999", "Number out of range '1e999' at line 9"),
    (10, "1 3 1", "Invalid index 3 at line 11"),
    (12, "2", "third argument must NOT be less than second one"),
]


@pytest.mark.parametrize("line,text,message", QPLIB_ERRORS)
def test_qplib_malformed(tmp_path, line, text, message):
    lines = list(QPLIB_BASE)
    lines[line] = text
    path = str(tmp_path / "bad.qplib")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    with pytest.raises((RuntimeError, ValueError)) as info:
        tessary.load_qplib(path)
    assert str(info.value) == message


QPLIB_HUGE_CHILD = """
import sys, time, tessary
from resident import peak_growth, restart_peak
path = sys.argv[1]
before = restart_peak()
start = time.process_time()  # processor time, which a busy machine does not stretch
try:
    tessary.load_qplib(path)
    print("loaded")
except ValueError as e:
    grown = peak_growth(before)
    print(e, "|", time.process_time() - start, grown)
"""


@pytest.mark.parametrize("line,value,padding,message", [
    (3, "1000000000", 0, "Invalid number of variables 1000000000 at line 4"),
    (4, "1000000000", 0, "Invalid number of constraints 1000000000 at line 5"),
    # Fewer rows than the file has bytes, but far more than its value lines.
    (4, "1000000", 4_000_000, "Invalid number of constraints 1000000 at line 5"),
])
def test_qplib_declared_sizes_beyond_the_file_fail_at_once(tmp_path, line, value, padding, message):
    lines = list(QPLIB_BASE)
    lines[line] = value
    path = str(tmp_path / "huge.qplib")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n" + ("!" + "-" * 999 + "\n") * (padding // 1000))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", QPLIB_HUGE_CHILD, path], env=env, text=True,
                         capture_output=True, timeout=60).stdout
    error, figures = out.split(" | ")
    seconds, grown = figures.split()
    assert error == message
    assert float(seconds) < 1.0 and (under_sanitizer() or int(grown) < 64 * 2**20)


def test_qplib_truncated_and_crlf(tmp_path):
    path = str(tmp_path / "q.qplib")
    with open(path, "w", newline="") as f:
        f.write("\r\n\r\n".join(QPLIB_BASE) + "\r\n")
    model, names = tessary.load_qplib(path)
    assert model.input_poly.asdict() == {(0,): 1.0}
    assert names == {"0": 0, "1": 1}
    with open(path, "w") as f:
        f.write("\n".join(QPLIB_BASE[:5]) + "\n")
    with pytest.raises(RuntimeError, match="File unexpectedly ended at line 6"):
        tessary.load_qplib(path)


@pytest.mark.parametrize("save", [tessary.save_lp, tessary.save_qplib])
@pytest.mark.parametrize("label", ["two words", "line\nbreak", "tab\tin"])
def test_labels_that_break_the_file_are_refused(tmp_path, save, label):
    path = tmp_path / "m"
    path.write_text("untouched")
    model = BinaryQuadraticModel(var(0), less_equal(var(0) + var(1), 1, label=label))
    with pytest.raises(ValueError, match="does not allow it"):
        save(model, str(path))
    assert path.read_text() == "untouched"


def qplib_with_row_name(name):
    return "\n".join(QPLIB_BASE[:-1]).encode() + b"\n1\n1 " + name + b"\n"


def save_labelled(directory, save):
    path = directory + b"/n.qplib"
    with open(path, "wb") as f:
        f.write(qplib_with_row_name(b"caf\xe9"))
    model, _ = tessary.load_qplib(path)
    save(model, directory + b"/m.lp")


def load_written(load, text, name):
    def call(directory):
        with open(directory + name, "wb") as f:
            f.write(text)
        load(directory + name)
    return call


BAD_NUMBER = "\n".join(QPLIB_BASE[:3] + ["\xff"] + QPLIB_BASE[4:]).encode("latin-1") + b"\n"

# Messages that hold bytes which are not UTF-8 (a path given as bytes, a word
# of the file): the error that was raised, its text with U+FFFD for each.
FILE_ERRORS = [
    (lambda d: tessary.save_lp(small_model(), d + b"/no/\xff.lp"), RuntimeError,
     "File {d}/no/\ufffd.lp not found"),
    (lambda d: tessary.save_qplib(small_model(), d + b"/no/\xff.qplib"), RuntimeError,
     "could not open file {d}/no/\ufffd.qplib"),
    (lambda d: tessary.load_lp(d + b"/\xff.lp"), RuntimeError, "[{d}/\ufffd.lp]"),
    (lambda d: tessary.load_qplib(d + b"/\xff.qplib"), RuntimeError,
     "Could not open file {d}/\ufffd.qplib"),
    (load_written(tessary.load_lp, b"min\n x\nst\n x <= 1 x >= 0\nbin\nx\nend\n", b"/\xff.lp"),
     RuntimeError, "{d}/\ufffd.lp:4:9: parse error"),
    (load_written(tessary.load_qplib, BAD_NUMBER, b"/m.qplib"), RuntimeError,
     "Invalid number '\ufffd' at line 4"),
    (lambda d: save_labelled(d, tessary.save_lp), ValueError,
     'Cannot write the constraint label "caf\ufffd": the LP format does not allow it'),
]


@pytest.mark.parametrize("call,error,message", FILE_ERRORS)
def test_file_errors_that_are_not_utf8_keep_their_type(tmp_path, call, error, message):
    with pytest.raises(error) as info:
        call(os.fsencode(tmp_path))
    assert str(info.value).endswith(message.format(d=tmp_path))


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("save", [tessary.save_lp, tessary.save_qplib])
def test_write_failure_is_reported(save):
    with pytest.raises(RuntimeError, match="/dev/full"):
        save(small_model(), "/dev/full")


def test_formulation_selects_the_encoding(tmp_path):
    path = str(tmp_path / "f.lp")
    with open(path, "w") as f:
        f.write("min\n a\nst\n a + b + c + d + e <= 3\nbin\na b c d e\nend\n")
    counts = {}
    for method in [InequalityFormulation.Unary, InequalityFormulation.Binary,
                   InequalityFormulation.Default]:
        model, _ = tessary.load_lp(path, method, QuadratizationMethod.SUBSTITUTION)
        counts[method] = model.num_logical_vars
    # Five variables plus the slack of [0, 3]: three unary, two binary digits.
    assert counts[InequalityFormulation.Unary] == 8
    assert counts[InequalityFormulation.Binary] == 7
    assert counts[InequalityFormulation.Default] == 7
    model, _ = tessary.load_lp(path)
    assert model.num_logical_vars == 7


@pytest.mark.parametrize("call", [
    lambda: tessary.load_lp(None),
    lambda: tessary.load_qplib(3),
    lambda: tessary.save_lp(None, "x.lp"),
    lambda: tessary.save_qplib(small_model(), None),
    lambda: tessary.load_lp("x.lp", 8),
])
def test_argument_types(call):
    with pytest.raises(TypeError):
        call()


LOAD_DOC = """Load model from {a} {F} file.

    Args:
        path (:obj:`str`):
            * The path to the {F} file.
        inequality_formulation_method (:obj:`~tessary.InequalityFormulation`):
            * The method to use to formulate inequalities.
        quadratization_method (:obj:`~tessary.QuadratizationMethod`):
            * The method to use to lower the degree of higher order polynomials.

    Returns:
        tuple containing

        * :class:`~tessary.BinaryQuadraticModel`: The model converted from the file.
        * :obj:`dict`: The dictionary whose keys are varaible names in the file and values are indices of the variables in the model.
"""

SAVE_DOC = """Save model to {a} {F} file.

    Args:
        model (:obj:`~tessary.BinaryQuadraticModel`):
            * The model to save.
        path (:obj:`str`):
            * The path to the {F} file.
"""


@pytest.mark.parametrize("func,doc,a,F", [
    (tessary.load_lp, LOAD_DOC, "an", "LP"),
    (tessary.save_lp, SAVE_DOC, "an", "LP"),
    (tessary.load_qplib, LOAD_DOC, "a", "QPLIB"),
    (tessary.save_qplib, SAVE_DOC, "a", "QPLIB"),
])
def test_docstrings(func, doc, a, F):
    signature, _, body = func.__doc__.partition("\n\n")
    assert signature.startswith(func.__name__ + "(")
    assert body.startswith(doc.format(a=a, F=F))


@pytest.mark.parametrize("before", [10, 1_000_000])
def test_lp_parse_error_echo_is_a_bounded_window(tmp_path, capfd, before):
    # The fault (a second bound) sits `before` bytes into a very long line.
    terms = " + ".join(f"x{i}" for i in range(before // 6 + 1))[:before].rstrip(" +")
    line = f" {terms} <= 1 x" + " + y" * 250_000
    path = str(tmp_path / "long.lp")
    with open(path, "w") as f:
        f.write("min\n x0\nst\n" + line + "\nbin\nx0\nend\n")
    with pytest.raises(RuntimeError, match="parse error") as info:
        tessary.load_lp(path)
    column = int(str(info.value).split(":")[-2])
    message, echoed, caret, _ = capfd.readouterr().err.split("\n")
    assert message == str(info.value)
    assert len(echoed) <= 160 and len(caret) <= 161
    start = line.index(echoed)  # a piece of the line, with the caret under the column
    assert start + len(caret) == column


# ---- rows that their penalty cannot hold ------------------------------------------------------


@pytest.mark.parametrize("row,message", [
    (" c1: 0.000001 x + y <= 0.5\n",
     "row c1: the values of the polynomial step by 1e-06, too finely for a penalty (terms below "
     "1e-10 count as zero): scale the polynomial and its bounds by at least 32"),
    (" x + 0.000002 y = 1.000002\n",  # unnamed: its place among the rows
     "row 2: the values of the polynomial step by 2e-06, too finely for a penalty (terms below "
     "1e-10 count as zero): scale the polynomial and its bounds by at least 16"),
    (" c2: 0.01 x + 1000000 y - 1000000 z >= -0.5\n",
     "row c2: the values of the polynomial step by 0.01, too finely beside its magnitude 4e+06 "
     "for a penalty in double precision: round the coefficients and bounds to a coarser step "
     "(scaling does not help)"),
    (" c3: 1e308 x + 1e308 x + y <= 1\n",
     "row c3: coefficients and value range of the polynomial must be finite"),
])
def test_lp_rows_the_penalty_cannot_hold_are_refused_by_name(tmp_path, row, message):
    path = tmp_path / "fine.lp"
    path.write_text("Minimize\n obj: x + y\nSubject To\n c0: x + y <= 1\n" + row
                    + "Binary\n x y z\nEnd\n")
    with pytest.raises(ValueError) as caught:
        tessary.load_lp(str(path))
    assert str(caught.value) == message


def test_qplib_rows_the_penalty_cannot_hold_are_refused_by_name(tmp_path):
    lines = list(QPLIB_BASE)
    lines[10] = "1 2 0.000001"  # the row: 1e-6 x_2 <= 5e-7
    lines[16] = "1 5e-7"
    path = str(tmp_path / "fine.qplib")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    with pytest.raises(ValueError) as caught:
        tessary.load_qplib(path)
    assert str(caught.value).startswith(
        "constraint 1: the values of the polynomial step by 1e-06, too finely for a penalty")
