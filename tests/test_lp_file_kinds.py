"""How far load_lp and load_qplib read each kind of file: a regular file up
to the size it has when it is opened, any other file (a FIFO, a pipe) and a
regular one whose size reads 0 (a /proc file) to its end; how save_lp and
save_qplib write a FIFO (once a reader has opened it, as fast as it reads);
Ctrl-C while either waits; and what the reading costs.

A load or a save that waits for the other end of a FIFO runs in a child
process under a generous time limit, so that a hang fails the test instead
of the suite."""

import os
import platform
import resource
import select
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


def files_of(tmp_path, kind):
    """A regular file of `kind` of about 1 MB (many times what a pipe holds
    and what a reader reads at once): lp_text, or the QPLIB file of its
    model; and the file that saving what it loads writes."""
    regular, expected = tmp_path / f"model.{kind}", tmp_path / f"expected.{kind}"
    (tmp_path / "model.lp").write_text(lp_text(60_000))
    save, load = getattr(tessary, f"save_{kind}"), getattr(tessary, f"load_{kind}")
    if kind != "lp":
        save(tessary.load_lp(str(tmp_path / "model.lp"))[0], str(regular))
    save(load(str(regular))[0], str(expected))
    return regular, expected


def run_child(code, *args, **run):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", code, *args], env=env, text=True,
                          capture_output=True, timeout=120, **run)


# Loads argv[2] (a FIFO, or /dev/stdin) with the loader of kind argv[1] and
# saves the model to argv[3]. With a count of pieces in argv[5], a thread of
# its own writes the FIFO with the text of argv[4]: it opens it only once the
# load has, and writes the text in that many pieces with pauses between them.
READER_CHILD = """
import os, sys, threading, time, tessary
from signalled_child import holds_open
kind, source, saved = sys.argv[1:4]

def write(text, pieces):
    while not holds_open(os.getpid(), source):
        time.sleep(0.01)
    size = -(-len(text) // pieces)
    with open(source, "wb", buffering=0) as f:
        for start in range(0, len(text), size):
            f.write(text[start:start + size])
            time.sleep(0.05)

if len(sys.argv) > 4:
    with open(sys.argv[4], "rb") as f:
        text = f.read()
    threading.Thread(target=write, args=(text, int(sys.argv[5]))).start()
model, names = getattr(tessary, "load_" + kind)(source)
getattr(tessary, "save_" + kind)(model, saved)
"""


@pytest.mark.parametrize("source", ["fifo in 1 piece", "fifo in 9 pieces", "stdin pipe"])
@pytest.mark.parametrize("kind", ["lp", "qplib"])
def test_files_that_are_not_regular_are_read_to_their_end(tmp_path, kind, source):
    # The pieces split tokens and lines anywhere.
    regular, expected = files_of(tmp_path, kind)
    fifo, from_fifo = tmp_path / f"fifo.{kind}", tmp_path / f"read.{kind}"
    if source == "stdin pipe":
        args, stdin = ["/dev/stdin", str(from_fifo)], regular.read_text()
    else:
        os.mkfifo(fifo)
        args, stdin = [str(fifo), str(from_fifo), str(regular), source.split()[2]], None
    done = run_child(READER_CHILD, kind, *args, input=stdin)
    assert done.returncode == 0, done.stderr
    assert from_fifo.read_text() == expected.read_text()


@pytest.mark.parametrize("load", ["load_lp", "load_qplib"])
def test_fifo_nobody_writes_answers_ctrl_c(tmp_path, load):
    fifo = tmp_path / "never"
    os.mkfifo(fifo)
    child = start_python("import sys, tessary\n"
                         f"try:\n    tessary.{load}(sys.argv[1])\n"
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


# Saves the model of the LP file argv[2] with the writer of kind argv[1] to
# the FIFO argv[3], whose reader is a thread of its own, as argv[4] says:
#   "slowly": it opens the FIFO a little after the save began to wait for a
#     reader, and copies it to argv[5] in small reads with pauses between;
#   "never opened", "never read": none comes, or one that reads nothing
#     (once the save has filled half of the pipe, the save is waiting for
#     room, or soon is); a SIGINT that comes before is ignored;
#   "leaves": it reads a few bytes and closes the FIFO.
WRITER_CHILD = """
import fcntl, os, signal, struct, sys, termios, threading, time, tessary
kind, source, fifo, reader = sys.argv[1:5]
model = tessary.load_lp(source)[0]
waiting = threading.Event()

def interrupt(*_):
    if waiting.is_set():
        # One answer is all: the test goes on sending SIGINT until it reads
        # the answer, and one that came on the way out, once finalisation
        # has put the default action back, would end the process.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        raise KeyboardInterrupt

def slowly():
    time.sleep(0.2)
    with open(fifo, "rb", buffering=0) as f, open(sys.argv[5], "wb") as copy:
        while chunk := f.read(4096):
            copy.write(chunk)
            time.sleep(0.001)

def never_read():
    global f
    f = open(fifo, "rb", buffering=0)  # open to the end of the process
    size = fcntl.fcntl(f, fcntl.F_GETPIPE_SZ)
    while struct.unpack("i", fcntl.ioctl(f, termios.FIONREAD, b"0000"))[0] < size // 2:
        time.sleep(0.01)
    waiting.set()

def leaves():
    with open(fifo, "rb", buffering=0) as f:
        f.read(10)

signal.signal(signal.SIGINT, interrupt)
if reader != "never opened":
    thread = threading.Thread(target={"slowly": slowly, "never read": never_read, "leaves": leaves}[reader],
                              daemon=True)
    thread.start()
save = getattr(tessary, "save_" + kind)
print("saving", flush=True)
try:
    if reader == "never opened":
        waiting.set()
    save(model, fifo)
    print("saved", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
except RuntimeError as error:
    print(error, flush=True)
if reader == "slowly":
    thread.join()
"""


def save_to_fifo(tmp_path, kind, reader, interrupt=False):
    """What WRITER_CHILD prints once it saves, its exit status and its
    standard error; with `interrupt`, it is sent SIGINT every 0.1 s until it
    prints its answer (one that comes before the save waits is ignored)."""
    source, fifo = tmp_path / "model.lp", tmp_path / "fifo"
    source.write_text(lp_text(60_000))
    os.mkfifo(fifo)
    child = start_python(WRITER_CHILD, kind, str(source), str(fifo), reader, str(tmp_path / "read"))
    try:
        if child.stdout.readline() == "saving\n" and interrupt:
            # Stops at the answer (or the end of the output) without reading
            # it: communicate reads the pipe itself, past what a read here
            # would leave buffered.
            end = time.monotonic() + 60
            while time.monotonic() < end:
                child.send_signal(signal.SIGINT)
                if select.select([child.stdout], [], [], 0.1)[0]:
                    break
        out, err = child.communicate(timeout=60)
    except BaseException:
        child.kill()
        child.communicate()
        raise
    return out, child.returncode, err


@pytest.mark.parametrize("kind", ["lp", "qplib"])
def test_writers_write_a_fifo_whole_as_its_reader_reads(tmp_path, kind):
    # The reader runs in the saving process, and needs the interpreter after
    # the save has begun: the save waits for it, and then for room in the
    # pipe, without the interpreter lock.
    assert save_to_fifo(tmp_path, kind, "slowly")[:2] == ("saved\n", 0)
    expected = tmp_path / f"expected.{kind}"
    getattr(tessary, f"save_{kind}")(tessary.load_lp(str(tmp_path / "model.lp"))[0], str(expected))
    assert (tmp_path / "read").read_bytes() == expected.read_bytes()


@pytest.mark.parametrize("reader", ["never opened", "never read"])
@pytest.mark.parametrize("kind", ["lp", "qplib"])
def test_writers_waiting_on_a_fifo_answer_ctrl_c(tmp_path, kind, reader):
    out, status, err = save_to_fifo(tmp_path, kind, reader, interrupt=True)
    assert (out, status) == ("interrupted\n", 0), err


@pytest.mark.parametrize("kind, message", [("lp", "Failed to write file"),
                                           ("qplib", "could not write file")])
def test_writers_report_a_reader_that_leaves(tmp_path, kind, message):
    out, status, err = save_to_fifo(tmp_path, kind, "leaves")
    assert (out, status) == (f"{message} {tmp_path / 'fifo'}\n", 0), err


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
