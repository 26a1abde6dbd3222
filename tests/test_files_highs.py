"""Interoperability of the LP files with HiGHS on small binary problems."""

import itertools
import functools
import operator
import random

import numpy as np
import pytest

import tessary
from tessary import BinaryPoly, BinaryQuadraticModel
from tessary.constraint import clamp, equal_to, greater_equal, less_equal

highspy = pytest.importorskip("highspy")


def var(i):
    return BinaryPoly({(i,): 1.0})


def highs_read(path):
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    status = h.readModel(path)
    assert status != highspy.HighsStatus.kError
    return h


def brute_force(objective, rows, n):
    best = None
    for x in itertools.product((0, 1), repeat=n):
        if all(test(sum(c * x[i] for i, c in row.items())) for row, test in rows):
            value = sum(c * x[i] for i, c in objective.items())
            best = value if best is None else min(best, value)
    return best


@pytest.mark.parametrize("seed", range(6))
def test_highs_reads_save_lp_and_finds_the_same_optimum(tmp_path, seed):
    rng = random.Random(seed)
    n = 7
    objective = {i: float(rng.randint(-9, 9)) for i in range(n)}
    rows = []
    constraints = []
    for k in range(3):
        row = {i: float(rng.randint(1, 4)) for i in rng.sample(range(n), 4)}
        left = BinaryPoly({(i,): c for i, c in row.items()})
        total = sum(row.values())
        kind = k % 3
        if kind == 0:
            bound = total // 2
            constraints.append(less_equal(left, bound, label=f"c{k}"))
            rows.append((row, lambda v, b=bound: v <= b))
        elif kind == 1:
            bound = 2
            constraints.append(greater_equal(left, bound))
            rows.append((row, lambda v, b=bound: v >= b))
        else:
            bound = min(row.values())
            constraints.append(equal_to(left, bound, label=f"e{k}"))
            rows.append((row, lambda v, b=bound: v == b))
    model = BinaryQuadraticModel(BinaryPoly({(i,): c for i, c in objective.items()}),
                                 functools.reduce(operator.add, constraints))
    path = str(tmp_path / "m.lp")
    tessary.save_lp(model, path)

    h = highs_read(path)
    h.run()
    expected = brute_force(objective, rows, n)
    if expected is None:
        assert h.getModelStatus() == highspy.HighsModelStatus.kInfeasible
    else:
        assert h.getModelStatus() == highspy.HighsModelStatus.kOptimal
        assert h.getInfo().objective_function_value == pytest.approx(expected)


@pytest.mark.parametrize("seed", range(4))
def test_highs_reads_the_two_rows_of_a_clamp_and_finds_the_same_optimum(tmp_path, seed):
    rng = random.Random(seed)
    n = 6
    objective = {i: float(rng.randint(-9, 9)) for i in range(n)}
    row = {i: float(rng.randint(1, 4)) for i in rng.sample(range(n), 4)}
    lower, upper = sorted(rng.sample(range(1, int(sum(row.values()))), 2))
    left = BinaryPoly({(i,): c for i, c in row.items()})
    model = BinaryQuadraticModel(BinaryPoly({(i,): c for i, c in objective.items()}),
                                 clamp(left, lower + rng.choice([0, 0.5]), upper, label="c"))
    path = str(tmp_path / "m.lp")
    tessary.save_lp(model, path)
    h = highs_read(path)
    assert h.getLp().num_row_ == 2
    h.run()
    c = model.input_constraints[0][0]
    values = [sum(objective[i] * x[i] for i in range(n))
              for x in itertools.product((0, 1), repeat=n) if c.is_satisfied(list(x))]
    if not values:
        assert h.getModelStatus() == highspy.HighsModelStatus.kInfeasible
    else:
        assert h.getModelStatus() == highspy.HighsModelStatus.kOptimal
        assert h.getInfo().objective_function_value == pytest.approx(min(values))


def test_highs_reads_the_quadratic_objective(tmp_path):
    p = BinaryPoly({(0,): 2.0, (0, 1): 3.0, (1, 2): -1.5, (): 4.0})
    path = str(tmp_path / "q.lp")
    tessary.save_lp(BinaryQuadraticModel(p), path)
    h = highs_read(path)
    lp = h.getLp()
    assert lp.num_col_ == 3
    assert list(lp.col_cost_) == [2.0, 0.0, 0.0]
    assert lp.offset_ == 4.0
    hessian = h.getModel().hessian_
    # HiGHS keeps the lower triangle of Q with x'Qx / 2: each product once.
    entries = {}
    for col in range(hessian.dim_):
        for k in range(hessian.start_[col], hessian.start_[col + 1]):
            entries[(col, hessian.index_[k])] = hessian.value_[k]
    assert {tuple(sorted(k)): v for k, v in entries.items() if v} == {(0, 1): 3.0, (1, 2): -1.5}


def highs_model(seed, n=5):
    """A HiGHS model of binary variables: rows of every kind with integer and
    two-decimal coefficients; a quadratic objective to minimise, a linear one
    to maximise, or none."""
    rng = random.Random(seed)
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    x = [h.addVariable(lb=0, ub=1, type=highspy.HighsVarType.kInteger, name=f"x{i}")
         for i in range(n)]
    for k in range(5):
        cols = rng.sample(range(n), 3)
        coefs = ([float(rng.choice([-3, -2, -1, 1, 2, 3])) for _ in cols] if k % 2 == 0
                 else [round(rng.uniform(-3, 3), 2) or 0.5 for _ in cols])
        expr = sum(c * x[i] for c, i in zip(coefs, cols))
        activities = sorted(sum(c * b for c, b in zip(coefs, bits))
                            for bits in itertools.product((0, 1), repeat=3))
        lo, hi = activities[1], activities[-2]
        if k == 0:
            h.addConstr(expr <= lo + 0.5)
        elif k == 1:
            h.addConstr(expr >= round(lo + 0.4 * (hi - lo), 2))
        elif k == 2:
            h.addConstr(expr == activities[3])
        else:
            h.addConstr(lo <= expr <= round((lo + hi) / 2, 2))
    objective = sum(rng.randint(-9, 9) * v for v in x) + 4
    if seed % 3 == 2:
        pass  # no objective: HiGHS writes an empty one
    elif seed % 2:
        h.maximize(objective)
    else:
        h.minimize(objective)
        hessian = highspy.HighsHessian()
        hessian.dim_ = n
        hessian.format_ = highspy.HessianFormat.kTriangular
        entries = [(0, 0, 2.0), (1, 0, 3.0), (2, 1, -1.5), (4, 3, 5.0)]
        hessian.start_ = np.array([sum(1 for _, c, _ in entries if c < j) for j in range(n + 1)],
                                  dtype=np.int32)
        hessian.index_ = np.array([r for r, _, _ in entries], dtype=np.int32)
        hessian.value_ = np.array([v for _, _, v in entries])
        assert h.passHessian(hessian) == highspy.HighsStatus.kOk
    return h


def highs_values(h, bits):
    """The objective (to be minimised) and whether every row holds at bits."""
    lp = h.getLp()
    x = np.array(bits, dtype=float)
    value = float(np.dot(lp.col_cost_, x)) + lp.offset_
    hessian = h.getModel().hessian_
    for col in range(hessian.dim_):
        for k in range(hessian.start_[col], hessian.start_[col + 1]):
            row = hessian.index_[k]
            value += hessian.value_[k] * x[row] * x[col] * (0.5 if row == col else 1.0)
    if lp.sense_ == highspy.ObjSense.kMaximize:
        value = -value
    a = lp.a_matrix_
    activity = np.zeros(lp.num_row_)
    for col in range(lp.num_col_):
        for k in range(a.start_[col], a.start_[col + 1]):
            activity[a.index_[k]] += a.value_[k] * x[col]
    feasible = all(lo - 1e-9 <= v <= hi + 1e-9
                   for v, lo, hi in zip(activity, lp.row_lower_, lp.row_upper_))
    return value, feasible


@pytest.mark.parametrize("seed", range(6))
def test_lp_written_by_highs_loads_and_agrees_at_every_assignment(tmp_path, seed):
    h = highs_model(seed)
    path = str(tmp_path / "h.lp")
    h.writeModel(path)
    model, names = tessary.load_lp(path)
    constraints = [t[0] for t in model.input_constraints]
    n = h.getLp().num_col_
    for bits in itertools.product((0, 1), repeat=n):
        value, feasible = highs_values(h, bits)
        values = {j: bits[int(name[1:])] for name, j in names.items()}
        assert model.input_poly.decode(values) == pytest.approx(value, abs=1e-9), bits
        assert all(c.is_satisfied(values) for c in constraints) == feasible, bits


@pytest.mark.parametrize("never", [
    lambda: clamp(3 * var(0), 1, 2, label="c"),
    lambda: clamp(2 * var(0) + 2 * var(1), 1, 1.5),
])
def test_highs_finds_a_constraint_that_never_holds_infeasible(tmp_path, never):
    model = BinaryQuadraticModel(var(0) - var(1), less_equal(var(0) + var(1), 1) + never())
    path = str(tmp_path / "never.lp")
    tessary.save_lp(model, path)
    h = highs_read(path)
    h.run()
    assert h.getModelStatus() == highspy.HighsModelStatus.kInfeasible


@pytest.mark.parametrize("seed", range(6))
def test_highs_files_with_a_row_no_assignment_meets_load(tmp_path, seed):
    # A row whose bound lies within the reach of its left side but between
    # two of its values (2 x + 2 y = 1, 0.25 x + 0.5 y = 0.6): HiGHS reads
    # it and finds the model infeasible; the loaded row holds nowhere.
    rng = random.Random(seed)
    h = highs_model(seed)
    x = h.getVariables()
    cols = rng.sample(range(len(x)), 2)
    step = rng.choice([2.0, 0.25, 3.0])
    coefs = [step, rng.choice([1, 2]) * step]
    value = step * rng.randint(0, 2) + step / rng.choice([2, 4])
    if value > sum(coefs):
        value -= step
    h.addConstr(sum(c * x[i] for c, i in zip(coefs, cols)) == value)
    path = str(tmp_path / "h.lp")
    h.writeModel(path)
    model, names = tessary.load_lp(path)
    constraints = [t[0] for t in model.input_constraints]
    for bits in itertools.product((0, 1), repeat=len(x)):
        values = {j: bits[int(name[1:])] for name, j in names.items()}
        assert not constraints[-1].is_satisfied(values), bits
        assert model.input_poly.decode(values) == pytest.approx(highs_values(h, bits)[0], abs=1e-9)
    if h.getModel().hessian_.dim_ == 0:  # HiGHS solves no quadratic integer problem
        h.run()
        assert h.getModelStatus() == highspy.HighsModelStatus.kInfeasible
