#!/usr/bin/env bash
# Configures and builds the native library and its tests in build/native (the
# examples are built against the installed library by their test).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release -DSPECTROVA_WERROR=ON "$@"
cmake --build build/native
