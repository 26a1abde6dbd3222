"""Peak resident memory of the running process (Linux), for the benchmark
children: restart the peak, run, read how far above the start it went."""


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
