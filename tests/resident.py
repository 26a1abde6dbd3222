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


def peak_bytes():
    """The peak resident size of this process so far."""
    return _kib("VmHWM") * 1024


def peak_growth(start):
    """Bytes by which the peak has grown beyond `start` (from restart_peak)."""
    return (_kib("VmHWM") - start) * 1024


def under_sanitizer():
    """True when AddressSanitizer is loaded (scripts/sanitize.sh preloads it
    into children too): its allocator keeps freed memory aside and pads every
    block, so peak figures say nothing about the code then."""
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()
