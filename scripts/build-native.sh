#!/usr/bin/env bash
# Configures and builds the native library and its tests in build/native (the
# examples are built against the installed library by their test).
set -euo pipefail
cd "$(dirname "$0")/.."
# scripts/test.sh builds the Python module in this same folder; the options
# it sets there are put back, so a second run builds what the first did.
cmake -S . -B build/native -G Ninja -U 'SKBUILD*' -DCMAKE_BUILD_TYPE=Release -DSPECTROVA_WERROR=ON \
  -DSPECTROVA_BUILD_PYTHON=OFF -DSPECTROVA_BUILD_TESTS=ON -DSPECTROVA_BUILD_EXAMPLES=ON "$@"
cmake --build build/native
