"""Processor time of a process (Linux), for tests that bound the work a child
does, for instance between a signal sent to it and its answer: a busy machine
stretches the wall-clock time of that work, not the processor time it takes."""

import os
import signal
import time


def cpu_seconds(pid="self"):
    """User and system time that process `pid`, all its threads, has taken."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def interrupted_inside(run):
    """Whether Ctrl-C (SIGINT from a timer) stops run() inside it: a first
    run times the whole, a second is sent SIGINT a tenth of the way in and
    must raise KeyboardInterrupt before it is halfway. Timed in processor
    time (the timer too), which a busy machine does not stretch, nor stretch
    unevenly between the two runs. Python's own Ctrl-C handler is set
    meanwhile: where the suite was started with SIGINT ignored (a script's
    background job), Python installed none."""
    start = time.process_time()
    run()
    whole = time.process_time() - start
    previous = signal.signal(signal.SIGPROF, lambda *_: signal.raise_signal(signal.SIGINT))
    previous_sigint = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        signal.setitimer(signal.ITIMER_PROF, whole / 10)
        start = time.process_time()
        try:
            run()
        except KeyboardInterrupt:
            return time.process_time() - start < whole / 2
        return False
    finally:
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, previous)
        signal.signal(signal.SIGINT, previous_sigint)
