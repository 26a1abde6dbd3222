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


def rendered_body(make_client, problem, url, dump, repeat):
    """Figures of a request body rendered by a real solve: one solve against
    `url` (a stand-in that drops the upload) dumps the body to `dump` for its
    size and peak; the timed solves go to a refused port, so they end right
    after the body is rendered."""
    import os

    def solve(client):
        try:
            client.solve(*problem)
        except RuntimeError:
            pass

    dumped = make_client(url)
    dumped.write_request_data = dump
    start = reset_peak()
    solve(dumped)
    peak = extra_peak_mib(start)
    refused = make_client("http://127.0.0.1:1")
    return {"bytes": os.path.getsize(dump), "seconds": best(lambda: solve(refused), repeat),
            "peak_mib": peak}
