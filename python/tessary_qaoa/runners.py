"""The runner objects of the QAOA clients.

``run(problem, second, *, parameters, group_list, init_ones)`` takes the Ising
problem as a dict from index tuples to coefficients (the constant left out),
the one-hot groups as lists of variable indices, and returns
``[samples, timing]``: ``samples`` a list of ``[spins, count]`` with one spin
(+1 or -1) per variable ``0 .. n-1``, ``timing`` a dict of seconds.
"""

from __future__ import annotations

from . import engine


class _Runner:
    _machine = "running"  # the name part of the simulator's timing keys

    def __init__(self):
        self.reps = 10
        self.shots = 1024
        self.optimizer = "COBYLA"
        self.seed = None

    def run(self, problem, second=None, *, parameters=None, group_list=None, init_ones=None):
        if init_ones is not None:
            raise ValueError("init_ones is not supported by this runner")
        samples, timing = engine.run(dict(problem), list(group_list or []), reps=self.reps,
                                     shots=self.shots, optimizer=self.optimizer, seed=self.seed)
        named = {key.replace("running", self._machine): value for key, value in timing.items()}
        return [samples, named]


class QulacsRunner(_Runner):
    """The state-vector simulator standing in for Qulacs."""

    _machine = "qulacs_running"


_LOCAL_ONLY = "QiskitRunner runs on the local simulator only: "

# Simulation methods that name what this runner does anyway: "automatic" is
# the method an unset backend stands for, and the local simulation is a state
# vector. Any other method or machine name would be a promise it cannot keep.
_METHODS = ("automatic", "statevector")


class QiskitRunner(_Runner):
    """The state-vector simulator standing in for Qiskit's local simulator.

    It simulates on the CPU and has no named backends: a token, a ``device``
    other than "CPU" and a ``backend_name`` other than a simulation method it
    performs are refused rather than silently simulated here.
    """

    _machine = "machine_running"

    def __init__(self, token=None):
        if token is not None:
            raise ValueError(_LOCAL_ONLY + "remote backends, and so tokens, are not available")
        super().__init__()
        self.device = "CPU"
        self.backend_name = None

    def run(self, problem, second=None, *, parameters=None, group_list=None, init_ones=None):
        # Checked here, before any work, since the client assigns both
        # attributes just before each run. An empty name is no choice.
        if self.device != "CPU":
            raise ValueError(_LOCAL_ONLY + f'device "{self.device}" is not available; '
                             'it simulates locally on the CPU (device "CPU")')
        if self.backend_name not in (None, "") + _METHODS:
            raise ValueError(_LOCAL_ONLY + f'backend "{self.backend_name}" is not available; '
                             'it simulates locally on the CPU (backend "automatic" or '
                             '"statevector", or leave backend unset)')
        return super().run(problem, second, parameters=parameters, group_list=group_list,
                           init_ones=init_ones)
