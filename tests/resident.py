"""Peak resident memory of a step, for tests that run the step in a child
process (Linux). ru_maxrss cannot serve: a child inherits its parent's."""


def _kib(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))


def restart_peak():
    """Restarts the peak from the resident size now, which it returns (KiB)."""
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    return _kib("VmRSS")


def peak_growth(start):
    """Bytes by which the peak has grown beyond `start` (from restart_peak)."""
    return (_kib("VmHWM") - start) * 1024
