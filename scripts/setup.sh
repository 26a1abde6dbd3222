#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine.
# Idempotent: anything already installed is skipped, so a second run is fast.
set -euo pipefail

APT_PACKAGES=(
  g++ cmake ninja-build ccache pkg-config
  libboost1.81-dev libboost-filesystem1.81-dev
  libcpp-httplib-dev libbrotli-dev libssl-dev zlib1g-dev
  rapidjson-dev tao-pegtl-dev libhdf5-dev libpcg-cpp-dev libgtest-dev
  openssl
)
# highspy and pyqplib: real LP and QPLIB peers for the file interoperability
# tests; h5py reads the problem files of the SQBM+ client; dimod and the
# D-Wave packages are driven by the D-Wave clients (their remote parts are
# replaced in the tests).
PIP_PACKAGES=(numpy scipy pytest "pybind11>=3.1,<3.2" "scikit-build-core>=0.10" highspy pyqplib h5py
  dimod dwave-system dwave-cloud-client minorminer dwave-networkx networkx)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

PYTHON=${PYTHON:-python3}
# Every package must be installed in a version its requirement accepts (a
# pybind11 of another series is replaced); where the requirement cannot be
# read, pip is asked, which installs nothing that is already right.
if ! "$PYTHON" - "${PIP_PACKAGES[@]}" <<'PY'
import sys
from importlib import metadata
try:
    from packaging.requirements import Requirement
except ImportError:
    try:
        from pip._vendor.packaging.requirements import Requirement
    except ImportError:
        sys.exit(1)
for spec in sys.argv[1:]:
    requirement = Requirement(spec)
    try:
        version = metadata.version(requirement.name)
    except metadata.PackageNotFoundError:
        sys.exit(1)
    if not requirement.specifier.contains(version, prereleases=True):
        sys.exit(1)
PY
then
  echo "setup: installing Python packages"
  "$PYTHON" -m pip install -q "${PIP_PACKAGES[@]}"
fi
