#!/usr/bin/env bash
# Builds and installs the module into the current Python environment.
# Extra arguments are passed to CMake, e.g. -DTESSARY_BUILD_TESTS=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# Paths inside the checkout are hashed relative to it, so that another clone
# of the same sources (CI's, say) reuses what ccache compiled here.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
args=()
for define in "$@"; do args+=(-C "cmake.define.${define#-D}"); done
"$PYTHON" -m pip install -q --no-build-isolation "${args[@]}" .
