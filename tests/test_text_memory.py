"""Texts that run out of memory while they are written. A child process builds
the object, lowers its address-space limit to a little above what it maps
already, and asks for the text, which must raise MemoryError: a string
stream that cannot grow would drop the rest of the text and return it cut
short at a power of two, with no error."""

import os
import subprocess
import sys
import textwrap

import pytest

from resident import under_sanitizer

# Each text is 22-23 MB, written into a stream that doubles its buffer: its
# growth from 16 to 32 MiB holds 48 MiB at once. The 40 MiB of room fit a
# 16 MiB text and its Python copy, which is what a stream that stops writing
# hands back, but not that growth.
CHILD = textwrap.dedent(
    """
    import resource, sys
    import tessary as ts
    import tessary.constraint as cn

    case = sys.argv[1]
    if case == "matrix":
        # 2,700 x 2,700 cells of "0, ", from a table of 14.6 MB.
        shown = ts.BinaryIntMatrix(2700)
    else:
        # 3,400 terms of degree 1,000, from a table of 13.6 MB.
        p = ts.BinaryPoly({tuple(range(k, k + 1000)): 1.0 for k in range(3400)})
        shown = p if case == "polynomial" else cn.penalty(p)
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (size + 40 * 2**20, size + 40 * 2**20))
    try:
        print("text of", len(str(shown)), "characters")
    except MemoryError:
        print("MemoryError")
    """
)


@pytest.mark.skipif(under_sanitizer(), reason="the sanitizer's shadow memory needs the address space")
@pytest.mark.parametrize("case", ["polynomial", "constraint", "matrix"])
def test_a_text_without_room_to_grow_raises_memory_error(case):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", CHILD, case], env=env, text=True,
                         capture_output=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout == "MemoryError\n"
