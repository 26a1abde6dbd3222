"""How far load_lp reads each kind of file: a regular file up to the size it
has when it is opened, any other file (a FIFO, a pipe) and a regular one
whose size reads 0 (a /proc file) to its end; and what the reading costs.

A load that waits for a writer runs in a child process under a generous
time limit, so that a hang fails the test instead of the suite."""

import os
import platform
import resource
import signal
import subprocess
import sys
import time

import pytest

import tessary
from resident import under_sanitizer
from signalled_child import holds_open, start_python
from standin import wait_until


def lp_text(n):
    objective = " + ".join(f"{i % 7 + 1} x{i}" for i in range(n))
    rows = "\n".join(f" c{k}: x{k} + x{k + 1} <= 1" for k in range(0, n - 1, 50))
    names = " ".join(f"x{i}" for i in range(n))
    return f"Minimize\n obj: {objective}\nSubject To\n{rows}\nBinary\n {names}\nEnd\n"


# Loads argv[1] (a FIFO, or /dev/stdin) and saves the model to argv[2]. With
# a count of pieces in argv[4], a thread of its own writes the FIFO with the
# text of argv[3]: it opens it only once load_lp has, and writes the text in
# that many pieces with pauses between them.
READER_CHILD = """
import os, sys, threading, time, tessary
from signalled_child import holds_open
source, saved = sys.argv[1], sys.argv[2]

def write(text, pieces):
    while not holds_open(os.getpid(), source):
        time.sleep(0.01)
    size = -(-len(text) // pieces)
    with open(source, "wb", buffering=0) as f:
        for start in range(0, len(text), size):
            f.write(text[start:start + size])
            time.sleep(0.05)

if len(sys.argv) > 3:
    with open(sys.argv[3], "rb") as f:
        text = f.read()
    threading.Thread(target=write, args=(text, int(sys.argv[4]))).start()
model, names = tessary.load_lp(source)
tessary.save_lp(model, saved)
"""


@pytest.mark.parametrize("source", ["fifo in 1 piece", "fifo in 9 pieces", "stdin pipe"])
def test_lp_files_that_are_not_regular_are_read_to_their_end(tmp_path, source):
    # About 1 MB: many times what a pipe holds and what the reader reads at
    # once. The pieces split tokens and lines anywhere.
    text = lp_text(60_000)
    regular, fifo = tmp_path / "model.lp", tmp_path / "fifo.lp"
    regular.write_text(text)
    expected, from_fifo = tmp_path / "expected.lp", tmp_path / "read.lp"
    tessary.save_lp(tessary.load_lp(str(regular))[0], str(expected))
    if source == "stdin pipe":
        args, stdin = ["/dev/stdin", str(from_fifo)], text
    else:
        os.mkfifo(fifo)
        args, stdin = [str(fifo), str(from_fifo), str(regular), source.split()[2]], None
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", READER_CHILD, *args], env=env, input=stdin,
                          text=True, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert from_fifo.read_text() == expected.read_text()


def test_lp_fifo_nobody_writes_answers_ctrl_c(tmp_path):
    fifo = tmp_path / "never.lp"
    os.mkfifo(fifo)
    child = start_python("import sys, tessary\n"
                         "try:\n    tessary.load_lp(sys.argv[1])\n"
                         "except KeyboardInterrupt:\n    print('interrupted')\n", str(fifo))
    try:
        # Signalled once the load has the FIFO open (so inside the call),
        # waiting for a writer that never comes.
        assert wait_until(lambda: child.poll() is not None or holds_open(child.pid, fifo))
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    except BaseException:
        child.kill()  # a child that has ended is left as it is
        child.communicate()
        raise
    assert (out, child.returncode) == ("interrupted\n", 0), err


def test_lp_regular_file_whose_size_reads_0_is_read(capfd):
    # /proc files report size 0; their text is read all the same (here one
    # that is no LP file: its first line is echoed with the error).
    with pytest.raises(RuntimeError, match=r"^/proc/self/status:1:1: parse error$"):
        tessary.load_lp("/proc/self/status")
    assert capfd.readouterr().err.split("\n")[1].startswith("Name:")


def test_lp_regular_file_is_read_up_to_its_size_at_open(tmp_path):
    # Python code run inside the load (a signal handler, at a Ctrl-C check)
    # appends text that would not parse: the load reads the file as it was
    # long when it was opened.
    path = tmp_path / "growing.lp"
    text = lp_text(200_000)
    path.write_text(text)
    start = time.process_time()
    expected = tessary.load_lp(str(path))
    whole = time.process_time() - start
    inside = []
    loading = False

    def append(*_):
        with open(path, "a") as f:
            f.write("x y z <= 1\n")
        inside.append(loading)

    previous = signal.signal(signal.SIGPROF, append)
    try:
        signal.setitimer(signal.ITIMER_PROF, whole / 10)
        loading = True
        model, names = tessary.load_lp(str(path))
        loading = False
    finally:
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, previous)
    assert inside == [True]
    assert path.read_text() == text + "x y z <= 1\n"
    assert names == expected[1]
    assert model.input_poly.asdict() == expected[0].input_poly.asdict()


@pytest.mark.skipif(tuple(map(int, platform.release().split(".")[:2])) < (5, 7),
                    reason="moves of pages between addresses (MREMAP_DONTUNMAP) from Linux 5.7")
def test_lp_long_file_reuses_its_pages(tmp_path):
    # 32 MiB of file, a model of one term: the reading holds a window of a
    # megabyte or two whose pages hold the whole file in turn, so the page
    # faults stay far below one per page of the file. (A sanitizer's shadow
    # of the memory read into faults on its own.)
    path = tmp_path / "long.lp"
    blank_term = " " * 4093 + "+ x"
    path.write_text("min\n obj: x" + blank_term * 8192 + "\nst\nbin\n x\nend\n")
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    model, names = tessary.load_lp(str(path))
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before
    assert model.input_poly.asdict() == {(0,): 8193.0}
    assert under_sanitizer() or faults < (32 << 20) // 4096 // 4


# The places of a valid file where a run of blank or comment lines may
# stand, as the text before the run and the text after it. The parse passes
# the run and gives its pages back; a row or bound line that then fails (a
# section starts) moves the parse back over it.
RUN_PLACES = {
    "after the objective": ("min\n obj: x + y\n", "subject to\n c1: x + y <= 1\nbinary\n x y\nend\n"),
    "after subject to, no row": ("min\n obj: x + y\nsubject to\n", "binary\n x y\nend\n"),
    "between rows": ("min\n obj: x + y\nsubject to\n c1: x + y <= 1\n",
                     " c2: x - y >= 0\nbinary\n x y\nend\n"),
    "after the last row": ("min\n obj: x + y\nsubject to\n c1: x + y <= 1\n", "binary\n x y\nend\n"),
    "inside a row": ("min\n obj: x + y\nsubject to\n c1: x +\n", " y <= 1\nbinary\n x y\nend\n"),
    "after an empty bounds header": ("min\n obj: x + y\nsubject to\n c1: x + y <= 1\nbounds\n",
                                     "binary\n x y\nend\n"),
    "between bounds": ("min\n obj: x + y\nsubject to\n c1: x + y <= 1\nbounds\n x <= 1\n",
                       " y <= 1\nbinary\n x y\nend\n"),
    "after the last bound": ("min\n obj: x + y\nsubject to\n c1: x + y <= 1\nbounds\n x <= 1\n",
                             "binary\n x y\nend\n"),
    "after the binaries": ("min\n obj: x + y\nsubject to\n c1: x + y <= 1\nbinary\n x y\n", "end\n"),
}


@pytest.mark.parametrize("mib", [1, 3, 12])
@pytest.mark.parametrize("line", ["\n", "\\ a comment\n", "\r\n"], ids=["blank", "comment", "crlf"])
@pytest.mark.parametrize("place", RUN_PLACES)
def test_lp_long_runs_of_blank_lines_load_as_without_them(tmp_path, place, line, mib):
    before, after = RUN_PLACES[place]
    path, plain = tmp_path / "run.lp", tmp_path / "plain.lp"
    path.write_bytes((before + line * -(-(mib << 20) // len(line)) + after).encode())
    plain.write_text(before + after)
    model, names = tessary.load_lp(str(path))
    expected, expected_names = tessary.load_lp(str(plain))
    assert names == expected_names
    assert model.input_poly.asdict() == expected.input_poly.asdict()
    assert [(c.label, c.penalty.asdict(), w) for c, w in model.input_constraints] == \
        [(c.label, c.penalty.asdict(), w) for c, w in expected.input_constraints]


@pytest.mark.parametrize("megabytes", [1, 3])
def test_lp_long_refused_row_is_reported_at_its_own_line(tmp_path, capfd, megabytes):
    # The row fails at its end, megabytes after it began; the parse moves
    # back to its start, which no section starts at.
    row = " + ".join(f"x{i}" for i in range(megabytes * 10**6 // 8))
    assert len(row) > megabytes * 10**6
    path = tmp_path / "refused.lp"
    path.write_text("min\n obj: x0 + x1\nsubject to\n c1: x0 + x1 <= 1\n c2: " + row +
                    " +\nbinary\n x0\nend\n")
    with pytest.raises(RuntimeError, match=r"^.*refused\.lp:5:2: parse error$"):
        tessary.load_lp(str(path))
    err = capfd.readouterr().err.split("\n")
    assert err[1:3] == [" c2: x0 + x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10 + x11 + x12 + x13 + "
                        "x14 + x15 + x16 + x17 + x18 + x19 + x20 + x21 + x22 + x23 + x24 + x25 + x26 + x27",
                        " ^"]
