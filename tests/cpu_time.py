"""Processor time of a process (Linux), for tests that bound the work a child
does, for instance between a signal sent to it and its answer: a busy machine
stretches the wall-clock time of that work, not the processor time it takes."""

import os


def cpu_seconds(pid="self"):
    """User and system time that process `pid`, all its threads, has taken."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
