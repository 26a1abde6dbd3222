"""Ctrl-C during a run of the library: a child Python process solves (or
tunes) with the fake library blocked inside the run and is sent SIGINT from
here."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from gurobi_fake import Fake, fake_library  # noqa: F401  (fixture)

CHILD = textwrap.dedent(
    """
    import os, signal, sys, time
    import tessary as ts
    from tessary.client import GurobiClient

    library, action, directory, linger = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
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
    time.sleep(linger)
    """
)


def run_interrupted(library, fake, directory, action, linger=0.0):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [env.get("PYTHONPATH", "")] + sys.path if p)
    env.update(fake.env())
    child = subprocess.Popen([sys.executable, "-c", CHILD, library, action, str(directory),
                              str(linger)], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    run = "GRBoptimize" if action == "solve" else "GRBtunemodel"
    end = time.monotonic() + 20
    while run not in fake.names():
        assert time.monotonic() < end and child.poll() is None, child.stderr.read()
        time.sleep(0.01)
    time.sleep(0.2)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=30)
    assert child.returncode == 0, err
    lines = out.splitlines()
    name, when = lines[0].split()
    return name, float(when) - sent, lines[1:]


@pytest.mark.parametrize("action", ["solve", "tune"])
def test_interrupt_stops_the_run_and_frees_the_model(fake_library, tmp_path, action):  # noqa: F811
    fake = Fake(tmp_path)
    fake.script("block", "int TuneResultCount 1")
    name, delay, rest = run_interrupted(fake_library, fake, tmp_path, action)
    assert name == "KeyboardInterrupt" and delay < 1.0
    # The model file is written before the run; nothing is written after it.
    files = "files calls.log" + (" m.lp" if action == "solve" else "") + " script.txt"
    assert rest == ["handler True", files, "again 1"]
    names = fake.names()
    stop = names.index("GRBterminate")
    assert names.index("GRBfreemodel") > stop
    assert names[:names.index("GRBfreemodel")].count("GRBgettuneresult") == 0


def test_a_run_that_ignores_the_stop_is_left_behind(fake_library, tmp_path):  # noqa: F811
    fake = Fake(tmp_path)
    fake.script("ignore 7")
    name, delay, rest = run_interrupted(fake_library, fake, tmp_path, "solve", linger=5.0)
    # The wait gives the run three seconds to stop, then returns.
    assert name == "KeyboardInterrupt" and 2.5 < delay < 5.5
    assert rest == ["handler True", "files calls.log m.lp script.txt", "again 1"]
    calls = fake.names()
    # The abandoned run frees its own model once it ends, after the next solve.
    first_end = calls.index("GRBoptimize-end")
    assert "GRBterminate" in calls[:first_end]
    assert calls[first_end + 1:].count("GRBfreemodel") >= 1
    assert calls.count("GRBnewmodel") == calls.count("GRBfreemodel") == 2
