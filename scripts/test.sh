#!/usr/bin/env bash
# Every test: native (GoogleTest under ctest) and Python (pytest).
# A failure in either fails the command.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DTESSARY_BUILD_TESTS=ON
status=0
ctest --test-dir build/wheel --output-on-failure --progress -j "$(nproc)" || status=1
${PYTHON:-python3} -m pytest -q tests || status=1
exit $status
