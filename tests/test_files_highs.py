"""Interoperability of the LP files with HiGHS on small binary problems."""

import itertools
import functools
import operator
import random

import pytest

import tessary
from tessary import BinaryPoly, BinaryQuadraticModel
from tessary.constraint import equal_to, greater_equal, less_equal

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


def test_lp_written_by_highs_fails_at_the_unsupported_construct(tmp_path, capfd):
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    x = [h.addVariable(lb=0, ub=1, type=highspy.HighsVarType.kInteger, name=f"x{i}")
         for i in range(3)]
    h.addConstr(x[0] + 2 * x[1] + x[2] <= 2, name="c1")
    h.minimize(-x[0] - 2 * x[1] + 3 * x[2])
    path = str(tmp_path / "h.lp")
    h.writeModel(path)
    # HiGHS writes signed coefficients such as "-1 x0"; the grammar needs a
    # blank between a sign and its number, so the parse stops after the label.
    with pytest.raises(RuntimeError) as info:
        tessary.load_lp(path)
    assert str(info.value) == f"{path}:3:7: parse error"
    err = capfd.readouterr().err.splitlines()
    assert err[0] == str(info.value)
    assert err[1].startswith(" obj: -1 x0")
    assert err[2] == "      ^"
