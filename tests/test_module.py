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
