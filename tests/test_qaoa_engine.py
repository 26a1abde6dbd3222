"""The QAOA runner's two simulators: the module's kernel (``tessary._qaoa``),
which the runners use, against the NumPy reference layers, on random
problems with and without one-hot groups."""

import numpy as np
import pytest

import tessary
from tessary_qaoa import engine


def random_problem(rng, n, terms):
    problem = {}
    for _ in range(terms):
        degree = int(rng.integers(1, 4))
        key = tuple(sorted(rng.choice(n, size=min(degree, n), replace=False).tolist()))
        problem[key] = float(rng.normal())
    return problem


def one_hot_mask(n, groups):
    states = np.arange(1 << n)
    keep = np.ones(1 << n, dtype=bool)
    for group in groups:
        ones = sum((states >> q) & 1 for q in group)
        keep &= ones == 1
    return keep


@pytest.mark.parametrize("n, groups", [
    (1, []),
    (6, []),
    (7, [[0, 1, 2]]),
    (9, [[0, 4, 7], [2, 5]]),
    (10, [[3], [9, 1, 6, 4]]),
    (14, []),                                 # a tile and its rows: two passes
    (16, [[0, 13, 2, 15, 7], [14, 1]]),       # rings across the tile's rows
])
def test_kernel_matches_the_reference_layers(n, groups):
    rng = np.random.default_rng(n)
    problem = random_problem(rng, n, 3 * n)
    cost = engine.cost_vector(problem, n)
    for x in rng.integers(0, 1 << n, size=20).tolist():
        spins = [1 - 2 * ((x >> i) & 1) for i in range(n)]
        assert cost[x] == pytest.approx(sum(c * np.prod([spins[i] for i in key])
                                            for key, c in problem.items()), abs=1e-12)

    start = engine._initial_state(n, groups)
    reference = engine._Reference(n, groups, cost, start)
    native = engine._Native(n, groups, cost, start)
    before = start.copy()
    angles = rng.uniform(-1.5, 1.5, size=6)
    expected = reference.evolve(angles)
    state = native.evolve(angles).copy()
    np.testing.assert_allclose(state, expected, rtol=0, atol=1e-12)
    assert native.expectation(angles) == pytest.approx(reference.expectation(angles), abs=1e-12)
    np.testing.assert_array_equal(start, before)

    # the distribution the samples are drawn from, and the one-hot subspace
    probabilities = np.abs(state) ** 2
    np.testing.assert_allclose(probabilities, np.abs(expected) ** 2, rtol=0, atol=1e-12)
    assert probabilities.sum() == pytest.approx(1.0, abs=1e-12)
    assert probabilities[~one_hot_mask(n, groups)].sum() < 1e-24


def test_runner_uses_the_kernel_and_the_reference_still_runs(monkeypatch):
    problem, groups = {(0,): -0.5, (1,): -1.0, (3,): 1.0, (2, 3): 0.25}, [[0, 1, 2]]
    assert type(engine._simulator(4, groups, engine.cost_vector(problem, 4),
                                  engine._initial_state(4, groups))) is engine._Native
    monkeypatch.setattr(engine, "_kernel", None)
    samples, timing = engine.run(problem, groups, reps=2, shots=300, optimizer="COBYLA", seed=3)
    assert sum(count for _, count in samples) == 300
    assert all(sorted(spins[:3]) == [-1, 1, 1] for spins, _ in samples)
    assert timing["tune_running_time"] > 0


def read_only(array):
    array.flags.writeable = False
    return array


@pytest.mark.parametrize("start, state, cost, rotations, error, match", [
    (np.zeros(4), np.zeros(4, complex), np.zeros(4), [], TypeError, "start must be"),
    (np.zeros(4, complex), np.zeros(8, complex)[::2], np.zeros(4), [], TypeError, "state must be"),
    (np.zeros(4, complex), np.zeros(4, complex), np.zeros(4, np.float32), [], TypeError,
     "cost must be"),
    (np.zeros(4, complex), read_only(np.zeros(4, complex)), np.zeros(4), [], ValueError,
     "read-only"),
    (np.zeros(3, complex), np.zeros(3, complex), np.zeros(3), [], ValueError, "power of two"),
    (np.zeros(4, complex), np.zeros(8, complex), np.zeros(4), [], ValueError, "same length"),
    (np.zeros(4, complex), np.zeros(4, complex), np.zeros(4), [(0, 2)], ValueError, "outside"),
    (np.zeros(4, complex), np.zeros(4, complex), np.zeros(4), [(-1, -1)], ValueError, "outside"),
    (np.zeros(4, complex), np.zeros(4, complex), np.zeros(4), [(0,)], ValueError, "pair"),
])
def test_kernel_refuses_arrays_it_cannot_use(start, state, cost, rotations, error, match):
    with pytest.raises(error, match=match):
        tessary._qaoa.evolve(start, state, cost, [0.1], [0.2], rotations)



def ising(seed, n, factor):
    """Fields and half the couplings drawn from N(0, 1), times ``factor``."""
    rng = np.random.default_rng(seed)
    problem = {(i,): float(rng.normal()) for i in range(n)}
    for i in range(n):
        for j in range(i + 1, n):
            if rng.random() < 0.5:
                problem[(i, j)] = float(rng.normal())
    return {key: factor * value for key, value in problem.items()}


@pytest.mark.parametrize("seed, factor, groups", [
    (1, 1.0, []),
    (5, 1000.0, []),                  # large coefficients: gamma starts small enough
    (4, 1e-3, [[0, 1, 2], [3, 4]]),   # small ones, and XY rings beside the X mixer
])
def test_tuned_state_holds_the_minimum(seed, factor, groups):
    # The ramp the tuning starts from must lead to the cost's minimum, not its
    # maximum: on these problems the tuned state puts at least 0.1 on the
    # optimum (uniform: 1/256), where a ramp towards the maximum leaves a few
    # hundredths at best.
    n, reps = 8, 10
    cost = engine.cost_vector(ising(seed, n, factor), n)
    start = engine._initial_state(n, groups)
    simulator = engine._simulator(n, groups, cost, start)
    angles = engine.tune(simulator.expectation, cost, start, n, reps=reps, optimizer="COBYLA")
    allowed = np.where(one_hot_mask(n, groups), cost, np.inf)
    optimal = allowed == allowed.min()
    assert (np.abs(simulator.evolve(angles)) ** 2)[optimal].sum() >= 0.1
    initial = engine.initial_angles(reps, engine.cost_scale(cost, start, n))
    assert simulator.expectation(angles) < simulator.expectation(initial)
