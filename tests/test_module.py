import importlib
import signal
import subprocess
import sys

import pytest

import tessary


def test_version():
    assert tessary.__version__ == "0.11.1"


@pytest.mark.parametrize(
    "path",
    ["tessary.constraint", "tessary.client", "tessary.client.ocean"],
)
def test_submodules(path):
    parent, _, name = path.rpartition(".")
    module = getattr(importlib.import_module(parent), name)
    assert module.__name__ == path
    assert sys.modules.get(path, module) is module


def test_import_leaves_interpreter_state_alone():
    # Importing into a running interpreter must not start another one nor
    # touch the argument list, the module path or the signal handlers.
    code = (
        "import sys, signal\n"
        "argv, path = list(sys.argv), list(sys.path)\n"
        "handler = signal.getsignal(signal.SIGINT)\n"
        "import tessary\n"
        "assert sys.argv == argv, sys.argv\n"
        "assert sys.path == path\n"
        "assert signal.getsignal(signal.SIGINT) is handler\n"
        "print('ok')\n"
    )
    out = subprocess.run(
        [sys.executable, "-c", code, "first", "second"], capture_output=True, text=True
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def test_signatures_name_python_classes():
    # Every class exists before any member is bound, so no signature of the
    # polynomial, constraint, model and matrix classes shows a native type.
    families = ("Poly", "Constraint", "ConstraintTerm", "ConstraintTermRef", "Constraints",
                "QuadraticModel", "Matrix")
    names = [p + f for p in ("Binary", "BinaryInt", "Ising", "IsingInt") for f in families]
    leaks = []
    for name in names:
        cls = getattr(tessary, name)
        for attr, member in vars(cls).items():
            doc = getattr(member, "__doc__", None) or ""
            if "libsorn::" in doc:
                leaks.append(f"{name}.{attr}")
    assert not leaks
    assert tessary.BinaryPoly.to_Ising.__doc__.startswith(
        "to_Ising(self: tessary.BinaryPoly, ascending: bool = True) -> tessary.IsingPoly")


def incompatible_call_message(function, *args):
    with pytest.raises(TypeError, match="incompatible function arguments") as error:
        function(*args)
    return str(error.value)


def test_calls_that_match_no_overload_name_python_classes():
    # The clients' solve has no signature lines in its docstring, but the
    # error of a call that matches no overload lists every overload; what
    # they take and return is named as Python knows it.
    import tessary.client as tc

    clients = [cls for cls in vars(tc).values() if isinstance(cls, type) and "solve" in vars(cls)]
    assert {tc.ToshibaSQBM2Client, tc.FujitsuDA4SolverClient, tc.HitachiClient} <= set(clients)
    for cls in clients:
        message = incompatible_call_message(cls.solve, None, "x")
        assert "libsorn" not in message, cls.__name__
        assert f") -> {cls.__module__}.{cls.__name__}Result\n" in message, cls.__name__
    for cls in (tessary.SolverResult, tessary.LogicalResultInt):
        message = incompatible_call_message(cls.__getitem__, None, "x")
        assert "libsorn" not in message and "Solution" in message
    assert "libsorn" not in incompatible_call_message(tessary.Solver.solve, None, "x")


def test_result_iterators_refuse_other_objects():
    # Iterating a result keeps the result alive; an object of another class
    # is refused before that, as every call that matches no overload is.
    import tessary.client as tc
    import tessary.client.ocean as ocean

    results = [cls for module in (tessary, tc, ocean) for cls in vars(module).values()
               if isinstance(cls, type) and "__iter__" in vars(cls) and "Result" in cls.__name__]
    assert {tessary.SolverResult, tessary.LogicalResultInt, tc.ABSClientResult} <= set(results)
    code = "\n".join(
        ["import tessary, tessary.client, tessary.client.ocean"]
        + [f"try:\n    {cls.__module__}.{cls.__name__}.__iter__(object())\n"
           f"except TypeError:\n    pass\nelse:\n    raise SystemExit('{cls.__name__}')"
           for cls in results]
        + ["print('ok')"])
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0 and out.stdout.strip() == "ok", (out.returncode, out.stderr)
