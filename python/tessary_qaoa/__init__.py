"""The QAOA runners that tessary's QiskitClient and QulacsClient drive.

Both runners share one small engine (:mod:`tessary_qaoa.engine`): an exact
state-vector simulation in NumPy, with the classical angle tuning done by
``scipy.optimize.minimize``. Problems of up to 20 qubits run locally.
"""

__version__ = "0.11.1"

from . import runners  # noqa: E402,F401
