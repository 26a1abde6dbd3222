"""Helpers of the benchmark child processes: the resident-set peak a step adds
(Linux) and the best of several timed runs."""

import time


def status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])


def reset_peak():
    """The resident size now; the peak is restarted from it."""
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    return status_kib("VmRSS")


def extra_peak_mib(start):
    return (status_kib("VmHWM") - start) / 1024


def best(run, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)
