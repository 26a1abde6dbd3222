#!/usr/bin/env bash
# The main job: install what is needed, build the module, run the example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DTESSARY_BUILD_TESTS=OFF
${PYTHON:-python3} examples/example.py
