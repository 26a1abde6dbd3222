"""union and symmetric_difference over an array and a list of two large
polynomials, against the same polynomial built from operators, in one run.

r is the union of n variables (2^n - 1 terms). union([r, r]) is r and
symmetric_difference([r, r]) is 0; the operators build them as r + r - r * r
and r + r - 2 * r * r, which multiply as many pairs of terms as one step of
the fold. Each figure is taken in a child process of its own: the peak
resident size of the whole process (MiB, the interpreter and the module
included), the part of it the step added, and the best time of `repeat`
runs. Ratios are fold / operators, of the process peaks and of the times:
below 1 means the fold takes less. Nothing here asserts anything.

    python bench/bench_fold_memory.py [n ...] [--repeat R] [--int]
"""

import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = r'''
import json, os, sys
sys.path.insert(0, os.environ["BENCH_DIR"])
from peak import best, extra_peak_mib, reset_peak, status_kib
import tessary
n, cls, form, name, repeat = int(sys.argv[1]), getattr(tessary, sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
r = tessary.union(n, cls)
if form == "operators":
    step = (lambda: r + r - r * r) if name == "union" else (lambda: r + r - 2 * r * r)
else:
    operands = [r, r] if form == "list" else getattr(tessary, cls.__name__ + "Array")([r, r])
    step = lambda: getattr(tessary, name)(operands)
start = reset_peak()
result = step()
peak = extra_peak_mib(start)
assert result == (r if name == "union" else cls())
del result
print(json.dumps({"process_mib": status_kib("VmHWM") / 1024, "added_mib": peak,
                  "seconds": best(step, repeat)}))
'''


def measure(n, cls, form, name, repeat):
    env = dict(os.environ, BENCH_DIR=HERE)
    out = subprocess.run([sys.executable, "-c", CHILD, str(n), cls, form, name, str(repeat)], env=env,
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("n", nargs="*", type=int, default=[11, 12, 13])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--int", action="store_true", help="BinaryIntPoly instead of BinaryPoly")
    args = parser.parse_args()
    cls = "BinaryIntPoly" if args.int else "BinaryPoly"
    print(f"{cls}; process peak and what the step added to it (MiB), best time (s);"
          " ratios fold / operators")
    print(f"{'n':>3} {'function':22} {'form':6} {'peak':>7} {'added':>7} {'time':>7} "
          f"{'op peak':>8} {'added':>7} {'op time':>8} {'peak ratio':>11} {'time ratio':>11}")
    for n in args.n:
        for name in ("union", "symmetric_difference"):
            ops = measure(n, cls, "operators", name, args.repeat)
            for form in ("array", "list"):
                fold = measure(n, cls, form, name, args.repeat)
                print(f"{n:3} {name:22} {form:6} {fold['process_mib']:7.1f} {fold['added_mib']:7.1f} "
                      f"{fold['seconds']:7.3f} {ops['process_mib']:8.1f} {ops['added_mib']:7.1f} "
                      f"{ops['seconds']:8.3f} {fold['process_mib'] / ops['process_mib']:11.2f} "
                      f"{fold['seconds'] / ops['seconds']:11.2f}")


if __name__ == "__main__":
    main()
