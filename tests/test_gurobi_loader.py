"""Finding the library and making the environment, each in a fresh process
(the library and the environment are kept for the life of a process)."""

import importlib.util
import os
import shutil
from pathlib import Path

import pytest

from gurobi_fake import (Fake, build_fake, fake_library, fake_library_without_tuning,  # noqa: F401
                         run_child)

VERSIONS = ["951", "950", "912", "911", "910", "903", "902", "811", "801", "752"]
PATTERNS = ["/opt/gurobi*/linux64/lib/libgurobi[0-9]*.so",
            "/opt/gurobi*/linux64/lib64/libgurobi[0-9]*.so"]


def fixed_names(home=None):
    names = []
    if home is not None:
        for v in VERSIONS:
            names += [f"{home}/lib/libgurobi{v[:2]}.so", f"{home}/lib64/libgurobi{v[:2]}.so"]
    for v in VERSIONS:
        names += [f"/opt/gurobi{v}/linux64/lib/libgurobi{v[:2]}.so",
                  f"/opt/gurobi{v}/linux64/lib64/libgurobi{v[:2]}.so",
                  f"/opt/gurobi/linux64/lib/libgurobi{v[:2]}.so",
                  f"/opt/gurobi/linux64/lib64/libgurobi{v[:2]}.so"]
    return names


def failure_text(names, patterns):
    return ("Could not find the Gurobi shared library. Looked in: [" + ", ".join(names)
            + "], and for the files matching [" + ", ".join(patterns)
            + "]. Set 'gurobi_path' to the full path of the library.")


# Prints what each step gives: the version text or the error.
STEPS = """
import sys
from tessary.client import GurobiClient
import tessary as ts
client = GurobiClient()
for step in sys.argv[1:]:
    try:
        if step.startswith("path="):
            client.gurobi_path = step[5:]
            continue
        if step == "tune":
            print(repr(client.tune(ts.BinaryPoly({(0,): 1.0}))))
        elif step == "solve":
            print(len(client.solve(ts.BinaryPoly({(0,): 1.0}))))
        else:
            print(client.version)
    except Exception as error:
        print(type(error).__name__ + ": " + str(error))
"""


def steps(*args, env=None):
    code = STEPS.replace("sys.argv[1:]", repr(list(args)))
    child = run_child(code, env=env)
    assert child.returncode == 0, child.stderr
    return child.stdout.splitlines()


def test_no_library_lists_every_fixed_name():
    if Path("/opt").exists() and any(Path("/opt").glob("gurobi*")):
        pytest.skip("a Gurobi installation under /opt takes part in the search")
    [line] = steps("version")
    assert line == "RuntimeError: " + failure_text(fixed_names(), PATTERNS)
    assert len(fixed_names()) == 40


@pytest.mark.parametrize("home", ["/g", "/g/", ""])
def test_gurobi_home_names_come_first(home):
    if Path("/opt").exists() and any(Path("/opt").glob("gurobi*")):
        pytest.skip("a Gurobi installation under /opt takes part in the search")
    [line] = steps("path=/nowhere/libmine.so", "version", env={"GUROBI_HOME": home})
    names = ["/nowhere/libmine.so"] + fixed_names(home)
    patterns = [f"{home}/lib/libgurobi[0-9]*.so", f"{home}/lib64/libgurobi[0-9]*.so"] + PATTERNS
    assert line == "RuntimeError: " + failure_text(names, patterns)
    assert len(names) == 61


def test_newest_library_under_gurobi_home_is_found_first(tmp_path):
    home = tmp_path / "home"
    (home / "lib").mkdir(parents=True)
    (home / "lib64").mkdir()
    build_fake(home / "lib", "libgurobi95.so", "-DFAKE_MAJOR=9")
    build_fake(home / "lib64", "libgurobi110.so", "-DFAKE_MAJOR=11")
    build_fake(home / "lib", "libgurobi100.so", "-DFAKE_MAJOR=10")
    (home / "lib" / "libgurobi120.so").write_text("not a library")
    assert steps("version", env={"GUROBI_HOME": str(home)}) == ["11.0.3"]


def test_caller_path_first_then_retry_then_success_is_final(fake_library, tmp_path):  # noqa: F811
    other = build_fake(tmp_path, "libother.so", "-DFAKE_MAJOR=7")
    lines = steps("path=/nowhere/libmine.so", "version", f"path={fake_library}", "version",
                  f"path={other}", "version")
    assert lines[0].startswith("RuntimeError: Could not find the Gurobi shared library. Looked in: "
                               "[/nowhere/libmine.so, ")
    assert lines[1:] == ["11.0.3", "11.0.3"]


def test_missing_function_is_a_bad_function_call(fake_library_without_tuning, tmp_path):  # noqa: F811
    fake = Fake(tmp_path)
    fake.script("int TuneResultCount 1")
    lines = steps(f"path={fake_library_without_tuning}", "solve", "tune", env=fake.env())
    assert lines == ["1", "RuntimeError: bad_function_call"]
    assert "GRBfreemodel" in fake.names()


@pytest.mark.parametrize("script, lines, freed", [
    (["fail GRBloadenv 10009", "message no licence"],
     ["RuntimeError: 10009: no licence"] * 2, 4),
    (["fail GRBloadenv 10009", "noenv"], ["RuntimeError: Gurobi not correctly loaded"] * 2, 0),
    # The installed test passes, the kept environment is refused once.
    (["fail GRBloadenv 10009 2", "message no licence"],
     ["RuntimeError: 10009: no licence", "11.0.3"], 3),
], ids=["refused", "refused-without-environment", "refused-after-the-test"])
def test_environment_failures_are_retried(fake_library, tmp_path, script, lines,  # noqa: F811
                                          freed):
    fake = Fake(tmp_path)
    fake.script(*script)
    assert steps(f"path={fake_library}", "version", "version", env=fake.env()) == lines
    names = fake.names()
    # Two attempts of two calls each; every environment handed back is freed
    # except the one kept.
    assert names.count("GRBloadenv") == 4 and names.count("GRBfreeenv") == freed


def test_one_environment_serves_every_client(fake_library, tmp_path):  # noqa: F811
    fake = Fake(tmp_path)
    child = run_child(f"""
        import tessary as ts
        from tessary.client import GurobiClient
        GurobiClient().gurobi_path = {fake_library!r}
        for _ in range(2):
            GurobiClient().solve(ts.BinaryPoly({{(0,): 1.0}}))
        GurobiClient().gurobi_path = "/elsewhere/lib.so"
        print(GurobiClient().version)
    """, env=fake.env())
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["11.0.3"]
    names = fake.names()
    assert names.count("GRBloadenv") == 2 and names.count("GRBfreeenv") == 1
    assert names.count("GRBnewmodel") == names.count("GRBfreemodel") == 2


def wheel_library():
    package = importlib.util.find_spec("gurobipy")
    if package is None or package.origin is None:
        return None
    found = sorted(Path(package.origin).parent.glob(".libs/libgurobi*.so"))
    return str(found[-1]) if found else None


def test_wheel_library_refuses_its_licence_outside_its_own_interface():
    library = wheel_library()
    if library is None:
        pytest.skip("the gurobipy wheel is not installed")
    lines = steps(f"path={library}", "version")
    assert lines == ["RuntimeError: 10009: PIP license can only be used from gurobipy interface"]
