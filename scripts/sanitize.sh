#!/usr/bin/env bash
# Builds the module and the native tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build/sanitize and runs both suites there:
# ctest, then pytest against that module (the interpreter is not
# instrumented, so the sanitizer runtime and libstdc++ are preloaded, and leak
# checking is off: the interpreter keeps its memory to the end). Any
# sanitizer report fails the run. Slow; not part of CI. Extra arguments go to
# pytest, e.g. scripts/sanitize.sh tests/test_array.py.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
BUILD=build/sanitize
JOBS=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"

cmake -S . -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARY_BUILD_TESTS=ON \
  -DPython_EXECUTABLE="$("$PYTHON" -c 'import sys; print(sys.executable)')" \
  -Dpybind11_DIR="$("$PYTHON" -m pybind11 --cmakedir)" \
  -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" || status=1

module_dir=$PWD/$(dirname "$(find "$BUILD/src/bind" -maxdepth 1 -name 'tessary*.so' | head -n 1)")
preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
# The checkout's own QAOA runner package beside the module, ahead of any
# installed copy of either.
LD_PRELOAD="$preload" PYTHONPATH="$module_dir:$PWD/python${PYTHONPATH:+:$PYTHONPATH}" \
  "$PYTHON" -m pytest -q -p no:cacheprovider "${@:-tests}" || status=1
exit $status
