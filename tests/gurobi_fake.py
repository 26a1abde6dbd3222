"""The fake optimiser library of tests/fake_gurobi.c: building it, scripting
its answers and reading its call log."""

import json
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

SOURCE = Path(__file__).with_name("fake_gurobi.c")


def build_fake(directory, name="libgurobi_fake.so", *defines):
    """Compiles the fake with the system C compiler into `directory`."""
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the fake Gurobi library")
    target = Path(directory) / name
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", *defines, "-o", str(target), str(SOURCE),
                    "-lpthread"], check=True)
    return str(target)


@pytest.fixture(scope="session")
def fake_library(tmp_path_factory):
    return build_fake(tmp_path_factory.mktemp("fake_gurobi"))


@pytest.fixture(scope="session")
def fake_library_without_tuning(tmp_path_factory):
    return build_fake(tmp_path_factory.mktemp("fake_gurobi_no_tune"), "libgurobi_fake.so",
                      "-DFAKE_NO_TUNE")


class Fake:
    """The script and the log of one test."""

    def __init__(self, directory):
        self.script_path = Path(directory) / "script.txt"
        self.log_path = Path(directory) / "calls.log"
        self.script_path.write_text("")

    def env(self):
        return {"FAKE_GUROBI_SCRIPT": str(self.script_path), "FAKE_GUROBI_LOG": str(self.log_path)}

    def script(self, *lines):
        self.script_path.write_text("".join(line + "\n" for line in lines))

    def calls(self, *names):
        """The logged calls as tuples (name, arguments...), the lists and
        numbers decoded; only those of `names` when given."""
        if not self.log_path.exists():
            return []
        calls = []
        for line in self.log_path.read_text().splitlines():
            name, *fields = line.split("\t")
            if not names or name in names:
                calls.append((name, *map(decode, fields)))
        return calls

    def names(self):
        return [call[0] for call in self.calls()]

    def clear(self):
        if self.log_path.exists():
            self.log_path.unlink()


def decode(field):
    try:
        return json.loads(field)
    except ValueError:
        return field


def run_child(code, env=None, timeout=60):
    """Runs `code` in a fresh interpreter (the library and the environment are
    process-wide) and returns the completed process."""
    child_env = dict(os.environ)
    child_env["PYTHONPATH"] = os.pathsep.join(
        p for p in [child_env.get("PYTHONPATH", "")] + sys.path if p)
    child_env.pop("GUROBI_HOME", None)
    child_env.update(env or {})
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=child_env,
                          capture_output=True, text=True, timeout=timeout)
