"""Ctrl-C during a run of the library: a child Python process solves (or
tunes) with the fake library blocked inside the run and is sent SIGINT from
here."""

import signal
import textwrap
import threading
import time

import pytest

from gurobi_fake import Fake, fake_library  # noqa: F401  (fixture)
from signalled_child import start_python
from standin import wait_until

CHILD = textwrap.dedent(
    """
    import os, signal, sys, time
    import tessary as ts
    from tessary.client import GurobiClient

    library, action, directory, release = sys.argv[1:5]
    client = GurobiClient()
    client.gurobi_path = library
    client.write_model = os.path.join(directory, "m.lp")
    client.write_solution = os.path.join(directory, "s.sol")
    client.parameters.tune_file = os.path.join(directory, "t.prm")
    poly = ts.BinaryPoly({(0,): 1.0})
    try:
        getattr(client, action)(poly)
        print("finished", flush=True)
    except BaseException as error:
        print(type(error).__name__, time.monotonic(), flush=True)
    print("handler", signal.getsignal(signal.SIGINT) is signal.default_int_handler, flush=True)
    print("files", *sorted(os.listdir(directory)), flush=True)
    open(os.environ["FAKE_GUROBI_SCRIPT"], "w").close()
    print("again", len(client.solve(poly)), flush=True)
    if release:
        # The abandoned run, released by now or soon, frees its own model.
        end = time.monotonic() + 60
        while (open(os.environ["FAKE_GUROBI_LOG"]).read().count("GRBfreemodel") < 2
               and time.monotonic() < end):
            time.sleep(0.01)
    """
)


def run_interrupted(library, fake, directory, action, release=""):
    """Interrupts the child's run; with `release`, a run that holds until that
    file exists, which is made only once the child has reported the interrupt
    (and listed its files, which must not show it). Gives the child's report,
    the seconds from the signal to it, and the rest of the child's lines."""
    child = start_python(CHILD, library, action, str(directory), release, env=fake.env())
    lines = []

    def read():
        for line in child.stdout:
            lines.append(line.rstrip("\n"))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        run = "GRBoptimize" if action == "solve" else "GRBtunemodel"
        assert wait_until(lambda: run in fake.names() or child.poll() is not None, 60), "no run"
        assert child.poll() is None, child.stderr.read()
        time.sleep(0.2)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        if release:
            assert wait_until(lambda: len(lines) >= 3, 60), lines
            open(release, "w").close()
        child.wait(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    reader.join()
    assert child.returncode == 0, child.stderr.read()
    name, when = lines[0].split()
    return name, float(when) - sent, lines[1:]


@pytest.mark.parametrize("action", ["solve", "tune"])
def test_interrupt_stops_the_run_and_frees_the_model(fake_library, tmp_path, action):  # noqa: F811
    fake = Fake(tmp_path)
    fake.script("block", "int TuneResultCount 1")
    name, _, rest = run_interrupted(fake_library, fake, tmp_path, action)
    # The run waits for the stop: only the interrupt can have ended it.
    assert name == "KeyboardInterrupt"
    # The model file is written before the run; nothing is written after it.
    files = "files calls.log" + (" m.lp" if action == "solve" else "") + " script.txt"
    assert rest == ["handler True", files, "again 1"]
    names = fake.names()
    stop = names.index("GRBterminate")
    assert names.index("GRBfreemodel") > stop
    assert names[:names.index("GRBfreemodel")].count("GRBgettuneresult") == 0


def test_a_run_that_ignores_the_stop_is_left_behind(fake_library, tmp_path):  # noqa: F811
    fake = Fake(tmp_path)
    release = str(tmp_path / "release")
    fake.script("hold " + release)
    name, delay, rest = run_interrupted(fake_library, fake, tmp_path, "solve", release)
    # The wait gives the run three seconds to stop, then returns while the
    # run still holds.
    assert name == "KeyboardInterrupt" and delay > 2.5
    assert rest == ["handler True", "files calls.log m.lp script.txt", "again 1"]
    calls = fake.names()
    # The abandoned run frees its own model once it ends, after the next solve.
    first_end = calls.index("GRBoptimize-end")
    assert "GRBterminate" in calls[:first_end]
    assert calls[first_end + 1:].count("GRBfreemodel") >= 1
    assert calls.count("GRBnewmodel") == calls.count("GRBfreemodel") == 2
