"""The build and its scripts: the pybind11 series is checked by CMake and by
the compiler, the sanitizer script tests the checkout's own packages, and the
build bench prints the CPU seconds of a clean build.
"""

import os
import re
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import pytest

import tessary
from resident import under_sanitizer

ROOT = Path(__file__).resolve().parent.parent


def fake_pybind11_config(folder, version):
    """A pybind11 CMake package that only reports `version`."""
    folder.mkdir(parents=True)
    (folder / "pybind11Config.cmake").write_text("")
    (folder / "pybind11ConfigVersion.cmake").write_text(
        f'set(PACKAGE_VERSION "{version}")\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n')
    return folder


@pytest.mark.skipif(shutil.which("cmake") is None, reason="needs cmake")
@pytest.mark.parametrize("version, accepted", [
    ("3.0.4", False),
    ("3.2.0", False),
    ("4.1.0", False),
    ("3.10.0", False),
    ("3.1.9", True),
])
def test_cmake_accepts_only_the_pybind11_series_of_the_code(tmp_path, version, accepted):
    config = fake_pybind11_config(tmp_path / "pybind11", version)
    result = subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(tmp_path / "build"), "-G", "Ninja",
         f"-DPython_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={config}"],
        capture_output=True, text=True, timeout=120,
        env=dict(os.environ, CCACHE_DISABLE="1"))
    refusal = f"pybind11 {version} found ({config}), but tessary needs the 3.1 series"
    output = " ".join((result.stdout + result.stderr).split())
    if accepted:
        # The fake package has no pybind11_add_module: configuring goes past
        # the check and stops where the module is declared.
        assert refusal not in output
        assert "pybind11_add_module" in output
    else:
        assert result.returncode != 0
        assert refusal in output, output[-2000:]


@pytest.mark.skipif(shutil.which("g++") is None, reason="needs g++")
@pytest.mark.parametrize("major, minor, accepted", [
    (3, 0, False), (3, 2, False), (2, 13, False), (3, 1, True),
])
def test_compiler_refuses_another_pybind11_series(tmp_path, major, minor, accepted):
    # A build that does not go through CMake still stops at the units that
    # read pybind11's internals.
    detail = tmp_path / "include" / "pybind11" / "detail"
    detail.mkdir(parents=True)
    (detail / "common.h").write_text(
        f"#define PYBIND11_VERSION_MAJOR {major}\n#define PYBIND11_VERSION_MINOR {minor}\n")
    result = subprocess.run(
        ["g++", "-std=c++20", "-fsyntax-only", "-I", str(tmp_path / "include"), "-I", str(ROOT / "src"),
         "-x", "c++", "-"],
        input='#include "bind/pybind11_series.hpp"\n', capture_output=True, text=True, timeout=60)
    if accepted:
        assert result.returncode == 0, result.stderr
    else:
        assert result.returncode != 0
        assert "tessary needs pybind11 3.1.x" in result.stderr


def executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


def test_sanitizer_script_tests_the_checkout_packages(tmp_path):
    # A copy of the checkout's script, its python/ folder and a built module
    # where the script looks for it; the tools that build and run the native
    # tests are replaced by no-ops. pytest then runs a test that reports
    # where the module and the QAOA runner package came from: the checkout's
    # copies, never an installed one nor none at all.
    checkout = tmp_path / "checkout"
    (checkout / "scripts").mkdir(parents=True)
    shutil.copy(ROOT / "scripts" / "sanitize.sh", checkout / "scripts")
    shutil.copytree(ROOT / "python", checkout / "python",
                    ignore=shutil.ignore_patterns("__pycache__"))
    module_dir = checkout / "build" / "sanitize" / "src" / "bind"
    module_dir.mkdir(parents=True)
    shutil.copy(tessary.__file__, module_dir)
    tools = tmp_path / "tools"
    tools.mkdir()
    # Under the script's own sanitizer the copied module is the instrumented
    # one, which loads only after the runtime that the real g++ names for
    # preloading.
    for tool in ("cmake", "ctest") + (() if under_sanitizer(("libasan",)) else ("g++",)):
        executable(tools / tool, "#!/bin/sh\nexit 0\n")
    report = tmp_path / "report.txt"
    (tmp_path / "test_where.py").write_text(
        "import os, tessary, tessary_qaoa\n"
        "def test_where():\n"
        f"    open({str(report)!r}, 'w').write(tessary.__file__ + '\\n' + tessary_qaoa.__file__)\n")

    env = {"PATH": f"{tools}:{os.environ['PATH']}", "HOME": os.environ.get("HOME", str(tmp_path)),
           "PYTHON": sys.executable}
    result = subprocess.run(["bash", str(checkout / "scripts" / "sanitize.sh"), str(tmp_path / "test_where.py")],
                            cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    module, runner = report.read_text().splitlines()
    assert Path(module).parent == module_dir
    assert Path(runner) == checkout / "python" / "tessary_qaoa" / "__init__.py"


@pytest.mark.skipif(shutil.which("cmake") is None or shutil.which("ninja") is None,
                    reason="needs cmake and ninja")
def test_build_bench_prints_clean_build_cpu_seconds_and_ratio():
    # The smallest unit of the module stands in for the whole build; the
    # second source is a revision, exported from the repository.
    target = "src/bind/CMakeFiles/tessary.dir/embedded_interpreter.cpp.o"
    result = subprocess.run(
        [sys.executable, str(ROOT / "bench" / "build_cpu.py"), str(ROOT), "--against", "HEAD",
         "--target", target, "-j1", "--together", "--units", "1"],
        capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert re.fullmatch(rf"run 1, {re.escape(str(ROOT))}: \d+\.\d CPU-s, \d+\.\d s wall, .*", lines[1])
    assert re.fullmatch(rf"\s*\d+\.\d s  {re.escape(target)}", lines[2])
    assert re.fullmatch(r"run 1, HEAD \([0-9a-f]+\): \d+\.\d CPU-s, .*", lines[3])
    assert re.fullmatch(rf"{re.escape(str(ROOT))}: median \d+\.\d CPU-s", lines[5])
    assert re.fullmatch(r"ratio HEAD \([0-9a-f]+\) / .*: median of medians \d+\.\d+, per run \d+\.\d+",
                        lines[7])
