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


# The runtimes of AddressSanitizer and ThreadSanitizer, as a run preloads
# them into the interpreter (scripts/sanitize.sh does so for the first) and
# so into its children too.
SANITIZER_RUNTIMES = ("libasan", "libtsan")


def under_sanitizer(runtimes=SANITIZER_RUNTIMES):
    """True when one of `runtimes` is loaded, by default either sanitizer's.
    Each maps terabytes of shadow memory up front, which an address-space
    limit leaves no room for, and counts the shadow it touches as resident,
    beside an allocator of its own (AddressSanitizer's keeps freed memory
    aside and pads every block): peak figures say nothing about the code
    then."""
    with open("/proc/self/maps") as maps:
        text = maps.read()
    return any(runtime in text for runtime in runtimes)
