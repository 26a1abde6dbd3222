"""One QAOA engine on a NumPy state vector.

Qubit ``i`` is bit ``i`` of a basis-state index; a measured bit ``b`` is the
spin ``1 - 2 b`` (bit 1 is spin -1). The cost layer applies the Ising
problem's value as a phase; the mixer is the transverse-field X mixer on the
free qubits and, for each one-hot group, an XY ring mixer that exchanges
amplitude between neighbouring qubits of the ring. Groups start in their W
state (the uniform superposition of the one-hot states), and the XY mixer
keeps every group one-hot, so the sampled states keep them too.

Two simulators run the same layers: `_Native`, the module's own kernel
(``tessary._qaoa``, threads over cache-sized tiles), which the runners use,
and `_Reference`, in NumPy alone, against which the kernel is tested. Both
apply every mixer rotation in place to the two halves it exchanges; neither
gathers the state through an index table.
"""

from __future__ import annotations

import time

import numpy as np
from scipy.optimize import minimize

try:
    from tessary import _qaoa as _kernel
except ImportError:  # the package without its module: the NumPy layers alone
    _kernel = None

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
    bits = [((states >> i) & 1).astype(np.uint8) for i in range(n)]
    cost = np.zeros(1 << n, dtype=np.float64)
    for key, coefficient in problem.items():
        # A term is -coefficient where an odd number of its spins are -1.
        odd = np.zeros(1 << n, dtype=np.uint8)
        for index in key:
            odd ^= bits[int(index)]
        value = float(coefficient)
        cost += np.where(odd.view(bool), -value, value)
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


def _rotations(n: int, groups: list) -> list:
    """The mixer as rotations, in order: ``(q, q)`` is X on the free qubit
    ``q``; ``(a, b)`` exchanges amplitude between qubits ``a`` and ``b`` of a
    group's ring."""
    in_group = {i for group in groups for i in group}
    rotations = [(i, i) for i in range(n) if i not in in_group]
    for group in groups:
        m = len(group)
        if m == 2:
            rotations.append((group[0], group[1]))
        elif m > 2:
            rotations.extend((group[k], group[(k + 1) % m]) for k in range(m))
    return rotations


def _halves(state: np.ndarray, n: int, a: int, b: int):
    """The two strided halves of ``state`` that the rotation (a, b) pairs up,
    as views: for X on qubit a the states without and with bit a; for an
    exchange the states holding only bit a and those holding only bit b."""
    if a == b:
        axes = state.reshape(1 << (n - 1 - a), 2, 1 << a)
        return axes[:, 0, :], axes[:, 1, :]
    low, high = min(a, b), max(a, b)
    axes = state.reshape(1 << (n - 1 - high), 2, 1 << (high - 1 - low), 2, 1 << low)
    return axes[:, 0, :, 1, :], axes[:, 1, :, 0, :]


class _Reference:
    """The layers in NumPy: the phase exp(-i gamma cost) as one vector
    operation, then every rotation as a butterfly over its two halves."""

    def __init__(self, n: int, groups: list, cost: np.ndarray, start: np.ndarray):
        self.n, self.cost, self.start = n, cost, start
        self.rotations = _rotations(n, groups)

    def evolve(self, angles) -> np.ndarray:
        reps = len(angles) // 2
        state = self.start
        for layer in range(reps):
            gamma, beta = angles[layer], angles[reps + layer]
            state = np.exp(-1j * gamma * self.cost) * state
            c, s = np.cos(beta), -1j * np.sin(beta)
            for a, b in self.rotations:
                u, v = _halves(state, self.n, a, b)
                old = u.copy()
                u *= c
                u += s * v
                v *= c
                v += s * old
        return state

    def expectation(self, angles) -> float:
        return float(np.dot(np.abs(self.evolve(angles)) ** 2, self.cost))


class _Native:
    """The same layers in the module's kernel, into one state array that
    every call reuses."""

    def __init__(self, n: int, groups: list, cost: np.ndarray, start: np.ndarray):
        self.cost, self.start = cost, start
        self.rotations = _rotations(n, groups)
        self.state = np.empty_like(start)

    def _run(self, angles) -> float:
        angles = np.asarray(angles, dtype=np.float64)
        reps = len(angles) // 2
        return _kernel.evolve(self.start, self.state, self.cost, angles[:reps].tolist(),
                              angles[reps:2 * reps].tolist(), self.rotations)

    def evolve(self, angles) -> np.ndarray:
        self._run(angles)
        return self.state

    def expectation(self, angles) -> float:
        return self._run(angles)


def _simulator(n: int, groups: list, cost: np.ndarray, start: np.ndarray):
    return (_Native if _kernel is not None else _Reference)(n, groups, cost, start)


# The angles the tuning starts from follow a slow anneal from the start state
# to the cost's minimum, taken in ``reps`` steps: the cost's share grows
# linearly while the mixer's shrinks. The start state is the mixer's highest
# eigenstate (|+> for X, the W state for an XY ring), so the anneal that ends
# in the cost's *lowest* state runs the mixer backwards: with the phase
# exp(-i gamma cost) and the rotations exp(-i beta mixer), gamma > 0 and
# beta < 0. ``RAMP`` is the step of the anneal, gamma in units of the cost's
# scale (`cost_scale`).
RAMP = 0.75


def cost_scale(cost: np.ndarray, start: np.ndarray, n: int) -> float:
    """The cost's spread over the start state per square root of the qubit
    count: about one qubit's share of the energy, whatever the unit of
    the coefficients. 1.0 for a constant cost."""
    weights = np.abs(start) ** 2
    mean = float(np.dot(weights, cost))
    spread = float(np.sqrt(np.dot(weights, (cost - mean) ** 2)))
    scale = spread / np.sqrt(max(n, 1))
    return scale if np.isfinite(scale) and scale > 0 else 1.0


def initial_angles(reps: int, scale: float = 1.0) -> np.ndarray:
    """The gammas, then the betas, of the anneal the tuning starts from."""
    steps = (np.arange(reps) + 0.5) / reps
    return np.concatenate([RAMP * steps / scale, -RAMP * (1 - steps)])


def tune(expectation, cost: np.ndarray, start: np.ndarray, n: int, *, reps: int,
         optimizer: str, maxiter: int = 200) -> np.ndarray:
    """Minimises ``expectation(angles)`` from `initial_angles` and returns the
    tuned angles. The optimiser sees gamma times the cost's scale, so that
    its steps mean the same on every problem."""
    scale = cost_scale(cost, start, n)
    unit = np.concatenate([np.full(reps, 1.0 / scale), np.ones(reps)])
    tuned = minimize(lambda x: expectation(x * unit), initial_angles(reps), method=optimizer,
                     options={"maxiter": maxiter})
    return np.asarray(tuned.x, dtype=np.float64) * unit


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
    simulator = _simulator(n, groups, cost, start)
    simulated = [0.0]

    def expectation(angles):
        t = time.perf_counter()
        value = simulator.expectation(angles)
        simulated[0] += time.perf_counter() - t
        return value

    angles = tune(expectation, cost, start, n, reps=reps, optimizer=optimizer, maxiter=maxiter)
    tune_total = time.perf_counter() - started

    measured = time.perf_counter()
    state = simulator.evolve(angles)
    probabilities = np.abs(state) ** 2
    probabilities /= probabilities.sum()
    counts = np.random.default_rng(seed).multinomial(shots, probabilities)
    measure_running = time.perf_counter() - measured
    seen = np.nonzero(counts)[0]
    order = seen[np.argsort(-counts[seen], kind="stable")]
    spins = (1 - 2 * ((order[:, None] >> np.arange(n)) & 1)).tolist()
    samples = [[values, count] for values, count in zip(spins, counts[order].tolist())]
    measure_total = time.perf_counter() - measured
    timing = {
        "tune_total_time": tune_total,
        "tune_running_time": simulated[0],
        "tune_classical_opt_time": max(tune_total - simulated[0], 0.0),
        "measure_total_time": measure_total,
        "measure_running_time": measure_running,
    }
    return samples, timing
