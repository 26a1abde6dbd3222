"""One QAOA engine on a NumPy state vector.

Qubit ``i`` is bit ``i`` of a basis-state index; a measured bit ``b`` is the
spin ``1 - 2 b`` (bit 1 is spin -1). The cost layer applies the Ising
problem's value as a phase; the mixer is the transverse-field X mixer on the
free qubits and, for each one-hot group, an XY ring mixer that exchanges
amplitude between neighbouring qubits of the ring. Groups start in their W
state (the uniform superposition of the one-hot states), and the XY mixer
keeps every group one-hot, so the sampled states keep them too.
"""

from __future__ import annotations

import time

import numpy as np
from scipy.optimize import minimize

MAX_QUBITS = 20


def _qubit_count(problem: dict, groups: list) -> int:
    highest = -1
    for key in problem:
        for index in key:
            highest = max(highest, int(index))
    for group in groups:
        for index in group:
            highest = max(highest, int(index))
    return highest + 1


def _check_groups(groups: list, n: int) -> list:
    seen = set()
    checked = []
    for group in groups:
        members = [int(i) for i in group]
        if not members:
            raise ValueError("a one-hot group must hold at least one variable")
        if len(set(members)) != len(members) or seen.intersection(members):
            raise ValueError("one-hot groups must not share variables")
        seen.update(members)
        checked.append(members)
    return checked


def cost_vector(problem: dict, n: int) -> np.ndarray:
    """The Ising value of every basis state (the constant term excluded)."""
    states = np.arange(1 << n, dtype=np.int64)
    spins = [1 - 2 * ((states >> i) & 1) for i in range(n)]
    cost = np.zeros(1 << n, dtype=np.float64)
    for key, coefficient in problem.items():
        term = np.full(1 << n, float(coefficient))
        for index in key:
            term = term * spins[int(index)]
        cost += term
    return cost


def _initial_state(n: int, groups: list) -> np.ndarray:
    """|+> on the free qubits, the W state on every group."""
    in_group = {i for group in groups for i in group}
    state = np.ones(1, dtype=np.complex128)
    # Built qubit by qubit from the highest, so that qubit i is bit i.
    factors = []
    for group in groups:
        w = np.zeros(1 << len(group), dtype=np.complex128)
        for k in range(len(group)):
            w[1 << k] = 1.0
        factors.append((group, w / np.sqrt(len(group))))
    amplitude = np.ones(1 << n, dtype=np.complex128)
    states = np.arange(1 << n, dtype=np.int64)
    free = [i for i in range(n) if i not in in_group]
    amplitude *= (1 / np.sqrt(2)) ** len(free)
    for group, w in factors:
        local = np.zeros(1 << n, dtype=np.int64)
        for k, qubit in enumerate(group):
            local |= ((states >> qubit) & 1) << k
        amplitude *= w[local]
    del state
    return amplitude


class _Mixer:
    """Precomputed index maps of the mixer layer."""

    def __init__(self, n: int, groups: list):
        states = np.arange(1 << n, dtype=np.int64)
        in_group = {i for group in groups for i in group}
        self.flips = [states ^ (1 << i) for i in range(n) if i not in in_group]
        self.pairs = []
        for group in groups:
            m = len(group)
            ring = [(group[k], group[(k + 1) % m]) for k in range(m)] if m > 2 else (
                [(group[0], group[1])] if m == 2 else [])
            for a, b in ring:
                bit_a, bit_b = (states >> a) & 1, (states >> b) & 1
                # states holding exactly one of the two: swap partners
                mask = bit_a != bit_b
                self.pairs.append((np.nonzero(mask)[0],
                                   (states ^ (1 << a) ^ (1 << b))[mask]))

    def apply(self, state: np.ndarray, beta: float) -> np.ndarray:
        c, s = np.cos(beta), -1j * np.sin(beta)
        for flipped in self.flips:
            state = c * state + s * state[flipped]
        for where, partner in self.pairs:
            new = state.copy()
            new[where] = c * state[where] + s * state[partner]
            state = new
        return state


def _evolve(angles: np.ndarray, start: np.ndarray, cost: np.ndarray, mixer: _Mixer, reps: int):
    state = start
    for layer in range(reps):
        gamma, beta = angles[layer], angles[reps + layer]
        state = np.exp(-1j * gamma * cost) * state
        state = mixer.apply(state, beta)
    return state


def run(problem: dict, groups: list, *, reps: int, shots: int, optimizer: str, seed=None,
        maxiter: int = 200):
    """Tunes the angles, samples the final state and returns
    ``[[spins, count], ...]`` (most frequent first) and the timing dict."""
    reps, shots = int(reps), int(shots)
    if reps < 1:
        raise ValueError("reps must be > 0")
    if shots < 1:
        raise ValueError("shots must be > 0")
    n = _qubit_count(problem, groups)
    if n > MAX_QUBITS:
        raise ValueError(f"the problem needs {n} qubits; this simulator runs at most "
                         f"{MAX_QUBITS}")
    groups = _check_groups(groups, n)
    started = time.perf_counter()
    cost = cost_vector(problem, n)
    start = _initial_state(n, groups)
    mixer = _Mixer(n, groups)
    simulated = [0.0]

    def expectation(angles):
        t = time.perf_counter()
        state = _evolve(angles, start, cost, mixer, reps)
        value = float(np.dot(np.abs(state) ** 2, cost))
        simulated[0] += time.perf_counter() - t
        return value

    initial = np.concatenate([np.linspace(0.1, 0.8, reps), np.linspace(0.8, 0.1, reps)])
    tuned = minimize(expectation, initial, method=optimizer, options={"maxiter": maxiter})
    tune_total = time.perf_counter() - started

    measured = time.perf_counter()
    state = _evolve(np.asarray(tuned.x, dtype=np.float64), start, cost, mixer, reps)
    probabilities = np.abs(state) ** 2
    probabilities /= probabilities.sum()
    counts = np.random.default_rng(seed).multinomial(shots, probabilities)
    measure_running = time.perf_counter() - measured
    seen = np.nonzero(counts)[0]
    order = seen[np.argsort(-counts[seen], kind="stable")]
    samples = [[[1 - 2 * ((int(x) >> i) & 1) for i in range(n)], int(counts[x])]
               for x in order]
    measure_total = time.perf_counter() - measured
    timing = {
        "tune_total_time": tune_total,
        "tune_running_time": simulated[0],
        "tune_classical_opt_time": max(tune_total - simulated[0], 0.0),
        "measure_total_time": measure_total,
        "measure_running_time": measure_running,
    }
    return samples, timing
