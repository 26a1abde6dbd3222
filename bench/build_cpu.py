"""CPU seconds of a clean build of the module, and the ratio between two sources.

Each build configures a new build folder (Ninja, Release, no native tests) and
runs `ninja -j JOBS tessary` with ccache off; the figure is the user + system
time of ninja and every compiler and linker it ran (configuring is not
counted). With a second source the two are built run after run, one after
the other or, with --together, at the same time (-j JOBS each), so that both
see the same load; the script prints the medians and the ratio second / first
(below 1 means the second builds in less CPU time).

A source is a directory holding a checkout, or a revision of this repository,
which is exported with `git archive` into a scratch folder.

Usage:
  python bench/build_cpu.py [SOURCE] [--against SOURCE] [-j JOBS] [--runs N]
                            [--together] [--units K] [--keep]
  python bench/build_cpu.py                       # this checkout, once
  python bench/build_cpu.py main --against . -j3 --runs 3 --together

CPU seconds grow with the load of the machine (jobs that share a core run
slower): compare figures of one run of this script, not across runs.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parent.parent


def prepare_source(source, scratch):
    """The folder of SOURCE: itself if it is a directory, else an export of the revision."""
    path = Path(source)
    if path.is_dir():
        return path.resolve(), source
    revision = subprocess.run(["git", "-C", str(REPOSITORY), "rev-parse", "--short", source],
                              check=True, capture_output=True, text=True).stdout.strip()
    target = Path(scratch) / f"src-{revision}"
    if not target.exists():
        target.mkdir(parents=True)
        archive = subprocess.Popen(["git", "-C", str(REPOSITORY), "archive", revision],
                                   stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", str(target)], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            sys.exit(f"git archive {revision} failed")
    return target, f"{source} ({revision})"


def pybind11_dir():
    return subprocess.run([sys.executable, "-m", "pybind11", "--cmakedir"], check=True,
                          capture_output=True, text=True).stdout.strip()


def unit_times(build):
    """Seconds per output of the last ninja run, longest first, from .ninja_log."""
    times = {}
    with open(Path(build) / ".ninja_log") as log:
        for line in log:
            if line.startswith("#"):
                continue
            start, end, _, output, _ = line.rstrip("\n").split("\t")
            if not output.endswith("cmake.verify_globs"):
                times[output] = (int(end) - int(start)) / 1000
    return sorted(times.items(), key=lambda item: -item[1])


def configure(source, scratch):
    build = Path(tempfile.mkdtemp(prefix="build-", dir=scratch))
    subprocess.run(["cmake", "-S", str(source), "-B", str(build), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DTESSARY_BUILD_TESTS=OFF",
                    f"-DPython_EXECUTABLE={sys.executable}",
                    f"-Dpybind11_DIR={pybind11_dir()}"],
                   check=True, env=dict(os.environ, CCACHE_DISABLE="1"), stdout=subprocess.DEVNULL)
    return build


def start_build(build, jobs, target):
    return subprocess.Popen(["ninja", "-C", str(build), "-j", str(jobs), target],
                            env=dict(os.environ, CCACHE_DISABLE="1"), stdout=subprocess.DEVNULL)


def finish_build(process, started):
    """CPU seconds (user + system of ninja and everything it ran) and wall seconds."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"the build failed ({process.args})")
    return usage.ru_utime + usage.ru_stime, time.perf_counter() - started


def clean_builds(sources, scratch, jobs, target, keep, together):
    """One clean build of each source, one after the other or all at once."""
    builds = [configure(folder, scratch) for folder, _ in sources]
    results = []
    try:
        if together:
            started = time.perf_counter()
            processes = [start_build(build, jobs, target) for build in builds]
            # Each reaped as it ends, so that each wall time is its own.
            with ThreadPoolExecutor(len(processes)) as pool:
                results = list(pool.map(lambda process: finish_build(process, started), processes))
        else:
            for build in builds:
                started = time.perf_counter()
                results.append(finish_build(start_build(build, jobs, target), started))
        return [(cpu, wall, unit_times(build)) for (cpu, wall), build in zip(results, builds)]
    finally:
        if not keep:
            for build in builds:
                shutil.rmtree(build, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("source", nargs="?", default=str(REPOSITORY),
                        help="checkout folder or revision (default: this checkout)")
    parser.add_argument("--against", help="a second checkout folder or revision")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--target", default="tessary")
    parser.add_argument("--units", type=int, default=0,
                        help="print the K longest units of each build")
    parser.add_argument("--scratch", default=None, help="folder for the builds (default: a temp folder)")
    parser.add_argument("--together", action="store_true",
                        help="build the two sources at the same time (-j JOBS each), so that "
                             "both see the same load")
    parser.add_argument("--keep", action="store_true", help="keep the build folders")
    args = parser.parse_args()

    scratch = Path(args.scratch or tempfile.mkdtemp(prefix="tessary-build-cpu-"))
    scratch.mkdir(parents=True, exist_ok=True)
    sources = [prepare_source(args.source, scratch)]
    if args.against:
        sources.append(prepare_source(args.against, scratch))

    print(f"clean build of '{args.target}', ccache off, -j{args.jobs}, {args.runs} run(s); "
          f"load average {os.getloadavg()[0]:.1f}")
    cpu = [[] for _ in sources]
    for run in range(args.runs):
        # Alternate which source starts first, so that neither always meets
        # the other's tail or a quieter machine.
        order = list(range(len(sources)))
        if run % 2:
            order.reverse()
        results = clean_builds([sources[i] for i in order], scratch, args.jobs, args.target,
                               args.keep, args.together)
        for index, (seconds, wall, units) in sorted(zip(order, results)):
            cpu[index].append(seconds)
            print(f"run {run + 1}, {sources[index][1]}: {seconds:.1f} CPU-s, {wall:.1f} s wall, "
                  f"load average {os.getloadavg()[0]:.1f}", flush=True)
            for output, unit_seconds in units[:args.units]:
                print(f"    {unit_seconds:7.1f} s  {output}")

    for index, (_, name) in enumerate(sources):
        print(f"{name}: median {statistics.median(cpu[index]):.1f} CPU-s")
    if len(sources) == 2:
        ratios = [b / a for a, b in zip(cpu[0], cpu[1])]
        print(f"ratio {sources[1][1]} / {sources[0][1]}: median of medians "
              f"{statistics.median(cpu[1]) / statistics.median(cpu[0]):.3f}, "
              f"per run {', '.join(f'{r:.3f}' for r in ratios)}")
    if not args.keep and not args.scratch:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
