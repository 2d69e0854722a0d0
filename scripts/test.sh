#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: the C++ tests through
# ctest and the Python tests through pytest against the installed module.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build-native.sh
ctest --test-dir build/native --output-on-failure
.venv/bin/python -m pip install --quiet --disable-pip-version-check --no-build-isolation \
  -Ccmake.define.SPECTROVA_WERROR=ON .
.venv/bin/python -m pytest -q
